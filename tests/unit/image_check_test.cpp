// The build's image check, where one fault hides another or a line end is easy to
// miscount: the first fault of a text is named, with its line, as the build has always
// named it. The fixtures of the embedding tests give each reason once; these are the
// orders and edges between them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HexRecord.h"
#include "ImageCheck.h"

namespace {

// A data record (type 00) at a 16-bit address. The full address adds the upper address from the
// last upper() record: upper(0x003F) then data(0xFFF0) with 16 bytes reaches 0x3F0000 + 0xFFF0 +
// 16 = 0x400000, the 4 MiB edge, so data(0xFFF1) is one byte past it.
std::string data(int address, const std::vector<int>& bytes) { return hexRecord(0x00, address, bytes); }
// An extended linear address record (type 04) at address 0, whose two data bytes are the high and
// then the low byte of the value: 0x003F gives 00 and 3F.
std::string upper(int address) { return hexRecord(0x04, 0, {(address >> 8) & 0xFF, address & 0xFF}); }
// The end-of-file record with no line end, so each case can add the line end it tests, or none.
const std::string kEnd = ":00000001FF";

// One text and the first fault the check must name in it.
struct Case {
    const char* what;
    std::string text;
    size_t line;        // 0 when accepted
    const char* reason;  // "" when accepted
};

}  // namespace

TEST(ImageCheck, NamesTheFirstFaultAndItsLine) {
    // Each token is 2 length, 4 address, 2 type and 2 checksum digits plus two per byte: 10 + 2 ×
    // 43 = 96, and 10 + 2 × 44 = 98, the longest allowed.
    const std::string fortyThree = data(0, std::vector<int>(43, 0x5A));  // 96 characters after ':'
    const std::string fortyFour = data(0, std::vector<int>(44, 0x5A));   // 98 characters after ':'
    const Case cases[] = {
        {"records in lower case, the last without a line end", ":02000000abcd86\n:00000001ff", 0, ""},
        {"records with no line end between them", kEnd + kEnd + kEnd, 0, ""},
        {"the longest tokens, with and without a line end", fortyThree + "\r\n" + fortyFour, 0, ""},
        {"a token one longer, by its line end", fortyFour + "\r\n" + kEnd, 1,
         "more than 98 characters up to the next ':'"},
        {"a token too long wins over the bad digit in it", kEnd + "\n:01000000G" + std::string(95, '0'), 2,
         "more than 98 characters up to the next ':'"},
        {"an odd record wins over its bad digit", kEnd + "\n:0100000G00F\n", 2, "record too short or of odd length"},
        {"a bad digit in an even record", kEnd + "\n:0100000G00FF\n", 2, "character that is not a hexadecimal digit"},
        {"a bad digit in the checksum field", kEnd + "\n:000000010G\n", 2, "character that is not a hexadecimal digit"},
        {"a length field one short wins over the checksum", ":0200000001FE\n", 1,
         "data length field does not match the record's length"},
        {"lone CR and LF each end a line, CR LF once", kEnd + "\r" + kEnd + "\n" + kEnd + "\r\n" + ":00000001FE", 4,
         "checksum does not match"},
        {"text after a CR alone is on the next line", kEnd + "\r\r\nx" + kEnd, 3, "text outside a record"},
        {"a NUL byte comes before every other fault", "garbage\n\n" + std::string(1, '\0') + kEnd, 3,
         "NUL byte in the text"},
        {"the last byte of the image", upper(0x003F) + "\n" + data(0xFFF0, std::vector<int>(16, 1)), 0, ""},
        {"one byte beyond it", upper(0x003F) + "\n" + data(0xFFF1, std::vector<int>(16, 1)), 2,
         "data beyond the 4 MiB image"},
        {"only the low byte of an upper address counts", upper(0x8000) + "\n" + data(0xFFFF, {1}), 0, ""},
        {"an upper address with three bytes", hexRecord(0x04, 0, {0, 0, 1}), 1,
         "extended linear address record without exactly two data bytes"},
        {"an upper address record at an address", hexRecord(0x04, 0x0010, {0, 1}), 1,
         "extended linear address record with an address field other than 0000"},
    };
    // SCOPED_TRACE puts the case's description in any failure inside the loop, since every case
    // shares these expectations.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageTextFault fault;
        // The text goes in by pointer and size, not as a C string, so the case with a NUL byte
        // reaches the check whole.
        const bool accepted = checkImageText(c.text.data(), c.text.size(), &fault);
        EXPECT_EQ(accepted, c.line == 0);
        EXPECT_EQ(fault.line, c.line);
        EXPECT_EQ(std::string(fault.reason), c.reason);
    }
}
