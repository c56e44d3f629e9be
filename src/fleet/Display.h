// What --list and --all show a person: while they run, a line per port (on a terminal
// rewritten in place and never taller than the terminal: the units that fail or change
// stay in view, the rest are summed up in a line; otherwise a new line at each change);
// at the end the list of ports and units, or the table of every unit's upgrade, which fits
// the width (a long verdict and the next step go on lines of their own). Text from outside
// the tool is shown with its control characters made visible (VisibleText.h).
#ifndef FLEET_DISPLAY_H
#define FLEET_DISPLAY_H

#include <map>
#include <string>
#include <vector>

#include "UnitState.h"

namespace fleet {

using UnitList = std::vector<const UnitState*>;

class LiveDisplay {
public:
    LiveDisplay(bool terminal, int columns, int rows, RunMode mode, std::string firmwareCarried)
        : terminal_(terminal), columns_(columns), rows_(rows), mode_(mode), carried_(std::move(firmwareCarried)) {}
    // Shows what changed; on a terminal at most a few times a second unless forced.
    void update(const UnitList& units, double now, bool force);
    // On a terminal, takes the lines away again (what follows says it all).
    void erase();
    // Whether lines change in place (a terminal), rather than a line per change.
    bool inPlace() const { return terminal_; }
    // Whether standard output has gone (a closed pipe, a terminal that hung up).
    bool outputLost() const { return lost_; }

private:
    void redraw(const std::vector<std::string>& lines);
    std::vector<std::string> terminalLines(const UnitList& units);
    void write(const std::string& text);

    bool terminal_;
    int columns_;
    int rows_;
    RunMode mode_;
    std::string carried_;
    size_t drawnLines_ = 0;
    std::string drawn_;
    double lastDrawAt_ = -1;
    bool lost_ = false;
    std::map<const UnitState*, bool> inView_;         // on a terminal: shown at the last drawing
    std::map<const UnitState*, std::string> reported_;  // without one: what was last said of each port
};

// The end of --all: one row per unit found and per port that could not be searched, then
// the counts. width: the terminal's, or 80.
std::string summaryTable(const UnitList& units, int width, const std::string& firmwareCarried);
// The end of --list: every port, its device and USB identity, and its unit; then the counts.
std::string listReport(const UnitList& units, int width, const std::string& firmwareCarried);
// The ports in a few words: "COM1, COM2, COM5", "COM1-COM32", "16 ports".
std::string portsPhrase(const UnitList& units);
// Text from outside as it may be shown on a terminal.
std::string visible(const std::string& text);
// A notice in lines of at most width columns, the lines after the first indented.
std::string noticeLines(const std::string& text, int width);

}  // namespace fleet

#endif
