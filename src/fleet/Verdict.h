// A unit's result in words for a person: the verdict and the next step of its outcome
// (Outcome.h) with the unit's facts put in. Plain standard C++: the web page uses it too.
#ifndef FLEET_VERDICT_H
#define FLEET_VERDICT_H

#include <string>

#include "UnitState.h"

namespace fleet {

// How the next steps tell a person to upgrade one unit again, to look at it again, and to
// leave its port out: the tool's command lines, or the web page's own ways.
struct NextSteps {
    std::string (*upgrade)(const UnitState& unit);
    std::string (*list)(const UnitState& unit);
    std::string (*leaveOut)(const UnitState& unit);
};
const NextSteps& commandLineSteps();

std::string verdictOf(const UnitState& unit, const std::string& firmwareCarried);
// "" when there is nothing to do.
std::string adviceOf(const UnitState& unit, const std::string& firmwareCarried,
                     const NextSteps& steps = commandLineSteps());
// "TX unit at 9600 baud, firmware 1.0.4, FPGA XC7A35 1.6 (device 1)".
std::string unitDescription(const UnitState& unit);
// The command that upgrades this unit alone, and the one that lists it.
std::string upgradeCommand(const UnitState& unit);
std::string listCommand(const UnitState& unit);

}  // namespace fleet

#endif
