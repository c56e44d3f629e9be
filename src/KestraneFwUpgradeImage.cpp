// The flat image: an Intel HEX text turned into the bytes that are sent to the unit, with
// its length and its checksum. The image's globals live here, with the code that fills
// them, so that the build's image generator links this module as the tool does.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "IntelHex.h"
#include "KestraneFwUpgrade.h"
#include "StringOperations.h"
#include "VisibleText.h"

uint8_t* gDataConcatenated = nullptr;
int32_t gDataConcatenatedLenght = 0;
uint32_t gDataConcatenatedCheckSum = 0;

// ":" + token + NUL. A longer token is refused rather than cut.
#define INTEL_HEX_LINE_BUFFER_SIZE 100
#define INTEL_HEX_MAX_TOKEN_LENGTH (INTEL_HEX_LINE_BUFFER_SIZE - 2)

// The first CR or LF of str, or null. Record lines hold their line end at the end, so two
// library scans find it and only the last few characters are walked one by one.
static char* firstLineEnd(char* str) {
    char* const cr = strchr(str, '\r');
    if (!cr) return strchr(str, '\n');
    char* const lf = static_cast<char*>(memchr(str, '\n', static_cast<size_t>(cr - str)));
    return lf ? lf : cr;
}

BOOL StrRemoveNL(char* str, char ch) {
    char* const first = firstLineEnd(str);
    // Each character is looked at before it is replaced, so a NUL written here never ends
    // the walk: it goes on to the terminator that the string had at the start.
    if (first)
        for (char* p = first; *p != '\0'; ++p)
            if (*p == '\r' || *p == '\n') *p = ch;
    return TRUE;
}

// Blocks of a fixed size, summed apart: a loop of known length, which the compiler turns
// into vector additions. A megabyte image is summed in a quarter of the instructions.
#define CHECKSUM_BLOCK_SIZE 64

uint32_t imageChecksum(const uint8_t* image, int32_t length) {
    uint32_t checksum = 0;
    int32_t i = 0;
    for (; length - i >= CHECKSUM_BLOCK_SIZE; i += CHECKSUM_BLOCK_SIZE) {
        uint32_t blockSum = 0;
        for (int k = 0; k < CHECKSUM_BLOCK_SIZE; ++k) blockSum += image[i + k];
        checksum -= blockSum;
    }
    for (; i < length; ++i) checksum -= image[i];
    return checksum;
}

// The record is shown as the text holds it, its control characters made visible: a text
// from a file (fwimage's input) must not act on the terminal.
static void reportInvalidRecord(const char* line) {
    fputs("\r\n intel_hex_line_is_valid \r\n", stdout);
    VisibleText_Write(stdout, line, strlen(line));
    fputs("\r\n", stdout);
}

// Builds ":" + token in line, cut at its first line end. FALSE when the token does not
// fit; line then holds as much of it as fits, cut the same way, for the diagnostic.
static BOOL buildRecordLine(const char* token, char* line) {
    line[0] = ':';
    // memchr stops at the first NUL, so it never reads past the end of the text.
    const char* const end = static_cast<const char*>(memchr(token, '\0', INTEL_HEX_MAX_TOKEN_LENGTH + 1));
    const size_t length = end ? static_cast<size_t>(end - token) : INTEL_HEX_MAX_TOKEN_LENGTH;
    memcpy(line + 1, token, length);
    line[1 + length] = '\0';
    StrRemoveNL(line, '\0');
    return end ? TRUE : FALSE;
}

// The address field of a line already known to be valid. intel_hex_line_address would
// check the whole record again, once more per record of a 3 MB text.
static uint16_t validRecordAddress(const char* line) {
    return static_cast<uint16_t>(u8_from_hex_string(line + 3) * 256 + u8_from_hex_string(line + 5));
}

// What became of one record. A record that cannot be placed fails the assembly whatever
// the reason: an image with a record left out would go to the unit, with a checksum that
// matches it, as if it were whole.
enum RecordOutcome { RECORD_TAKEN, RECORD_NOT_VALID, RECORD_WITHOUT_MEMORY };

