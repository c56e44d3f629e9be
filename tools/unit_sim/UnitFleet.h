// --units: several simulated units in one port directory, one process each, so that each
// unit keeps the one-unit loop of the simulator and none slows another down.
#ifndef UNIT_SIM_UNIT_FLEET_H
#define UNIT_SIM_UNIT_FLEET_H

#include "SimOptions.h"

// Starts one process per unit that runs runOne with the unit's options; prints their
// ready lines once all are ready; ends when all have ended, or stops them all on
// SIGTERM, SIGINT or SIGHUP. Returns 0, or 1 when a unit could not start.
int runUnits(const SimOptions& options, int (*runOne)(const SimOptions&));

#endif
