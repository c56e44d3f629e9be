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

// A port named on the command line: a COM number, or (Linux) a device path.
struct PortChoice {
    int number = 0;    // 0 while only a path is known
    std::string path;  // the path as given; "" for a COM number
};

struct Command {
    Mode mode = Mode::Refused;
    bool json = false;
    bool portGiven = false;  // --port
    PortChoice port;
    int baud = 0;                       // 0: every rate of the search, in its order
    bool force = false;                 // upgrade a unit that runs the carried images already
    std::vector<PortChoice> ports;      // --ports: only these (empty: every port)
    std::vector<PortChoice> excluded;   // --exclude
    int retries = 0;                    // --retry
    std::string logPath;                // --log: "" for none
    std::string whyRefused;             // for Mode::Refused: one sentence
};

Command parseCommand(const std::vector<std::string>& arguments);

// The usage line that a refusal ends with.
extern const char* const kUsageLine;

// The arguments of a worker that searches (listing) or upgrades one port for a parent:
// port is what --port takes.
std::vector<std::string> workerArguments(bool listing, const std::string& port, int baud, bool force);

}  // namespace fleet

#endif
