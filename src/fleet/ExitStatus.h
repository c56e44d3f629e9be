// Exit statuses of the modes for several units (the plain run keeps its own). README.md
// and the usage text say what each means to a script.
#ifndef FLEET_EXIT_STATUS_H
#define FLEET_EXIT_STATUS_H

namespace fleet {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;          // a unit was not upgraded
constexpr int kExitUsage = 2;           // an argument refused; or out of memory or threads
constexpr int kExitNoUnit = 3;          // no unit answered
constexpr int kExitPortMissing = 4;     // --port: no device stands behind the port
constexpr int kExitPortUnusable = 5;    // a port could not be used or searched

}  // namespace fleet

#endif
