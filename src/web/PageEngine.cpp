// One engine instance of the web page: the run on one granted port, as `--list --port P`
// and `--port P --baud B` run it, with the same console texts. The page follows the run
// through its events (the --json schema's names and fields), never through the console
// text, which it only shows.
//
// Each instance runs once: the page starts a fresh one for every run, as the tool starts
// a process, so that no global of the system's modules carries over from one run to the
// next.
//
// Pending: the modes for several units are getting a typed core (their events, each with
// its one JSON conversion, and a state machine per unit) that is free of processes and
// system calls. Once it is there, this run takes its events and results from it, and the
// page its JSON Lines, the rule for a unit already at the version and the retry; until
// then the run writes the events of --json's schema and --port's console texts itself.
#include <emscripten.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "ComPortAPI.h"
#include "KestraneFwUpgrade.h"
#include "Platform.h"
#include "SerialDevice.h"
#include "firmware/BinImage.h"

using Json = nlohmann::json;

EM_JS(void, webEvent, (const char* json), { Module.kestraneHost.event(JSON.parse(UTF8ToString(json))); });

namespace {

enum class Stage { None, Searching, Identifying, Fpga, Firmware, Rebooting, Verifying };

const char* stageName(Stage stage) {
    switch (stage) {
    case Stage::Searching: return "searching";
    case Stage::Identifying: return "identifying";
    case Stage::Fpga: return "fpga";
    case Stage::Firmware: return "firmware";
    case Stage::Rebooting: return "rebooting";
    case Stage::Verifying: return "verifying";
    default: return "none";
    }
}

struct UploadStep {
    Stage stage;
    int upgradeStage;
    const char* failureCode;
    const char* image;
    int transfersWhenBegun;  // gImageTransfersBegun once this stage's transfer has begun
};

const UploadStep kUploadSteps[] = {
    {Stage::Fpga, UPGRADE_STAGE_PROGRAMMABLE_LOGIC, "fpga_failed", "FPGA image", 1},
    {Stage::Firmware, UPGRADE_STAGE_FIRMWARE, "firmware_failed", "firmware image", 2},
    {Stage::Rebooting, UPGRADE_STAGE_REBOOT, "firmware_failed", "reboot", 3},
};

std::string versionText(int version, int revision, int subRevision) {
    return std::to_string(version) + "." + std::to_string(revision) + "." + std::to_string(subRevision);
}

std::string ratesText(const int* rates, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += i + 1 == count ? " or " : ", ";
        text += std::to_string(rates[i]);
    }
    return text + " baud";
}

class PortRun {
public:
    PortRun(int port, int baud, bool listing) : port_(port), baud_(baud), listing_(listing) {}
    int run();

private:
    void emit(Json event) {
        event["port"] = port_;
        const std::string text = event.dump(-1, ' ', false, Json::error_handler_t::replace);
        webEvent(text.c_str());
    }
    void beginStage(Stage stage) {
        stage_ = stage;
        emit({{"event", "stage"}, {"stage", stageName(stage)}});
    }
    int searchFailed();
    int identifyFailed();
    int finish(int fields, const VersionReply& after);
    int fail(const char* code, const std::string& message, const char* result, int status);
    Json result(const char* name, int status, const Json& error);
    void reportUnit(bool supported);

    const int port_;
    const int baud_;
    const bool listing_;
    Stage stage_ = Stage::None;
    bool answered_ = false;
    bool rebootDone_ = false;
    std::string firmwareAfter_;
    const std::string name_ = "COM" + std::to_string(port_);
};

int gLastPercent = -1;

// The run names its stages itself; a stage's progress starts afresh.
void onStageBegun(void*, int) { gLastPercent = -1; }

// Progress goes to the page at each new percentage; the card shows every one.
void onProgress(void*, int percent) {
    if (percent == gLastPercent) return;
    gLastPercent = percent;
    const std::string text = "{\"event\":\"progress\",\"percent\":" + std::to_string(percent) + "}";
    webEvent(text.c_str());
}

// A port lost in a stage fails that stage, which the run reports as it reports every failure.
const EngineReportSink kSink = {onStageBegun, onProgress, nullptr, nullptr};

