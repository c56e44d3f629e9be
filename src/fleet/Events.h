// The JSON Lines that --json writes: one object per event, each with the schema version,
// the event's name, the time and the seconds since the run began. README.md documents
// every event and field; a change to them that a reader would notice changes
// kSchemaVersion.
#ifndef FLEET_EVENTS_H
#define FLEET_EVENTS_H

#include <nlohmann/json.hpp>

#include <string>

#include "SystemPorts.h"

namespace fleet {

using Json = nlohmann::json;

constexpr int kSchemaVersion = 1;

// The stages of one unit's run, in their order.
enum class Stage { None, Searching, Identifying, Fpga, Firmware, Rebooting, Verifying };

const char* stageName(Stage stage);   // in events: "searching", "fpga", ...
const char* stageLabel(Stage stage);  // on the console: "searching", "FPGA image", ...
Stage stageNamed(const std::string& name);

// Stable error codes (the "code" of error events and of a result's error).
namespace code {
constexpr const char* kPortMissing = "port_missing";
constexpr const char* kPortHeld = "port_held";
constexpr const char* kPortDenied = "port_denied";
constexpr const char* kPortUnusable = "port_unusable";
constexpr const char* kNoUnit = "no_unit";
constexpr const char* kNoPort = "no_port";
constexpr const char* kUnitUnsupported = "unit_unsupported";
constexpr const char* kFpgaFailed = "fpga_failed";
constexpr const char* kFirmwareFailed = "firmware_failed";
constexpr const char* kNotUpgraded = "not_upgraded";
constexpr const char* kStopped = "stopped";
constexpr const char* kAdapterRemoved = "adapter_removed";
constexpr const char* kWorkerFailed = "worker_failed";
constexpr const char* kOutOfMemory = "out_of_memory";
}  // namespace code

// Exit statuses of the new modes (the plain run keeps its own).
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoUnit = 3;
constexpr int kExitPortMissing = 4;
constexpr int kExitPortUnusable = 5;

// {"schema": 1, "event": name}
Json newEvent(const char* name);
// Sets "time" (UTC, ISO 8601 with milliseconds) and "elapsed" (seconds since this
// process started) to now.
void stamp(Json& event);
// One line of JSON Lines; text that is not UTF-8 (a unit's reply can be anything) is
// written with U+FFFD in place of the bad bytes.
std::string lineOf(const Json& event);

// "port", "name", "device", "present", "usb", "usb_note" of a port.
void addPort(Json& event, const PortInfo& port);
// event[key] when it is a string (or a number, for "port" and the like), else fallback.
std::string textOf(const Json& event, const char* key, const std::string& fallback = "");
int numberOf(const Json& event, const char* key, int fallback = 0);

// "1.0.6" from the unit's three numbers.
std::string versionText(int version, int revision, int subRevision);
// The numbers of a version text such as FIRMWARE_VERSION_TO_UPLOAD; false when it is not one.
bool versionNumbers(const std::string& text, int& version, int& revision, int& subRevision);

}  // namespace fleet

#endif
