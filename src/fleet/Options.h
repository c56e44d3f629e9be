// The command line of the modes for several units and for scripts. The plain run (no
// argument at all) never comes here; everything else does, and is either understood
// completely or refused before any port is opened.
#ifndef FLEET_OPTIONS_H
#define FLEET_OPTIONS_H

#include <string>
#include <vector>

namespace fleet {

enum class Mode {
    Help,     // --help or -h, with anything
    Version,  // --version
    List,     // --list [--port P [--baud B]]
    Port,     // --port P [--baud B]: one upgrade
    All,      // --all: every unit found, side by side
    Refused,  // anything else: the usage line and status 2
};

struct Command {
    Mode mode = Mode::Refused;
    bool json = false;
    // --port: a COM number, or (Linux) a device path that the worker resolves to one.
    bool portGiven = false;
    int portNumber = 0;      // 0 while only a path is known
    std::string portPath;    // the path as given; "" for a COM number
    int baud = 0;            // 0: every rate of the search, in its order
    std::string whyRefused;  // for Mode::Refused: one sentence
};

Command parseCommand(const std::vector<std::string>& arguments);

// The arguments of a worker that searches or upgrades one port for a parent.
std::vector<std::string> workerArguments(bool list, int portNumber, int baud);

}  // namespace fleet

#endif
