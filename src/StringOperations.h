// Hexadecimal digits and in-place text splitting.
#ifndef STRING_OPERATIONS_H
#define STRING_OPERATIONS_H

#include <cstdint>

// The value of every character as a hexadecimal digit (either case), 0 for any other.
struct HexDigitTable {
    uint8_t value[256];
};
extern const HexDigitTable kHexDigits;

// Value of one hexadecimal digit (either case); any other character counts as 0.
// Every image byte is read through these two, a few million times per image: they are
// defined here so that the record reader's loops take them in.
inline uint8_t int_from_hex_char(char aChar) { return kHexDigits.value[static_cast<unsigned char>(aChar)]; }

// Value of the two-digit byte field at inputString. When fewer than two characters
// remain before the end of the whole string, the value of the first one alone.
inline uint8_t u8_from_hex_string(const char* inputString) {
    // Fewer than two characters left: the lone digit is taken as it is, not shifted.
    if (inputString[0] == '\0' || inputString[1] == '\0') return int_from_hex_char(inputString[0]);
    return static_cast<uint8_t>(int_from_hex_char(inputString[0]) * 16 + int_from_hex_char(inputString[1]));
}

// Splits s in place at any character of ct. Returns a heap list of pointers to the
// tokens inside s, ended by a null entry (the caller frees the list), or null when
// s or ct is null.
char** str_split(char* s, const char* ct);

#endif
