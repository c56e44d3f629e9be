// --list and --all: every port is searched by a process of its own (--list --port P
// --json), side by side, so that listing a rack takes about the time of one port's
// search; with --all, each unit found that needs it is then upgraded by another process
// of its own (--port P --baud B --json), so that one unit's failure or crash touches no
// other, and upgraded again (--retry) when its upload failed or was cut off. This process
// only follows them, through each unit's state: it opens no port. It never dies of its
// output and never cuts an upload off but when the user asks it to stop.
#ifndef FLEET_CONDUCTOR_H
#define FLEET_CONDUCTOR_H

#include "Options.h"

namespace fleet {

int runConductor(const Command& command);

}  // namespace fleet

#endif
