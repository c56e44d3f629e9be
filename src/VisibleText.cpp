#include "VisibleText.h"

#include <cstdint>
#include <cstring>

// Length of the well-formed UTF-8 character at bytes[0], 0 when there is none there. A
// character of the C1 control range (U+0080 to U+009F) counts as none: some terminals act
// on it as on an escape sequence.
static size_t printableUtf8Length(const uint8_t* bytes, size_t available) {
    const uint8_t lead = bytes[0];
    size_t length;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (lead == 0xC2 && available >= 2 && bytes[1] <= 0x9F) return 0;
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (available < length) return 0;
    if (bytes[1] < low || bytes[1] > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xBF) return 0;
    return length;
}

// Calls put(piece, pieceLength, divisible) for each piece of the visible form, in order;
// divisible: a run of plain bytes, which may be cut anywhere (an escape or a character
// goes whole or not at all).
template <typename Put>
static void forEachVisiblePiece(const char* text, size_t length, Put put) {
    const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(text);
    size_t i = 0;
    while (i < length) {
        const uint8_t byte = bytes[i];
        if ((byte >= 0x20 && byte < 0x7F) || byte == '\r' || byte == '\n') {
            size_t run = i + 1;
            while (run < length && ((bytes[run] >= 0x20 && bytes[run] < 0x7F) || bytes[run] == '\r' || bytes[run] == '\n'))
                ++run;
            put(text + i, run - i, true);
            i = run;
            continue;
        }
        const size_t character = byte >= 0x80 ? printableUtf8Length(bytes + i, length - i) : 0;
        if (character > 0) {
            put(text + i, character, false);
            i += character;
            continue;
        }
        static const char kDigits[] = "0123456789abcdef";
        const char escape[4] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0x0F]};
        put(escape, sizeof escape, false);
        ++i;
    }
}

size_t VisibleText_Copy(const char* text, size_t length, char* out, size_t size) {
    size_t total = 0;
    size_t written = 0;
    bool full = false;
    forEachVisiblePiece(text, length, [&](const char* piece, size_t pieceLength, bool divisible) {
        total += pieceLength;
        if (full) return;
        const size_t room = size - 1 - written;
        const size_t take = pieceLength <= room ? pieceLength : (divisible ? room : 0);
        memcpy(out + written, piece, take);
        written += take;
        if (take < pieceLength) full = true;
    });
    out[written] = '\0';
    return total;
}

void VisibleText_Write(FILE* stream, const char* text, size_t length) {
    forEachVisiblePiece(text, length, [&](const char* piece, size_t pieceLength, bool) { fwrite(piece, 1, pieceLength, stream); });
}
