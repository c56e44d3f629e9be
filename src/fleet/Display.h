// What --list and --all show a person: while they run, one line per port (on a terminal
// rewritten in place, otherwise a new line at each change); at the end the list of ports
// and units, or the table of every unit's upgrade.
#ifndef FLEET_DISPLAY_H
#define FLEET_DISPLAY_H

#include <map>
#include <string>
#include <vector>

#include "UnitView.h"

namespace fleet {

class LiveDisplay {
public:
    LiveDisplay(bool terminal, int width, bool upgradeMode)
        : terminal_(terminal), width_(width), upgradeMode_(upgradeMode) {}
    // Shows what changed; on a terminal at most a few times a second unless forced.
    void update(const std::vector<UnitView>& units, bool force);
    // On a terminal, takes the lines away again (the list's report says it all).
    void erase();

private:
    void redraw(const std::vector<std::string>& lines);

    bool terminal_;
    int width_;
    bool upgradeMode_;
    size_t drawnLines_ = 0;
    std::string drawn_;
    long long lastDrawUs_ = 0;
    std::map<int, std::string> reported_;  // without a terminal: what was last said of each port
};

// The end of --all: one row per unit found.
std::string summaryTable(const std::vector<UnitView>& units);
// The end of --list: every port, its device and USB identity, and its unit.
std::string listReport(const std::vector<UnitView>& units);

}  // namespace fleet

#endif