int PortRun::run() {
    if (!listing_) printf("\n\rYou are about to upload the firmware version %s", FIRMWARE_VERSION_TO_UPLOAD);
    if (!allocateSharedBuffers()) {
        fputs("KestraneFwUpgrade: not enough memory for the upgrade's buffers\n", stderr);
        return fail("out_of_memory", "not enough memory for the upgrade's buffers", "failed", EXIT_OUT_OF_MEMORY);
    }
    ComPortAPI_SetHardwareFlowControl(FALSE);
    beginStage(Stage::Searching);
    printf("%sSearching COM%d .................................. ", listing_ ? "" : "\n\r\n\r", port_);
    const int* rates = baud_ > 0 ? &baud_ : SearchBaudRates;
    const int rateCount = baud_ > 0 ? 1 : SEARCH_BAUD_RATE_COUNT;
    if (!detectBaudrateOnPort(port_, rates, rateCount)) return searchFailed();
    answered_ = true;
    fputs("OK\r\n", stdout);
    printf("COM PORT Number : %d", port_);
    printf("\r\nBaud rate       : %d \r\n\r\n", gBaudRate);
    emit({{"event", "unit_answered"}, {"baud", gBaudRate}});
    ComPortAPI_SetHardwareFlowControl(TRUE);

    gImageTransfersBegun = 0;
    beginStage(Stage::Identifying);
    const bool identified = runUpgradeStage(UPGRADE_STAGE_IDENTIFY) ? true : false;
    reportUnit(identified);
    if (listing_) {
        ComPortAPI_CloseCOM();
        releaseSharedBuffers();
        const Json listed = result("listed", 0, nullptr);
        printf("\r\nCOM%d: %s unit at %d baud, firmware %s\r\n", port_,
               listed["variant"].is_string() ? listed["variant"].get<std::string>().c_str() : "an unknown", gBaudRate,
               listed["firmware_before"].is_string() ? listed["firmware_before"].get<std::string>().c_str() : "unknown");
        emit(listed);
        return 0;
    }
    if (!identified) return identifyFailed();

    for (const UploadStep& step : kUploadSteps) {
        beginStage(step.stage);
        if (!runUpgradeStage(step.upgradeStage)) {
            const std::string image = step.image;
            const std::string message =
                gImageTransfersBegun >= step.transfersWhenBegun
                    ? "the " + image + " transfer failed: the line failed, or the unit did not answer \"SUCCESS\""
                    : "the " + image + " was not sent: the unit did not answer \"Ready\" to its announcement";
            return fail(step.failureCode, message, "failed", 1);
        }
    }
    rebootDone_ = true;

    // The proof: what the unit runs now, asked the way the identification asks.
    beginStage(Stage::Verifying);
    VersionReply after = {0, 0, 0, {0}, 0, 0, -1};
    const int fields = queryUnitVersion(&after);
    return finish(fields, after);
}

int PortRun::searchFailed() {
    fputs("FAILED\r\n", stdout);
    const SerialOutcome outcome = g_serialDeviceStatus.outcome;
    if (outcome == SERIAL_OPENED) {
        const int* rates = baud_ > 0 ? &baud_ : SearchBaudRates;
        const std::string message =
            "no unit answered on " + name_ + " at " + ratesText(rates, baud_ > 0 ? 1 : SEARCH_BAUD_RATE_COUNT);
        return fail("no_unit", message, "no_unit", 3);
    }
    std::string message;
    const char* code = "port_unusable";
    switch (outcome) {
    case SERIAL_NO_SUCH_PORT:
    case SERIAL_NO_DEVICE:
        message = name_ + " does not exist: no device stands behind it";
        code = "port_missing";
        break;
    case SERIAL_PERMISSION_DENIED:
        message = name_ + " cannot be opened: permission denied";
        code = "port_denied";
        break;
    case SERIAL_HELD:
        message = name_ + " is held by another program";
        code = "port_held";
        break;
    case SERIAL_SAMPLE_RULE:
        message = name_ + " cannot be used: this page carries the synthetic sample images and opens only simulated units";
        break;
    case SERIAL_SETTINGS_REFUSED: message = name_ + " refused the line settings"; break;
    default: message = name_ + " cannot be opened"; break;
    }
    char reason[512];
    SerialDevice_ErrorText(outcome, g_serialDeviceStatus.systemError, reason, sizeof reason);
    if (reason[0] != '\0') message += std::string(" (") + reason + ")";
    const bool missing = std::string(code) == "port_missing";
    return fail(code, message, missing ? "port_missing" : "port_unusable", missing ? 4 : 5);
}

int PortRun::identifyFailed() {
    std::string message;
    if (gIdentifiedVersionFields < 7) {
        message = "the unit's reply to \"%fw -v\" could not be read";
    } else if (gIdentifiedVersion.fpga_type != DEVICE_XC7A35_484) {
        message = "the unit's FPGA device (code " + std::to_string(gIdentifiedVersion.fpga_type) +
                  ") is not the supported XC7A35";
    } else if (gIdentifiedImageIndex == 0) {
        message = "the unit's product text is neither the TX nor the RX one";
    } else {
        message = "not enough memory for the FPGA configuration";
    }
    return fail("unit_unsupported", message, "failed", 1);
}

void PortRun::reportUnit(bool supported) {
    const VersionReply& reply = gIdentifiedVersion;
    const int fields = gIdentifiedVersionFields;
    Json unit = {{"event", "unit_identified"}, {"baud", gBaudRate}};
    unit["variant"] = gIdentifiedImageIndex == IMAGE_INDEX_TX_FPGA   ? Json("TX")
                      : gIdentifiedImageIndex == IMAGE_INDEX_RX_FPGA ? Json("RX")
                                                                     : Json(nullptr);
    unit["firmware"] = fields >= 3 ? Json(versionText(reply.fw_ver, reply.fw_rev, reply.fw_sub)) : Json(nullptr);
    unit["fpga_model"] = fields >= 4 ? Json(reply.model) : Json(nullptr);
    unit["fpga_version"] =
        fields >= 6 ? Json(std::to_string(reply.fpga_ver) + "." + std::to_string(reply.fpga_rev)) : Json(nullptr);
    unit["fpga_device"] = fields >= 7 ? Json(reply.fpga_type) : Json(nullptr);
    unit["supported"] = supported;
    emit(unit);
}

