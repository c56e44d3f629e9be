// A terminal of a given size, fed with what a program wrote to it: text, CR, LF,
// backspace, and the sequences the live display of --list and --all uses (cursor up,
// erase to the end of the line, erase below). What scrolls off its top goes to its
// scrollback, as a terminal keeps it: the tests read both as a person would.
#ifndef KESTRANE_FLEET_RUN_SCREEN_H
#define KESTRANE_FLEET_RUN_SCREEN_H

#include <string>
#include <vector>

class Screen {
public:
    Screen(int columns, int rows);
    void feed(const std::string& bytes);

    // The lines that scrolled off, oldest first, and the lines on the screen now; each
    // without its trailing blanks.
    const std::vector<std::string>& scrollback() const { return scrollback_; }
    std::vector<std::string> lines() const;
    // Whether a line ever ran past the last column (and wrapped onto the next row).
    bool wrapped() const { return wrapped_; }
    // An escape sequence it does not know, or "" when every one was known.
    const std::string& unknownSequence() const { return unknown_; }

private:
    void newLine();
    std::string rowText(int row) const;

    int columns_;
    int rows_;
    std::vector<std::vector<std::string>> cells_;  // a character (its UTF-8 bytes) per cell
    std::vector<std::string> scrollback_;
    int row_ = 0;
    int column_ = 0;
    bool pendingWrap_ = false;
    bool wrapped_ = false;
    std::string unknown_;
};

#endif
