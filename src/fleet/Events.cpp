/*
 * Turns each event type into its JSON object and back. The build overloads write one object per
 * type, and toJson picks the right one with std::visit. The read overloads fill a default-built
 * struct, and eventFromJson chooses among them by the "event" name once the schema matches
 * kSchemaVersion. The kStages and kUploadedNames tables give the names used in both directions, so
 * a name written by build is the name read expects. On reading, any field that is missing or of
 * the wrong type keeps its default, and nothing is thrown.
 */
#include "Events.h"

#include <cmath>
#include <cstdio>

namespace fleet {

namespace {

// One row per Stage: the name written in events and the label shown to a person. stageName,
// stageLabel and stageNamed each search kStages in order, so a Stage left out of it would fall
// back to "none", "waiting" or Stage::None.
struct StageNames {
    Stage stage;
    const char* name;
    const char* label;
};

// Every Stage value appears once, in the enum's order, so each stage has one name and one label.
const StageNames kStages[] = {
    {Stage::None, "none", "waiting"},
    {Stage::Searching, "searching", "searching"},
    {Stage::Identifying, "identifying", "identifying"},
    {Stage::Fpga, "fpga", "FPGA image"},
    {Stage::Firmware, "firmware", "firmware"},
    {Stage::Rebooting, "rebooting", "rebooting"},
    {Stage::Verifying, "verifying", "verifying"},
};

// Indexed by the numeric value of Uploaded. Unknown (0) has no name and is written as null.
// uploadedNamed searches indexes 1 to 3 only, so this array's order must match the enum's.
const char* const kUploadedNames[] = {nullptr, "nothing", "part", "all"};

// ---- writing ----

Json orNull(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
// Each orNull overload writes an empty optional as JSON null and otherwise writes the value
// itself.
Json orNull(const std::optional<int>& value) { return value ? Json(*value) : Json(nullptr); }
Json orNull(const std::optional<bool>& value) { return value ? Json(*value) : Json(nullptr); }
// An empty string becomes null, so a USB field the system left blank reads as null rather than "".
Json textOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }
// Error and result events write Stage::None as null, where stageName alone would write "none".
Json stageOrNull(Stage stage) { return stage == Stage::None ? Json(nullptr) : Json(stageName(stage)); }

// Seconds to the millisecond.
double milliseconds(double seconds) { return std::round(seconds * 1000) / 1000; }

// Every event begins with "schema" and "event". eventFromJson refuses any object whose schema is
// missing or differs.
Json head(const char* name) {
    Json event = Json::object();
    event["schema"] = kSchemaVersion;
    event["event"] = name;
    return event;
}

void putKey(Json& event, const PortKey& port) {
    // A COM number of 0 or below is written as null. readKey reads that null back as 0 through
    // integer's default.
    event["port"] = port.number > 0 ? Json(port.number) : Json(nullptr);
    event["name"] = port.name;
}

// Only one of "usb" and "usb_note" carries a value; the other is always null. readPort sets hasUsb
// only when "usb" is an object.
void putPort(Json& event, const PortInfo& port) {
    putKey(event, keyOf(port));
    event["device"] = port.device;
    event["present"] = port.present;
    if (port.hasUsb) {
        const UsbIdentity& usb = port.usb;
        event["usb"] = {{"vendor_id", usb.vendorId},         {"product_id", usb.productId},
                        {"serial", textOrNull(usb.serial)},  {"product", textOrNull(usb.product)},
                        {"manufacturer", textOrNull(usb.manufacturer)}, {"by_id", textOrNull(usb.byId)}};
        event["usb_note"] = nullptr;
    } else {
        event["usb"] = nullptr;
        event["usb_note"] = port.usbNote;
    }
}

// The same five keys appear nested under "error" in a result and flattened into the top level of
// an error event.
Json problemJson(const Problem& problem) {
    return {{"code", problem.code},
            {"message", problem.message},
            {"detail", orNull(problem.detail)},
            {"holder", orNull(problem.holder)},
            {"advice", orNull(problem.advice)}};
}

Json build(const RunStarted& e) {
    Json event = head("run_started");
    event["mode"] = modeName(e.mode);
    event["tool"] = "KestraneFwUpgrade";
    event["firmware_carried"] = e.firmwareCarried;
    event["system"] = e.system;
    event["host"] = e.host;
    event["sample_images"] = e.sampleImages;
    return event;
}

Json build(const PortFound& e) {
    Json event = head("port_found");
    putPort(event, e.port);
    return event;
}

Json build(const StageBegun& e) {
    Json event = head("stage");
    putKey(event, e.port);
    event["stage"] = stageName(e.stage);
    return event;
}

Json build(const Progress& e) {
    Json event = head("progress");
    putKey(event, e.port);
    event["stage"] = stageName(e.stage);
    event["percent"] = e.percent;
    return event;
}

Json build(const UnitAnswered& e) {
    Json event = head("unit_answered");
    putKey(event, e.port);
    event["baud"] = e.baud;
    return event;
}

Json build(const UnitIdentified& e) {
    Json event = head("unit_identified");
    putKey(event, e.port);
    event["baud"] = e.baud;
    event["variant"] = orNull(e.variant);
    event["firmware"] = orNull(e.firmware);
    event["fpga_model"] = orNull(e.fpgaModel);
    event["fpga_version"] = orNull(e.fpgaVersion);
    event["fpga_device"] = orNull(e.fpgaDevice);
    event["supported"] = e.supported;
    event["unsupported"] = orNull(e.unsupported);
    event["needs_upgrade"] = orNull(e.needsUpgrade);
    return event;
}

Json build(const ErrorEvent& e) {
    Json event = head("error");
    if (e.port) {
        putKey(event, *e.port);
    } else {
        event["port"] = nullptr;
        event["name"] = nullptr;
    }
    event["stage"] = stageOrNull(e.stage);
    const Json problem = problemJson(e.problem);
    // Copies the problem's keys to the event's top level, so an error line carries code, message,
    // detail, holder and advice beside port, name and stage. read(ErrorEvent) reads them from that
    // same level.
    for (const auto& entry : problem.items()) event[entry.key()] = entry.value();
    return event;
}

Json build(const ResultEvent& e) {
    Json event = head("result");
    putPort(event, e.port);
    // A top-level copy of the USB serial. It is null when the port has no USB identity or its
    // serial is empty.
    event["usb_serial"] = e.port.hasUsb ? textOrNull(e.port.usb.serial) : Json(nullptr);
    event["baud"] = orNull(e.baud);
    event["variant"] = orNull(e.variant);
    event["firmware_before"] = orNull(e.firmwareBefore);
    event["fpga_before"] = orNull(e.fpga);
    event["firmware_after"] = orNull(e.firmwareAfter);
    event["firmware_carried"] = e.firmwareCarried;
    // The outcome's table entry gives both the "result" name and the "ok" flag, so the two always
    // agree.
    const OutcomeEntry& entry = entryOf(e.outcome);
    event["result"] = entry.name;
    event["ok"] = entry.ok;
    event["verdict"] = e.verdict;
    // A result that is ok carries no stage. Otherwise the stage shows where the run ended, or null
    // for None.
    event["stage"] = entry.ok ? Json(nullptr) : stageOrNull(e.stage);
    // Indexes kUploadedNames by the enum's value. Unknown finds nullptr there and is written as
    // null.
    const char* const uploaded = kUploadedNames[static_cast<int>(e.uploaded)];
    event["uploaded"] = uploaded ? Json(uploaded) : Json(nullptr);
    event["prompt_after_reboot"] = orNull(e.promptAfterReboot);
    event["needs_upgrade"] = orNull(e.needsUpgrade);
    event["attempts"] = e.attempts;
    // Rounded to the millisecond: 12.34567 s becomes round(12345.67) / 1000 = 12.346.
    event["duration_s"] = milliseconds(e.durationS);
    Json durations = Json::object();
    // One member per stage name, each rounded the same way.
    for (const auto& stageTime : e.durations) durations[stageTime.first] = milliseconds(stageTime.second);
    event["durations"] = durations;
    event["exit_status"] = orNull(e.exitStatus);
    event["error"] = e.problem ? problemJson(*e.problem) : Json(nullptr);
    event["advice"] = orNull(e.advice);
    return event;
}

Json build(const Summary& e) {
    Json event = head("summary");
    event["mode"] = modeName(e.mode);
    event["ports"] = e.ports;
    event["units"] = e.units;
    event["upgraded"] = e.upgraded;
    event["already_current"] = e.alreadyCurrent;
    event["failed"] = e.failed;
    event["stopped"] = e.stopped;
    event["unusable"] = e.unusable;
    event["exit_status"] = e.exitStatus;
    event["duration_s"] = milliseconds(e.durationS);
    return event;
}

// ---- reading: every field checked for its type, a wrong or missing one left at its default ----

const Json* field(const Json& object, const char* key) {
    // Null when the key is absent. The pointer points into object and is only good while object
    // lives.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> optText(const Json& object, const char* key) {
    const Json* value = field(object, key);
    // A value of any other type counts as missing, so a number where text is expected reads as
    // nullopt.
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A missing, null or non-string field reads as "".
std::string text(const Json& object, const char* key) { return optText(object, key).value_or(""); }

std::optional<int> optInt(const Json& object, const char* key) {
    const Json* value = field(object, key);
    // Only JSON integers count, so 3.0 or "3" reads as missing.
    if (!value || !value->is_number_integer()) return std::nullopt;
    const long long number = value->get<long long>();
    // Range check before narrowing: 3000000000 reads as nullopt, which integer then turns into 0.
    if (number < -2147483647LL || number > 2147483647LL) return std::nullopt;
    return static_cast<int>(number);
}

// A missing or out-of-range integer reads as 0.
int integer(const Json& object, const char* key) { return optInt(object, key).value_or(0); }

std::optional<bool> optBool(const Json& object, const char* key) {
    const Json* value = field(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

double number(const Json& object, const char* key) {
    const Json* value = field(object, key);
    // Accepts both integer and floating JSON numbers, as a double. Anything else reads as 0.0.
    return value && value->is_number() ? value->get<double>() : 0.0;
}

PortKey readKey(const Json& object) { return {integer(object, "port"), text(object, "name")}; }

PortInfo readPort(const Json& object) {
    PortInfo port;
    port.number = integer(object, "port");
    port.name = text(object, "name");
    port.device = text(object, "device");
    // A missing or non-boolean "present" reads as false.
    port.present = optBool(object, "present").value_or(false);
    const Json* usb = field(object, "usb");
    if (usb && usb->is_object()) {
        port.hasUsb = true;
        port.usb.vendorId = text(*usb, "vendor_id");
        port.usb.productId = text(*usb, "product_id");
        port.usb.serial = text(*usb, "serial");
        port.usb.product = text(*usb, "product");
        port.usb.manufacturer = text(*usb, "manufacturer");
        port.usb.byId = text(*usb, "by_id");
    }
    // Read whether or not "usb" was an object. A null note, as build writes beside a USB identity,
    // reads as "".
    port.usbNote = text(object, "usb_note");
    return port;
}

Problem readProblem(const Json& object) {
    return {text(object, "code"), text(object, "message"), optText(object, "detail"), optText(object, "holder"),
            optText(object, "advice")};
}

// Any name other than "list" or "all", including a missing one, reads as Port, which is also the
// structs' default.
RunMode modeNamed(const std::string& name) {
    if (name == "list") return RunMode::List;
    if (name == "all") return RunMode::All;
    return RunMode::Port;
}

// Compares only against indexes 1 to 3, so a missing, null or unknown name reads as Unknown.
Uploaded uploadedNamed(const std::optional<std::string>& name) {
    for (int i = 1; i < 4; ++i)
        if (name && *name == kUploadedNames[i]) return static_cast<Uploaded>(i);
    return Uploaded::Unknown;
}

// Each read overload takes a default-built struct by value, overwrites only the fields it finds
// with the right type, and returns it as an Event.
Event read(const Json& o, RunStarted e) {
    e.mode = modeNamed(text(o, "mode"));
    e.firmwareCarried = text(o, "firmware_carried");
    e.system = text(o, "system");
    e.host = text(o, "host");
    e.sampleImages = optBool(o, "sample_images").value_or(false);
    return e;
}

Event read(const Json& o, PortFound e) {
    e.port = readPort(o);
    return e;
}

Event read(const Json& o, StageBegun e) {
    e.port = readKey(o);
    e.stage = stageNamed(text(o, "stage"));
    return e;
}

Event read(const Json& o, Progress e) {
    e.port = readKey(o);
    e.stage = stageNamed(text(o, "stage"));
    e.percent = integer(o, "percent");
    return e;
}

Event read(const Json& o, UnitAnswered e) {
    e.port = readKey(o);
    e.baud = integer(o, "baud");
    return e;
}

Event read(const Json& o, UnitIdentified e) {
    e.port = readKey(o);
    e.baud = integer(o, "baud");
    e.variant = optText(o, "variant");
    e.firmware = optText(o, "firmware");
    e.fpgaModel = optText(o, "fpga_model");
    e.fpgaVersion = optText(o, "fpga_version");
    e.fpgaDevice = optInt(o, "fpga_device");
    e.supported = optBool(o, "supported").value_or(false);
    e.unsupported = optText(o, "unsupported");
    e.needsUpgrade = optBool(o, "needs_upgrade");
    return e;
}

Event read(const Json& o, ErrorEvent e) {
    const Json* port = field(o, "port");
    // Reads a port key only when "port" is an integer or "name" is a string. An error about the
    // run as a whole, written with both null, leaves port empty.
    if (port && (port->is_number_integer() || optText(o, "name"))) e.port = readKey(o);
    // A null or missing stage reads as "" and then as Stage::None.
    e.stage = stageNamed(text(o, "stage"));
    e.problem = readProblem(o);
    return e;
}

Event read(const Json& o, ResultEvent e) {
    e.port = readPort(o);
    e.baud = optInt(o, "baud");
    e.variant = optText(o, "variant");
    e.firmwareBefore = optText(o, "firmware_before");
    e.fpga = optText(o, "fpga_before");
    e.firmwareAfter = optText(o, "firmware_after");
    e.firmwareCarried = text(o, "firmware_carried");
    // The written stage is null when the result was ok or ended at None, so it reads back as
    // Stage::None.
    e.stage = stageNamed(text(o, "stage"));
    e.uploaded = uploadedNamed(optText(o, "uploaded"));
    e.promptAfterReboot = optBool(o, "prompt_after_reboot");
    e.needsUpgrade = optBool(o, "needs_upgrade");
    e.durationS = number(o, "duration_s");
    const Json* durations = field(o, "durations");
    if (durations && durations->is_object()) {
        // Members whose value is not a number are skipped. The rest keep their already-rounded
        // seconds.
        for (const auto& entry : durations->items())
            if (entry.value().is_number()) e.durations[entry.key()] = entry.value().get<double>();
    }
    e.exitStatus = optInt(o, "exit_status");
    const Json* error = field(o, "error");
    if (error && error->is_object()) e.problem = readProblem(*error);
    // The outcome comes from the result name. A failed outcome whose error code is
    // unit_unsupported is then read as Outcome::Unsupported, so the error code decides between the
    // two.
    e.outcome = outcomeNamed(text(o, "result"));
    if (e.outcome == Outcome::Failed && e.problem && e.problem->code == code::kUnitUnsupported)
        e.outcome = Outcome::Unsupported;
    e.attempts = integer(o, "attempts");
    e.verdict = text(o, "verdict");
    e.advice = optText(o, "advice");
    return e;
}

Event read(const Json& o, Summary e) {
    e.mode = modeNamed(text(o, "mode"));
    e.ports = integer(o, "ports");
    e.units = integer(o, "units");
    e.upgraded = integer(o, "upgraded");
    e.alreadyCurrent = integer(o, "already_current");
    e.failed = integer(o, "failed");
    e.stopped = integer(o, "stopped");
    e.unusable = integer(o, "unusable");
    e.exitStatus = integer(o, "exit_status");
    e.durationS = number(o, "duration_s");
    return e;
}

}  // namespace

// A Stage missing from kStages gives "none".
const char* stageName(Stage stage) {
    for (const StageNames& entry : kStages)
        if (entry.stage == stage) return entry.name;
    return "none";
}

const char* stageLabel(Stage stage) {
    for (const StageNames& entry : kStages)
        if (entry.stage == stage) return entry.label;
    return "waiting";
}

// An exact, case-sensitive match. An empty or unknown name gives Stage::None.
Stage stageNamed(const std::string& name) {
    for (const StageNames& entry : kStages)
        if (name == entry.name) return entry.stage;
    return Stage::None;
}

bool sendsImage(Stage stage) { return stage == Stage::Fpga || stage == Stage::Firmware; }

// The switch has no default: Port, and any other value, reaches the final return "port".
const char* modeName(RunMode mode) {
    switch (mode) {
    case RunMode::List: return "list";
    case RunMode::All: return "all";
    case RunMode::Port: break;
    }
    return "port";
}

PortKey keyOf(const PortInfo& port) { return {port.number, port.name}; }

// std::visit calls the build overload for whichever alternative the variant holds.
Json toJson(const Event& event) {
    return std::visit([](const auto& e) { return build(e); }, event);
}

std::optional<Event> eventFromJson(const Json& object) {
    // A missing or non-integer "schema" reads as 0, which differs from kSchemaVersion, so the
    // object is refused.
    if (!object.is_object() || integer(object, "schema") != kSchemaVersion) return std::nullopt;
    const std::string name = text(object, "event");
    if (name == "run_started") return read(object, RunStarted{});
    if (name == "port_found") return read(object, PortFound{});
    if (name == "stage") return read(object, StageBegun{});
    if (name == "progress") return read(object, Progress{});
    if (name == "unit_answered") return read(object, UnitAnswered{});
    if (name == "unit_identified") return read(object, UnitIdentified{});
    if (name == "error") return read(object, ErrorEvent{});
    if (name == "result") return read(object, ResultEvent{});
    if (name == "summary") return read(object, Summary{});
    return std::nullopt;
}

// kNames follows the order of Event's alternatives, so index() picks the name that toJson writes
// for that type.
const char* eventName(const Event& event) {
    static const char* const kNames[] = {"run_started", "port_found", "stage",  "progress", "unit_answered",
                                         "unit_identified", "error",  "result", "summary"};
    return kNames[event.index()];
}

// Joins the numbers with dots: (1, 0, 6) gives "1.0.6", and fpgaVersionText(1, 6) gives "1.6".
std::string versionText(int version, int revision, int subRevision) {
    return std::to_string(version) + "." + std::to_string(revision) + "." + std::to_string(subRevision);
}

std::string fpgaVersionText(int version, int revision) {
    return std::to_string(version) + "." + std::to_string(revision);
}

}  // namespace fleet