static BOOL gLastAssemblyLackedMemory = FALSE;

// No data array for a line: either the line is not valid, or the heap could not supply it.
static RecordOutcome outcomeWithoutArray(const char* line) {
    return intel_hex_line_is_valid(line) ? RECORD_WITHOUT_MEMORY : RECORD_NOT_VALID;
}

// Places the record's data bytes at offset + address. Not valid also when they would
// reach outside the image.
static RecordOutcome placeDataRecord(const char* line, uint32_t memoryOffset) {
    uint8_t* const data = new_u8_data_array_from_intel_hex_string(line);
    if (!data) return outcomeWithoutArray(line);
    const uint32_t start = memoryOffset + validRecordAddress(line);
    const uint32_t count = intel_hex_line_data_length(line);
    // The length becomes the start, so a start past the end would send bytes outside too.
    if (start > CONCAT_BUFFER_SIZE || count > CONCAT_BUFFER_SIZE - start) {
        free(data);
        return RECORD_NOT_VALID;
    }
    memcpy(gDataConcatenated + start, data, count);
    gDataConcatenatedLenght = static_cast<int32_t>(start);
    free(data);
    return RECORD_TAKEN;
}

// Takes the new offset from the low byte of the upper address only. Not valid also when
// the record holds no upper address.
static RecordOutcome takeExtendedLinearAddress(const char* line, uint32_t* memoryOffset) {
    uint8_t* const data = new_u8_data_array_from_intel_hex_string(line);
    if (!data) return outcomeWithoutArray(line);
    const BOOL holdsUpperAddress = intel_hex_line_data_length(line) >= 2 ? TRUE : FALSE;
    if (holdsUpperAddress) *memoryOffset = static_cast<uint32_t>(data[1]) << 16;
    free(data);
    return holdsUpperAddress ? RECORD_TAKEN : RECORD_NOT_VALID;
}

static RecordOutcome handleRecord(const char* line, uint32_t* memoryOffset) {
    if (intel_hex_line_is_data_record(line)) return placeDataRecord(line, *memoryOffset);
    if (intel_hex_line_is_extended_linear_address_record(line)) return takeExtendedLinearAddress(line, memoryOffset);
    // End of file, segment and start addresses: checked, and otherwise of no effect.
    return intel_hex_line_is_valid(line) ? RECORD_TAKEN : RECORD_NOT_VALID;
}

// The record is valid: the console keeps the caller's "data is not valid" ending, and the
// reason goes to standard error, where the tool's reasons go.
static void reportRecordWithoutMemory(const char* line) {
    fputs("Not enough memory for the data of the record ", stderr);
    VisibleText_Write(stderr, line, strlen(line));
    fputs(": the image is not assembled\n", stderr);
}

BOOL imageAssemblyLackedMemory() { return gLastAssemblyLackedMemory; }

BOOL ValidateFwAndConcatenateData(char* gHexData) {
    memset(gDataConcatenated, 0xFF, CONCAT_BUFFER_SIZE);
    gDataConcatenatedLenght = 0;
    gLastAssemblyLackedMemory = FALSE;
    uint32_t memoryOffset = 0;

    char** const extractedHexLine = str_split(gHexData, ":");
    if (!extractedHexLine) {
        fputs("\r\nNUL extractedHexLine \r\n", stdout);
        return FALSE;
    }
    char intelHexStringLine[INTEL_HEX_LINE_BUFFER_SIZE];
    for (char** token = extractedHexLine; *token; ++token) {
        const BOOL fits = buildRecordLine(*token, intelHexStringLine);
        const RecordOutcome outcome = fits ? handleRecord(intelHexStringLine, &memoryOffset) : RECORD_NOT_VALID;
        if (outcome != RECORD_TAKEN) {
            if (outcome == RECORD_WITHOUT_MEMORY) {
                gLastAssemblyLackedMemory = TRUE;
                reportRecordWithoutMemory(intelHexStringLine);
            } else {
                reportInvalidRecord(intelHexStringLine);
            }
            free(extractedHexLine);
            return FALSE;
        }
    }
    free(extractedHexLine);
    return TRUE;
}
