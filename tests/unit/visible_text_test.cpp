/*
 * VisibleText_Copy and VisibleText_Write turn C0 and C1 controls, DEL and malformed UTF-8
 * (overlong, cut, surrogate) into \xNN escapes, while well-formed UTF-8, printable text,
 * backslashes, CR and LF pass through unchanged. The copy writes into a fixed buffer, cuts only
 * between whole characters or escapes, and returns the length of the whole result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VisibleText.h"

namespace {

// The buffer starts filled with NULs and is trimmed at the first one. A NUL in the input comes out
// escaped, so that one is always the terminator. The count is compared only at full size, where
// nothing is cut.
std::string visible(const std::string& text, size_t size = 4096) {
    std::string out(size, '\0');
    const size_t total = VisibleText_Copy(text.data(), text.size(), &out[0], size);
    out.resize(strlen(out.c_str()));
    if (size == 4096) {
        EXPECT_EQ(total, out.size());
    }
    return out;
}

struct Case {
    const char* name;
    std::string in;
    std::string out;
};

TEST(VisibleText, ShowsControlsAndBrokenUtf8AsEscapesAndKeepsWhatAUnitSends) {
    const Case cases[] = {
        {"a unit's product text", "Tavrix 6G SDI EXTENDER OVER FIBER TX\r\n>>", "Tavrix 6G SDI EXTENDER OVER FIBER TX\r\n>>"},
        {"clear screen", "\x1b[2JOK", "\\x1b[2JOK"},
        {"OSC 52 clipboard", "\x1b]52;c;cm0gLXJmIH4=\x07", "\\x1b]52;c;cm0gLXJmIH4=\\x07"},
        {"backspace, tab, NUL, DEL", std::string("a\bb\tc\0d\x7f", 8), "a\\x08b\\x09c\\x00d\\x7f"},
        {"UTF-8 kept", "M\xc3\xa9moire \xe2\x82\xac \xf0\x9f\x98\x80", "M\xc3\xa9moire \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"C1 CSI as UTF-8", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
        {"C1 CSI as a raw byte", "\x9b" "2J", "\\x9b2J"},
        {"overlong and cut characters", "\xc0\xaf \xe2\x82", "\\xc0\\xaf \\xe2\\x82"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"backslashes stay", "\\\\.\\COM3", "\\\\.\\COM3"},
    };
    for (const Case& c : cases) EXPECT_EQ(visible(c.in), c.out) << c.name;
}

// The whole result of "ab", ESC and "cd" is 2 + 4 + 2 = 8. A buffer of 6 holds 5 characters and
// the NUL: "ab" plus the 4-character escape would need 6, so the copy stops at "ab".
TEST(VisibleText, AShortBufferCutsBeforeAnEscapeAndCountsTheWhole) {
    char out[6];
    EXPECT_EQ(VisibleText_Copy("ab\x1b" "cd", 5, out, sizeof out), 8u);
    EXPECT_STREQ(out, "ab");  // "\x1b" does not fit whole after "ab"
    EXPECT_EQ(VisibleText_Copy("abcdefgh", 8, out, sizeof out), 8u);
    EXPECT_STREQ(out, "abcde");
}

TEST(VisibleText, WritesTheSameToAStream) {
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream gathers the output with its length, so the stream result is compared byte for
    // byte with the copy's escapes.
    FILE* stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);
    const char text[] = "x\x1b]0;title\x07y\r\n";
    VisibleText_Write(stream, text, sizeof text - 1);
    fclose(stream);
    EXPECT_EQ(std::string(buffer, size), "x\\x1b]0;title\\x07y\r\n");
    free(buffer);
}

}  // namespace
