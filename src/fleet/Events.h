// The events of the modes for several units: one type per event, each with one JSON
// conversion (both ways), shared by the run on one port, which writes them, and the
// parent of --list and --all, which reads its workers' lines back into them. JSON Lines
// as --json and --log write them: README.md documents every event and field; a change to
// them that a reader would notice changes kSchemaVersion.
//
// Plain standard C++ and nlohmann::json, nothing of the system: the web page compiles it
// too. The time of an event ("time", "elapsed") is set where it is written (EventLines.h).
#ifndef FLEET_EVENTS_H
#define FLEET_EVENTS_H

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "Outcome.h"
#include "PortInfo.h"

namespace fleet {

using Json = nlohmann::json;

constexpr int kSchemaVersion = 1;

// The stages of one unit's run, in their order.
enum class Stage { None, Searching, Identifying, Fpga, Firmware, Rebooting, Verifying };
const char* stageName(Stage stage);   // in events: "searching", "fpga", ...
const char* stageLabel(Stage stage);  // for a person: "searching", "FPGA image", ...
Stage stageNamed(const std::string& name);
// Whether the stage sends an image to the unit.
bool sendsImage(Stage stage);

enum class RunMode { List, Port, All };
const char* modeName(RunMode mode);

// What reached the unit: nothing, part of an image (a transfer had begun), or both
// images (the unit took both and rebooted).
enum class Uploaded { Unknown, Nothing, Part, All };

// Who a port's event is about: its COM number (0: none, null in JSON) and its name.
struct PortKey {
    int number = 0;
    std::string name;
};
PortKey keyOf(const PortInfo& port);

// Why a port or unit did not get to its end: a stable code (README.md lists them), one
// sentence, and what more the tool knows.
struct Problem {
    std::string code;
    std::string message;
    std::optional<std::string> detail;  // the system's own words, several lines
    std::optional<std::string> holder;  // the program that holds the port, where known
    std::optional<std::string> advice;  // what to do about it, where the system says
};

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

struct RunStarted {
    RunMode mode = RunMode::Port;
    std::string firmwareCarried;
    std::string system;  // "linux", "windows"
    std::string host;
    bool sampleImages = false;
};

struct PortFound {
    PortInfo port;
};

struct StageBegun {
    PortKey port;
    Stage stage = Stage::None;
};

struct Progress {
    PortKey port;
    Stage stage = Stage::None;
    int percent = 0;
};

struct UnitAnswered {
    PortKey port;
    int baud = 0;
};

struct UnitIdentified {
    PortKey port;
    int baud = 0;
    std::optional<std::string> variant;  // "TX", "RX"
    std::optional<std::string> firmware;
    std::optional<std::string> fpgaModel;
    std::optional<std::string> fpgaVersion;
    std::optional<int> fpgaDevice;
    bool supported = false;
    std::optional<std::string> unsupported;  // why this tool cannot upgrade it
    // Whether it runs other firmware or another FPGA configuration than this tool
    // carries; unknown when its versions could not be read.
    std::optional<bool> needsUpgrade;
};

struct ErrorEvent {
    std::optional<PortKey> port;  // none: the run as a whole
    Stage stage = Stage::None;
    Problem problem;
};

struct ResultEvent {
    PortInfo port;
    std::optional<int> baud;
    std::optional<std::string> variant;
    std::optional<std::string> firmwareBefore;
    std::optional<std::string> firmwareAfter;
    std::optional<std::string> fpga;  // model and version, "XC7A35 1.6"
    std::string firmwareCarried;
    Outcome outcome = Outcome::None;
    Stage stage = Stage::None;  // where it ended, when not ok
    Uploaded uploaded = Uploaded::Unknown;
    std::optional<bool> promptAfterReboot;
    std::optional<bool> needsUpgrade;
    double durationS = 0;
    std::map<std::string, double> durations;  // by stage name
    std::optional<int> exitStatus;
    std::optional<Problem> problem;
    int attempts = 0;  // upgrades begun on this unit
    std::string verdict;
    std::optional<std::string> advice;
};

struct Summary {
    RunMode mode = RunMode::Port;
    int ports = 0;
    int units = 0;
    int upgraded = 0;
    int alreadyCurrent = 0;
    int failed = 0;    // units not upgraded, stopped ones apart
    int stopped = 0;
    int unusable = 0;  // ports that could not be searched
    int exitStatus = 0;
    double durationS = 0;
};

using Event = std::variant<RunStarted, PortFound, StageBegun, Progress, UnitAnswered, UnitIdentified, ErrorEvent,
                           ResultEvent, Summary>;

// The event as its JSON object: "schema", "event" and its fields ("time" and "elapsed"
// are the writer's).
Json toJson(const Event& event);
// An event read back from a JSON Lines object; nothing when it is none of ours. Fields
// that are missing or of another type keep their defaults: a line from a process that
// ended in the middle of it can do no harm.
std::optional<Event> eventFromJson(const Json& object);
const char* eventName(const Event& event);

// "1.0.6" from the unit's three numbers; "1.6" from the FPGA's two.
std::string versionText(int version, int revision, int subRevision);
std::string fpgaVersionText(int version, int revision);

}  // namespace fleet

#endif
