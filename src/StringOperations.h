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
// Every digit of an image is read through it, a few million per image: it is defined
// here so that the record reader's loops take it in.
inline uint8_t int_from_hex_char(char aChar) { return kHexDigits.value[static_cast<unsigned char>(aChar)]; }

// Value of the two-digit byte field at inputString. When fewer than two characters
// remain before the end of the whole string, the value of the first one alone.
uint8_t u8_from_hex_string(const char* inputString);

// Splits s in place at any character of ct. Returns a heap list of pointers to the
// tokens inside s, ended by a null entry (the caller frees the list), or null when
// s or ct is null.
char** str_split(char* s, const char* ct);

#endif
