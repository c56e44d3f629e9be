// A unit's result in words for a person: the verdict and the next step of its outcome
// (Outcome.h) with the unit's facts put in. Plain standard C++: the web page uses it too.
#ifndef FLEET_VERDICT_H
#define FLEET_VERDICT_H

#include <string>

#include "UnitState.h"

namespace fleet {

std::string verdictOf(const UnitState& unit, const std::string& firmwareCarried);
// "" when there is nothing to do.
std::string adviceOf(const UnitState& unit, const std::string& firmwareCarried);
// "TX unit at 9600 baud, firmware 1.0.4, FPGA XC7A35 1.6 (device 1)".
std::string unitDescription(const UnitState& unit);
// The command that upgrades this unit alone, and the one that lists it.
std::string upgradeCommand(const UnitState& unit);
std::string listCommand(const UnitState& unit);

}  // namespace fleet

#endif
