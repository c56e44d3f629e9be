// Text from outside the tool (a unit, a device, another process, an input file) as it may
// be shown on a terminal: every control character, and every byte that is not part of a
// well-formed UTF-8 character, is written as \xHH; CR and LF, the line ends a unit uses,
// stay as they are. A real unit's text prints unchanged; an escape sequence prints as the
// harmless text "\x1b[2J" instead of clearing the screen. JSON output does not use this:
// it keeps the exact bytes, escaped as JSON escapes them.
#ifndef VISIBLE_TEXT_H
#define VISIBLE_TEXT_H

#include <cstddef>
#include <cstdio>

// Writes the visible form of the length bytes at text into out, which holds size bytes
// (size > 0): always terminated, cut before an escape that would not fit whole. Returns
// the length of the whole visible form, terminator not counted, as snprintf does.
size_t VisibleText_Copy(const char* text, size_t length, char* out, size_t size);

// Writes the visible form of the length bytes at text to stream.
void VisibleText_Write(FILE* stream, const char* text, size_t length);

#endif
