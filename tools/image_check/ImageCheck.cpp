#include "ImageCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

const uint32_t kImageSize = 4u * 1024u * 1024u;  // the tool's flat image
const size_t kMaxToken = 98;                      // characters from one ':' to the next
// The embedded table holds text lengths as int32_t, with room for the copies' spare bytes.
const size_t kMaxTextSize = 0x7FFFFFF0u;

// fwimage checks a whole 3 MB text before it assembles it, so a digit costs one look-up:
// its value, or kNotHex, which makes any pair it stands in greater than 255.
const uint16_t kNotHex = 0x100;

struct HexDigitTable {
    uint16_t value[256];
};

constexpr HexDigitTable makeHexDigitTable() {
    HexDigitTable table = {};
    for (int c = 0; c < 256; ++c) table.value[c] = kNotHex;
    for (int c = '0'; c <= '9'; ++c) table.value[c] = static_cast<uint16_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) table.value[c] = static_cast<uint16_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) table.value[c] = static_cast<uint16_t>(c - 'a' + 10);
    return table;
}

constexpr HexDigitTable kHexDigits = makeHexDigitTable();

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

bool refuse(ImageTextFault& fault, const char* reason) {
    fault.reason = reason;
    return false;
}

// The value of the digit pair at `digits`: a byte, or greater than 255 when either digit
// is not hexadecimal.
unsigned pairValue(const char* digits) {
    return kHexDigits.value[static_cast<unsigned char>(digits[0])] * 16u +
           kHexDigits.value[static_cast<unsigned char>(digits[1])];
}

// Sums the bytes of the digit pairs from `digits` for as long as both digits of a pair
// are hexadecimal, without going past `limit`; returns where the decoding stopped.
const char* sumPairs(const char* digits, const char* limit, uint8_t* sum) {
    uint8_t total = 0;
    const char* const lastPair = limit - 1;
    for (; digits < lastPair; digits += 2) {
        const unsigned pair = pairValue(digits);
        if (pair > 255) break;
        total = static_cast<uint8_t>(total + pair);
    }
    *sum = total;
    return digits;
}

// Checks one record: the characters from its ':' up to its line end, [record, end), whose
// digits up to `decodedEnd` are hexadecimal and whose bytes there sum to `sum`.
bool checkRecord(const char* record, const char* end, const char* decodedEnd, uint8_t sum, uint32_t& upper,
                 ImageTextFault& fault) {
    const size_t size = static_cast<size_t>(end - record);
    if ((size - 1) % 2 != 0 || size < 11) return refuse(fault, "record too short or of odd length");
    if (decodedEnd != end) return refuse(fault, "character that is not a hexadecimal digit");
    // Count, address and type: the first four of at least five bytes.
    const size_t count = pairValue(record + 1);
    if ((size - 1) / 2 != count + 5) return refuse(fault, "data length field does not match the record's length");
    if (sum != 0) return refuse(fault, "checksum does not match");
    const uint32_t address = pairValue(record + 3) << 8 | pairValue(record + 5);
    switch (pairValue(record + 7)) {
    case 0x00:
        // The tool places a byte at the low byte of the upper address, shifted, plus
        // the record address: the same index must hold here.
        if (upper + address + count > kImageSize) return refuse(fault, "data beyond the 4 MiB image");
        return true;
    case 0x01:
    case 0x05:
        return true;
    case 0x02:
    case 0x03:
        return refuse(fault, "segment address record: only extended linear addressing is supported");
    case 0x04:
        if (count != 2) return refuse(fault, "extended linear address record without exactly two data bytes");
        if (address != 0)
            return refuse(fault, "extended linear address record with an address field other than 0000");
        upper = pairValue(record + 11) << 16;  // the second data byte
        return true;
    default:
        return refuse(fault, "unknown record type");
    }
}

}  // namespace

// One walk over the text: each record's digits are summed as they are met, then its line
// ends are passed; only a text with a fault is searched further, for the next ':'. No
// record needs storage of its own.
bool checkImageText(const char* text, size_t length, ImageTextFault* fault) {
    *fault = ImageTextFault();
    if (length > kMaxTextSize) return refuse(*fault, "file too large");
    const char* const textEnd = text + length;
    const char* const nul = static_cast<const char*>(memchr(text, '\0', length));
    if (nul) {
        fault->line = 1 + static_cast<size_t>(std::count(text, nul, '\n'));
        return refuse(*fault, "NUL byte in the text");
    }
    if (length == 0 || text[0] != ':') {
        fault->line = 1;
        return refuse(*fault, "the text does not begin with a record");
    }
    uint32_t upper = 0;
    size_t line = 1;
    for (const char* record = text; record < textEnd;) {
        fault->line = line;
        // Digits beyond the longest token need no decoding: that token is refused anyway.
        const char* const longestToken = record + 1 + std::min(static_cast<size_t>(textEnd - record) - 1, kMaxToken);
        uint8_t sum = 0;
        const char* const decodedEnd = sumPairs(record + 1, longestToken, &sum);
        // The record ends at its line end, or at the next ':' when it has none.
        const char* end = decodedEnd;
        while (end < textEnd && !isLineEnd(*end) && *end != ':') ++end;
        // Between a record's line end and the next ':' only line ends may stand.
        const char* lineEnds = end;
        size_t linesEnded = 0;
        for (; lineEnds < textEnd && isLineEnd(*lineEnds); ++lineEnds) {
            const char c = *lineEnds;
            if (c == '\n' || (c == '\r' && (lineEnds + 1 >= textEnd || lineEnds[1] != '\n'))) ++linesEnded;
        }
        const char* next = lineEnds;
        if (next < textEnd && *next != ':') {
            const void* const startCode = memchr(next, ':', static_cast<size_t>(textEnd - next));
            next = startCode ? static_cast<const char*>(startCode) : textEnd;
        }
        if (static_cast<size_t>(next - record) - 1 > kMaxToken)
            return refuse(*fault, "more than 98 characters up to the next ':'");
        if (!checkRecord(record, end, decodedEnd, sum, upper, *fault)) return false;
        line += linesEnded;
        if (lineEnds != next) {
            fault->line = line;
            return refuse(*fault, "text outside a record");
        }
        record = next;
    }
    *fault = ImageTextFault();
    return true;
}

void writeImageTextFault(FILE* stream, const char* path, const ImageTextFault& fault) {
    if (fault.line == 0) {
        fprintf(stream, "%s: %s\n", path, fault.reason);
    } else {
        // Lines are counted in a text of at most kMaxTextSize bytes: unsigned long holds them.
        fprintf(stream, "%s:%lu: %s\n", path, static_cast<unsigned long>(fault.line), fault.reason);
    }
}
