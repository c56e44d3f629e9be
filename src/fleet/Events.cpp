#include "Events.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "Platform.h"

namespace fleet {

namespace {

struct StageNames {
    Stage stage;
    const char* name;
    const char* label;
};

const StageNames kStages[] = {
    {Stage::None, "none", "waiting"},
    {Stage::Searching, "searching", "searching"},
    {Stage::Identifying, "identifying", "identifying"},
    {Stage::Fpga, "fpga", "FPGA image"},
    {Stage::Firmware, "firmware", "firmware"},
    {Stage::Rebooting, "rebooting", "rebooting"},
    {Stage::Verifying, "verifying", "verifying"},
};

const int64_t kProcessStartUs = Platform_MonotonicUs();

// std::gmtime hands out one shared record.
std::mutex gClockMutex;

std::string utcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long milliseconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    char text[96] = "";
    std::lock_guard<std::mutex> lock(gClockMutex);
    const std::tm* const utc = std::gmtime(&seconds);
    if (utc) {
        snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc->tm_year + 1900, utc->tm_mon + 1,
                 utc->tm_mday, utc->tm_hour, utc->tm_min, utc->tm_sec, milliseconds);
    }
    return text;
}

}  // namespace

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

Stage stageNamed(const std::string& name) {
    for (const StageNames& entry : kStages)
        if (name == entry.name) return entry.stage;
    return Stage::None;
}

Json newEvent(const char* name) {
    Json event = Json::object();
    event["schema"] = kSchemaVersion;
    event["event"] = name;
    return event;
}

void stamp(Json& event) {
    event["time"] = utcNow();
    const double elapsed = static_cast<double>(Platform_MonotonicUs() - kProcessStartUs) / 1e6;
    event["elapsed"] = static_cast<double>(static_cast<int64_t>(elapsed * 1000)) / 1000;
}

std::string lineOf(const Json& event) {
    return event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

void addPort(Json& event, const PortInfo& port) {
    event["port"] = port.number;
    event["name"] = "COM" + std::to_string(port.number);
    event["device"] = port.device;
    event["present"] = port.present;
    if (port.hasUsb) {
        const auto orNull = [](const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); };
        event["usb"] = {{"vendor_id", port.usb.vendorId},         {"product_id", port.usb.productId},
                        {"serial", orNull(port.usb.serial)},      {"product", orNull(port.usb.product)},
                        {"manufacturer", orNull(port.usb.manufacturer)}, {"by_id", orNull(port.usb.byId)}};
        event["usb_note"] = nullptr;
    } else {
        event["usb"] = nullptr;
        event["usb_note"] = port.usbNote;
    }
}

std::string textOf(const Json& event, const char* key, const std::string& fallback) {
    if (!event.is_object()) return fallback;
    const auto found = event.find(key);
    if (found == event.end() || !found->is_string()) return fallback;
    return found->get<std::string>();
}

int numberOf(const Json& event, const char* key, int fallback) {
    if (!event.is_object()) return fallback;
    const auto found = event.find(key);
    if (found == event.end() || !found->is_number_integer()) return fallback;
    return found->get<int>();
}

std::string versionText(int version, int revision, int subRevision) {
    return std::to_string(version) + "." + std::to_string(revision) + "." + std::to_string(subRevision);
}

bool versionNumbers(const std::string& text, int& version, int& revision, int& subRevision) {
    char tail = 0;
    return sscanf(text.c_str(), "%d.%d.%d%c", &version, &revision, &subRevision, &tail) == 3;
}

}  // namespace fleet
