#include "ConsoleFollower.h"

#include <chrono>
#include <cstdio>
#include <random>

namespace fleet {

namespace {

// A stage's console text is a few kilobytes; a unit that floods the tool with a reply
// it then echoes in a mismatch message could make it much more. Keep the end of it.
const size_t kTextKept = 16384;
// No event comes near this; a frame that grows beyond it is no frame of ours.
const size_t kLongestFrame = 1 << 20;

}  // namespace

void ConsoleFollower::feed(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (inFrame_) {
            // Our frames hold no STX: one here means the last was none of ours (a unit's
            // reply echoed in a message can hold any byte).
            if (c == kFrameStart) {
                frame_.clear();
            } else if (c == kFrameEnd) {
                inFrame_ = false;
                if (frame_.compare(0, tag_.size(), tag_) == 0) sink_.frame(frame_.substr(tag_.size()));
                frame_.clear();
            } else if (frame_.size() < kLongestFrame) {
                frame_ += c;
            }
            continue;
        }
        if (c == kFrameStart) {
            inFrame_ = true;
            digits_.clear();
            continue;
        }
        text_ += c;
        if (text_.size() > 2 * kTextKept) text_.erase(0, text_.size() - kTextKept);
        if (c >= '0' && c <= '9') {
            if (digits_.size() < 3) digits_ += c;
            else digits_ = "x";  // four digits: no percentage
            continue;
        }
        if (c == '%' && !digits_.empty() && digits_ != "x") {
            const int value = std::stoi(digits_);
            if (value <= 100) sink_.percent(value);
        }
        digits_.clear();
    }
}

std::string newFrameTag() {
    std::random_device device;
    std::mt19937_64 generator(device() ^ static_cast<uint64_t>(
                                             std::chrono::steady_clock::now().time_since_epoch().count()));
    char tag[24];
    snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(generator()));
    return tag;
}

std::string ConsoleFollower::text() const { return readableText(text_); }

std::string readableText(const std::string& raw) {
    std::string result;
    std::string line;
    size_t column = 0;
    const auto endLine = [&]() {
        const size_t end = line.find_last_not_of(' ');
        if (end != std::string::npos) {
            result += line.substr(0, end + 1);
            result += '\n';
        }
        line.clear();
        column = 0;
    };
    for (const char c : raw) {
        if (c == '\n') {
            endLine();
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\b') {
            if (column > 0) --column;
        } else {
            if (column < line.size()) line[column] = c;
            else line += c;
            ++column;
        }
    }
    endLine();
    return result;
}

}  // namespace fleet
