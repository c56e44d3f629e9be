/*
 * Emulates a terminal grid in which each cell holds one character's UTF-8 bytes, interpreting fed
 * bytes one at a time against a cursor. A character printed in the last column only arms a pending
 * wrap, which the next printable character carries out. A line feed on the bottom row moves the
 * top row into scrollback. CSI sequences A, K and J are handled, and only the first other one is
 * recorded.
 */
#include "FleetRunScreen.h"

#include <cstdlib>

Screen::Screen(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(static_cast<size_t>(rows), std::vector<std::string>(static_cast<size_t>(columns), " ")) {}

std::string Screen::rowText(int row) const {
    std::string text;
    for (const std::string& cell : cells_[static_cast<size_t>(row)]) text += cell;
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

std::vector<std::string> Screen::lines() const {
    std::vector<std::string> all;
    for (int row = 0; row < rows_; ++row) all.push_back(rowText(row));
    return all;
}

void Screen::newLine() {
    pendingWrap_ = false;
    // On the bottom row the cursor stays put and the grid scrolls instead, so the row count stays
    // fixed.
    if (row_ + 1 < rows_) {
        ++row_;
        return;
    }
    scrollback_.push_back(rowText(0));
    cells_.erase(cells_.begin());
    cells_.push_back(std::vector<std::string>(static_cast<size_t>(columns_), " "));
}

void Screen::feed(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(bytes[at]);
        if (c == '\r') {
            column_ = 0;
            pendingWrap_ = false;
        } else if (c == '\n') {
            newLine();
        } else if (c == '\b') {
            if (column_ > 0) --column_;
            pendingWrap_ = false;
        } else if (c == 0x1b) {
            // CSI: ESC [ digits letter.
            size_t end = at + 1;
            if (end < bytes.size() && bytes[end] == '[') {
                ++end;
                while (end < bytes.size() && (isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';')) ++end;
            }
            // A sequence cut off at the end of the bytes ends the feed and drops them, so every
            // sequence must arrive whole within one feed.
            if (end >= bytes.size()) break;
            const std::string sequence = bytes.substr(at, end + 1 - at);
            // The count is read after ESC [: "\x1b[3A" gives 3, while a bare "\x1b[A" is only
            // three bytes and gives 1. K and J ignore it.
            const int count = sequence.size() > 3 ? atoi(sequence.c_str() + 2) : 1;
            switch (bytes[end]) {
            // A count of 0 still moves one row, and the row stops at 0.
            case 'A': row_ = row_ - (count > 0 ? count : 1) < 0 ? 0 : row_ - (count > 0 ? count : 1); break;
            case 'K':
                for (int column = column_; column < columns_; ++column) cells_[static_cast<size_t>(row_)][static_cast<size_t>(column)] = " ";
                break;
            case 'J':
                for (int row = row_; row < rows_; ++row)
                    for (int column = row == row_ ? column_ : 0; column < columns_; ++column)
                        cells_[static_cast<size_t>(row)][static_cast<size_t>(column)] = " ";
                break;
            default:
                if (unknown_.empty()) unknown_ = sequence.substr(1);
            }
            pendingWrap_ = false;
            at = end;
        } else if ((c & 0xC0) == 0x80) {
            // The rest of a UTF-8 character: it goes with the cell before it.
            if (column_ > 0) cells_[static_cast<size_t>(row_)][static_cast<size_t>(column_ - 1)] += static_cast<char>(c);
        } else if (c >= 0x20) {
            // The wrap is deferred to here, so a line exactly as wide as the screen followed by CR
            // LF neither leaves a blank row nor counts as wrapped.
            if (pendingWrap_) {
                wrapped_ = true;
                newLine();
                column_ = 0;
            }
            cells_[static_cast<size_t>(row_)][static_cast<size_t>(column_)] = std::string(1, static_cast<char>(c));
            if (column_ + 1 < columns_) {
                ++column_;
            } else {
                pendingWrap_ = true;
            }
        }
    }
}