int PortRun::finish(int fields, const VersionReply& after) {
    ComPortAPI_CloseCOM();
    releaseSharedBuffers();
    if (fields >= 3) firmwareAfter_ = versionText(after.fw_ver, after.fw_rev, after.fw_sub);
    const bool upgraded = fields >= 3 && firmwareAfter_ == FIRMWARE_VERSION_TO_UPLOAD;
    printf("\r\nFirmware version after reboot ..........  %s\r\n",
           firmwareAfter_.empty() ? "no answer" : firmwareAfter_.c_str());
    if (upgraded) {
        printf("\r\nUpgraded: the unit now runs firmware %s.\r\n", firmwareAfter_.c_str());
        emit(result("upgraded", 0, nullptr));
        return 0;
    }
    const std::string message =
        fields >= 3 ? "the unit reports firmware " + firmwareAfter_ + " after the reboot, not " FIRMWARE_VERSION_TO_UPLOAD
                    : "the unit did not answer \"%fw -v\" after the reboot";
    printf("\r\nERROR: Not upgraded: %s.\r\n", message.c_str());
    const Json error = {{"code", "not_upgraded"}, {"message", message}};
    emit({{"event", "error"}, {"stage", "verifying"}, {"code", "not_upgraded"}, {"message", message}});
    emit(result("not_upgraded", 1, error));
    return 1;
}

int PortRun::fail(const char* code, const std::string& message, const char* resultName, int status) {
    ComPortAPI_CloseCOM();
    releaseSharedBuffers();
    if (stage_ != Stage::Searching && !listing_) fputs("\n\rERROR: The update was not successful.\r\n", stdout);
    const Json stage = stage_ == Stage::None ? Json(nullptr) : Json(stageName(stage_));
    emit({{"event", "error"}, {"stage", stage}, {"code", code}, {"message", message}});
    emit(result(resultName, status, Json{{"code", code}, {"message", message}}));
    return status;
}

Json PortRun::result(const char* name, int status, const Json& error) {
    Json e = {{"event", "result"}, {"result", name}, {"ok", status == 0}, {"exit_status", status}, {"error", error}};
    e["baud"] = answered_ ? Json(gBaudRate) : Json(nullptr);
    const bool knowsUnit = answered_ && gIdentifiedVersionFields >= 3;
    e["variant"] = answered_ && gIdentifiedImageIndex == IMAGE_INDEX_TX_FPGA   ? Json("TX")
                   : answered_ && gIdentifiedImageIndex == IMAGE_INDEX_RX_FPGA ? Json("RX")
                                                                               : Json(nullptr);
    e["firmware_before"] =
        knowsUnit ? Json(versionText(gIdentifiedVersion.fw_ver, gIdentifiedVersion.fw_rev, gIdentifiedVersion.fw_sub))
                  : Json(nullptr);
    e["firmware_after"] = firmwareAfter_.empty() ? Json(nullptr) : Json(firmwareAfter_);
    e["firmware_carried"] = FIRMWARE_VERSION_TO_UPLOAD;
    e["stage"] = status == 0 || stage_ == Stage::None ? Json(nullptr) : Json(stageName(stage_));
    if (listing_ || !answered_) {
        e["uploaded"] = nullptr;
        e["prompt_after_reboot"] = nullptr;
    } else {
        e["uploaded"] = rebootDone_ ? "all" : gImageTransfersBegun > 0 ? "part" : "nothing";
        e["prompt_after_reboot"] = rebootDone_ ? Json(gRebootPromptSeen ? true : false) : Json(nullptr);
    }
    return e;
}

int runOnce(int port, int baud, bool listing) {
    static bool ran = false;
    if (ran) return 2;  // one run per instance: the globals of the last one are still set
    ran = true;
    Platform_InitConsole();
    Platform_SetEngineReportSink(&kSink);
    PortRun run(port, baud, listing);
    const int status = run.run();
    fflush(stdout);
    fflush(stderr);
    return status;
}

}  // namespace

extern "C" {

// --list --port P [--baud B]: the search and the identification, nothing uploaded.
EMSCRIPTEN_KEEPALIVE int kestrane_list(int port, int baud) { return runOnce(port, baud, true); }

// --port P [--baud B]: the whole upgrade.
EMSCRIPTEN_KEEPALIVE int kestrane_upgrade(int port, int baud) { return runOnce(port, baud, false); }

// What the page says the build carries: {"firmware": "1.0.6", "sample": true, ...}.
EMSCRIPTEN_KEEPALIVE const char* kestrane_build() {
    static std::string text;
    Json build = {{"firmware", FIRMWARE_VERSION_TO_UPLOAD},
                  {"sample", AUTOGEN_IS_SAMPLE_SET ? true : false},
                  {"time_divisor", Platform_TimeDivisor()}};
    text = build.dump();
    return text.c_str();
}
}
