// Reads the console stream of a run whose standard output is captured (--json): the
// system's own console texts, with the events of the run framed between them, in the
// order they happened. A frame is STX, a tag, one JSON object, ETX: JSON text holds no
// control character, and no console text of the tool does either, so the two never mix
// up; the tag, made anew by each run, keeps a unit's reply that the console echoes (it
// can hold any byte) from passing for an event. Between frames, every "N%" is a
// percentage that the running stage shows.
#ifndef FLEET_CONSOLE_FOLLOWER_H
#define FLEET_CONSOLE_FOLLOWER_H

#include <cstddef>
#include <string>

namespace fleet {

constexpr char kFrameStart = '\x02';
constexpr char kFrameEnd = '\x03';

class ConsoleFollower {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void frame(const std::string& json) = 0;
        virtual void percent(int value) = 0;
    };

    ConsoleFollower(Sink& sink, const std::string& tag) : sink_(sink), tag_(tag) {}
    void feed(const char* bytes, size_t count);
    // The console text since restartText() (the running stage's), as a terminal shows
    // it: backspaces and carriage returns applied, blank lines dropped.
    std::string text() const;
    void restartText() { text_.clear(); }

private:
    Sink& sink_;
    const std::string tag_;
    bool inFrame_ = false;
    std::string frame_;
    std::string text_;
    std::string digits_;
};

// A tag for the frames of this run, hard to guess.
std::string newFrameTag();

// Raw console text as a terminal would show it, one line per "\n", trailing blanks cut.
std::string readableText(const std::string& raw);

}  // namespace fleet

#endif
