// One port as --list and --all follow it, from the events of the processes that search
// and upgrade it.
#ifndef FLEET_UNIT_VIEW_H
#define FLEET_UNIT_VIEW_H

#include <string>

#include "Events.h"
#include "SystemPorts.h"

namespace fleet {

struct UnitView {
    PortInfo port;
    bool answered = false;  // a unit answered the probe
    bool identified = false;  // and said its versions and product
    int baud = 0;
    std::string variant;          // "TX", "RX" or ""
    std::string firmwareBefore;   // "" when not known
    std::string firmwareAfter;
    std::string fpga;             // "XC7A35 1.6 (device 1)" or ""
    bool supported = false;
    bool upgrading = false;       // its upgrade has begun
    Stage stage = Stage::None;
    int percent = -1;             // of the running stage; -1 before any
    bool progressSeen = false;    // an image transfer has begun
    bool imagesSent = false;      // both images went through (the reboot began)
    bool done = false;
    Json result = nullptr;        // the final result event
    Json listError = nullptr;     // why the search of the port failed, if it did
    double seconds = 0;           // the unit's time, from its result
    // A guessed port (SystemPorts.h) shows once its search has found it there; one that
    // is not there stays hidden.
    bool resolved = true;
    bool hidden = false;
};

std::string portName(const UnitView& unit);
// The line that shows the unit while it runs (and its verdict when done).
std::string statusLine(const UnitView& unit, bool upgradeMode);
// The result in a few words: "upgraded", "FAILED during FPGA image", ...
std::string verdict(const UnitView& unit);

}  // namespace fleet

#endif
