// Where a run's JSON Lines go: standard output (--json), a file that keeps the record of
// the run (--log), or both. Each event is stamped as it is written: "time" (UTC, ISO 8601
// with milliseconds) and "elapsed" (seconds since the run began).
//
// A reader that goes away (a closed pipe: `| head`, `grep -m1`) never stops the run: the
// events it would have read are dropped, standard error says so once, and the results
// and the summary follow there as lines of words.
#ifndef FLEET_EVENT_LINES_H
#define FLEET_EVENT_LINES_H

#include <cstdio>
#include <string>

#include "Events.h"

namespace fleet {

class EventLines {
public:
    EventLines() = default;
    ~EventLines();
    EventLines(const EventLines&) = delete;
    EventLines& operator=(const EventLines&) = delete;

    // --json: the lines go to stream (standard output, or the descriptor a run on one
    // port keeps for them).
    void useOutput(FILE* stream) { output_ = stream; }
    // --log: the lines are appended to path. False with the reason when it cannot be opened.
    bool openLog(const std::string& path, std::string& error);
    bool writesAnywhere() const { return output_ || log_; }
    void write(const Event& event);
    // Whether the reader of standard output went away.
    bool outputLost() const { return outputLost_; }

private:
    FILE* output_ = nullptr;
    FILE* log_ = nullptr;
    std::string logPath_;
    bool outputLost_ = false;
};

// The event as a line of --json and --log: its JSON, stamped now, and "\n".
std::string stampedLine(const Event& event);

// The first event of a run: its mode, the firmware carried, this system and host.
RunStarted runStarted(RunMode mode);

// Seconds since this process began: the run's clock, for events and unit states.
double runSeconds();

// Writes text to standard output, whole; false when standard output has gone (a closed
// pipe, a terminal that hung up). The modes ignore SIGPIPE, so such a write fails instead.
bool writeOutput(const std::string& text);

}  // namespace fleet

#endif
