// --list and --all: every port the system lists is searched by a process of its own
// (--list --port N --json), side by side, so that listing a rack takes about the time of
// one port's search; with --all, each unit found is then upgraded by another process of
// its own (--port N --baud B --json), so that one unit's failure or crash touches no
// other. This process only follows them: it opens no port.
#ifndef FLEET_CONDUCTOR_H
#define FLEET_CONDUCTOR_H

#include "Options.h"

namespace fleet {

int runConductor(const Command& command);

}  // namespace fleet

#endif
