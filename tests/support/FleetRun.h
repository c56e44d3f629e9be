// Helpers for the tests of --list, --port, --all and --json: the JSON Lines a run wrote,
// the processes it left, and the flat images a unit must have received.
#ifndef KESTRANE_FLEET_RUN_H
#define KESTRANE_FLEET_RUN_H

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using Json = nlohmann::json;

// Every line of output as a JSON object; a line that does not parse, or lacks the
// schema version, the event's name, its time or its elapsed seconds, fails the test.
std::vector<Json> jsonLines(const std::string& output);
// The events named `event`, and of them those of one port.
std::vector<Json> eventsNamed(const std::vector<Json>& events, const std::string& event);
std::vector<Json> eventsOfPort(const std::vector<Json>& events, const std::string& event, int port);
// The one result of a port; a null object when there is none (which fails the test) or
// several (likewise).
Json resultOf(const std::vector<Json>& events, int port);

// Processes of the tool that run for the port directory (its COM_PORT_DIR), the Windows
// ones under Wine included: the workers a run must not leave behind.
std::vector<pid_t> toolsRunningFor(const std::string& portDir);

// The flat image that the tool sends for a file of the sample set, as fwimage makes it.
std::string flatImageOfSample(const char* name);
extern const char* const kSampleTxFpga;
extern const char* const kSampleRxFpga;
extern const char* const kSampleMcu;

// Whether each command a unit heard is one of the search's probe, "%fw -v" and "%fw -p":
// its recv events, and no image.
bool heardOnlySearchAndIdentification(const std::vector<std::string>& recvEvents);

#endif
