// What the modes for several units ask of the system, as far as the web page needs it: an
// engine instance of the page runs the tool's run on one port, and the page's record of a
// run writes the --json schema. The page starts no process and catches no signal (its
// Stop button is its own), so the rest of SystemProcess.h has nothing to do here.
#include "SystemProcess.h"

namespace fleet {

// An engine instance's events reach the page through the platform layer, not a stream.
FILE* takeStandardOutputForEvents(std::string& error) {
    error = "the page takes an engine's events from it directly";
    return nullptr;
}

// A browser does not tell a page the machine's name.
std::string hostName() { return ""; }

const char* systemName() { return "web"; }

}  // namespace fleet
