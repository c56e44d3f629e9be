// The run on one port: --port P [--baud B] upgrades the unit there, --list --port P only
// finds and identifies it. Either is the search's own sequence on that port alone, then
// the system's own stages; an upgrade ends by asking the rebooted unit for its version. A
// unit that runs the carried images already receives nothing, unless --force. The engine
// tells its stages and progress through the platform layer's report sink, which this run
// turns into events. Never waits for a key, never asks a question.
#ifndef FLEET_PORT_WORKER_H
#define FLEET_PORT_WORKER_H

#include "Options.h"

namespace fleet {

// The exit status of the run (ExitStatus.h).
int runPortWorker(const Command& command);

}  // namespace fleet

#endif
