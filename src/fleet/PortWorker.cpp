#include "PortWorker.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "ComPortAPI.h"
#include "Events.h"
#include "KestraneFwUpgrade.h"
#include "Platform.h"
#include "PortDiagnosis.h"
#include "SerialDevice.h"
#include "SystemPorts.h"
#include "SystemProcess.h"
#include "WorkerReport.h"
#include "firmware/BinImage.h"

namespace fleet {

namespace {

struct StageStep {
    Stage stage;
    int upgradeStage;
    const char* failureCode;
    const char* image;
    int transfersWhenBegun;  // gImageTransfersBegun once this stage's transfer has begun
};

// The uploads and the reboot, as updateFirmware runs them after the identification.
const StageStep kUploadSteps[] = {
    {Stage::Fpga, UPGRADE_STAGE_PROGRAMMABLE_LOGIC, code::kFpgaFailed, "FPGA image", 1},
    {Stage::Firmware, UPGRADE_STAGE_FIRMWARE, code::kFirmwareFailed, "firmware image", 2},
    {Stage::Rebooting, UPGRADE_STAGE_REBOOT, code::kFirmwareFailed, "reboot", 3},
};

// Why an upload stage failed: before its transfer (the image text, or no "Ready"), or in it.
std::string uploadFailure(const StageStep& step) {
    const std::string image = step.image;
    if (gImageTransfersBegun >= step.transfersWhenBegun)
        return "the " + image + " transfer failed: the line failed, or the unit did not answer \"SUCCESS\"";
    return "the " + image + " was not sent: the unit did not answer \"Ready\" to its announcement";
}

const char* codeOfOutcome(SerialOutcome outcome) {
    switch (outcome) {
    case SERIAL_NO_SUCH_PORT:
    case SERIAL_NO_DEVICE: return code::kPortMissing;
    case SERIAL_PERMISSION_DENIED: return code::kPortDenied;
    case SERIAL_HELD: return code::kPortHeld;
    default: return code::kPortUnusable;
    }
}

std::string messageOfOutcome(SerialOutcome outcome, const std::string& name) {
    switch (outcome) {
    case SERIAL_NO_SUCH_PORT:
    case SERIAL_NO_DEVICE: return name + " does not exist: no device stands behind it";
    case SERIAL_PERMISSION_DENIED: return name + " cannot be opened: permission denied";
    case SERIAL_HELD: return name + " is held by another program";
    case SERIAL_SAMPLE_RULE:
        if (g_serialDeviceStatus.reason[0])
            return name + " cannot be used: " + g_serialDeviceStatus.reason +
                   ", and this build opens only simulated ports (pseudo-terminals)";
        return name + " cannot be used: this build carries the synthetic sample images and opens only simulated ports";
    case SERIAL_SETTINGS_REFUSED: return name + " refused the line settings";
    default: return name + " cannot be opened";
    }
}

std::string ratesText(const int* rates, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += i + 1 == count ? " or " : ", ";
        text += std::to_string(rates[i]);
    }
    return text + " baud";
}

double secondsSince(int64_t startUs) {
    const int64_t us = Platform_MonotonicUs() - startUs;
    return static_cast<double>(us / 1000) / 1000;
}

// The engine reports to the worker while it runs a unit's stages, and to nobody after.
class ReportsTo {
public:
    explicit ReportsTo(const EngineReportSink& sink) { Platform_SetEngineReportSink(&sink); }
    ~ReportsTo() { Platform_SetEngineReportSink(nullptr); }
    ReportsTo(const ReportsTo&) = delete;
    ReportsTo& operator=(const ReportsTo&) = delete;
};

class PortWorker {
public:
    PortWorker(const Command& command, WorkerReport& report) : command_(command), report_(report) {}
    int run();
    // The last event of every run.
    void summarize(int status);

private:
    Json event(const char* name) const {
        Json e = newEvent(name);
        if (port_.number > 0) {
            e["port"] = port_.number;
        } else {
            e["port"] = nullptr;
        }
        return e;
    }
    void emit(const Json& e) { report_.emit(e); }
    void beginStage(Stage stage);
    void endStage();
    bool resolvePort(int& status);
    int searchFailed();
    int identifyFailed();
    int fail(const char* errorCode, const std::string& message, const char* result, int status);
    int adapterRemoved();
    // The engine's report of a port that went away: the unit's run ends there.
    static void onPortRemoved(void* context, int) { static_cast<PortWorker*>(context)->portRemoved_ = true; }
    void reportUnit();
    int finishUpgrade(int fields, const VersionReply& after);
    Json result(const char* result, int status, const Json& error);

    const Command& command_;
    WorkerReport& report_;
    const bool listing_ = command_.mode == Mode::List;
    PortInfo port_;
    std::string name_;
    int64_t runStartUs_ = Platform_MonotonicUs();
    Stage stage_ = Stage::None;
    int64_t stageStartUs_ = 0;
    std::map<std::string, double> durations_;
    bool unitAnswered_ = false;
    bool identified_ = false;
    bool rebootDone_ = false;
    bool portRemoved_ = false;
    std::string firmwareAfter_;
    std::string result_;
};

void PortWorker::beginStage(Stage stage) {
    stage_ = stage;
    stageStartUs_ = Platform_MonotonicUs();
    Json e = event("stage");
    e["stage"] = stageName(stage);
    emit(e);
}

void PortWorker::endStage() { durations_[stageName(stage_)] = secondsSince(stageStartUs_); }

// A device path stands for the COM number that the serial module opens.
bool PortWorker::resolvePort(int& status) {
    if (command_.portPath.empty()) {
        port_ = describePort(command_.portNumber);
        return true;
    }
    int number = 0;
    std::string why;
    bool missing = false;
    if (portNumberOfDevice(command_.portPath, number, why, missing)) {
        port_ = describePort(number);
        return true;
    }
    port_.device = command_.portPath;
    fprintf(stderr, "KestraneFwUpgrade: %s\n", why.c_str());
    status = fail(missing ? code::kPortMissing : code::kPortUnusable, why, missing ? "port_missing" : "port_unusable",
                  missing ? kExitPortMissing : kExitPortUnusable);
    return false;
}

int PortWorker::run() {
    Json started = newEvent("run_started");
    started["mode"] = listing_ ? "list" : "port";
    started["tool"] = "KestraneFwUpgrade";
    started["firmware_carried"] = FIRMWARE_VERSION_TO_UPLOAD;
    started["system"] = systemName();
    started["host"] = hostName();
    started["sample_images"] = AUTOGEN_IS_SAMPLE_SET ? true : false;
    emit(started);

    int status = kExitOk;
    if (!resolvePort(status)) return status;
    name_ = "COM" + std::to_string(port_.number);
    Json found = event("port_found");
    addPort(found, port_);
    emit(found);

    if (!allocateSharedBuffers()) {
        fputs("KestraneFwUpgrade: not enough memory for the upgrade's buffers\n", stderr);
        return fail(code::kOutOfMemory, "not enough memory for the upgrade's buffers", "failed", EXIT_OUT_OF_MEMORY);
    }
    // As the console run: the search with CTS flow control off, the rest with it on.
    ComPortAPI_SetHardwareFlowControl(FALSE);
    beginStage(Stage::Searching);
    const int* rates = command_.baud > 0 ? &command_.baud : SearchBaudRates;
    const int rateCount = command_.baud > 0 ? 1 : SEARCH_BAUD_RATE_COUNT;
    const BOOL answered = detectBaudrateOnPort(port_.number, rates, rateCount);
    endStage();
    if (!answered) return searchFailed();
    unitAnswered_ = true;
    Json answer = event("unit_answered");
    answer["baud"] = gBaudRate;
    emit(answer);
    ComPortAPI_SetHardwareFlowControl(TRUE);

    gImageTransfersBegun = 0;
    const EngineReportSink sink = {nullptr, nullptr, &PortWorker::onPortRemoved, this};
    const ReportsTo reports(sink);
    beginStage(Stage::Identifying);
    identified_ = runUpgradeStage(UPGRADE_STAGE_IDENTIFY) ? true : false;
    endStage();
    if (portRemoved_) return adapterRemoved();
    reportUnit();
    if (listing_) {
        ComPortAPI_CloseCOM();
        releaseSharedBuffers();
        emit(result("listed", kExitOk, nullptr));
        return kExitOk;
    }
    if (!identified_) return identifyFailed();

    for (const StageStep& step : kUploadSteps) {
        beginStage(step.stage);
        const BOOL done = runUpgradeStage(step.upgradeStage);
        endStage();
        if (step.stage == Stage::Rebooting) rebootDone_ = done ? true : false;
        if (portRemoved_) return adapterRemoved();
        if (!done) return fail(step.failureCode, uploadFailure(step), "failed", kExitFailed);
    }

    // The proof: what the unit runs now, asked the way the identification asks.
    beginStage(Stage::Verifying);
    VersionReply after = {0, 0, 0, {0}, 0, 0, -1};
    const int fields = queryUnitVersion(&after);
    endStage();
    return finishUpgrade(fields, after);
}

int PortWorker::searchFailed() {
    const SerialOutcome outcome = g_serialDeviceStatus.outcome;
    // The last open went through: the port is there, no unit answered on it.
    if (outcome == SERIAL_OPENED) {
        const int* rates = command_.baud > 0 ? &command_.baud : SearchBaudRates;
        const std::string message = "no unit answered on " + name_ + " at " +
                                    ratesText(rates, command_.baud > 0 ? 1 : SEARCH_BAUD_RATE_COUNT);
        fprintf(stderr, "KestraneFwUpgrade: %s (%s); check the unit's power and that its cable is on this port.\n",
                message.c_str(), port_.description.c_str());
        return fail(code::kNoUnit, message, "no_unit", kExitNoUnit);
    }
    const std::string message = messageOfOutcome(outcome, name_);
    fprintf(stderr, "KestraneFwUpgrade: %s", message.c_str());
    PortDiagnosis_ExplainFailedOpen(port_.number);
    const char* const errorCode = codeOfOutcome(outcome);
    const bool missing = errorCode == code::kPortMissing;
    return fail(errorCode, message, missing ? "port_missing" : "port_unusable",
                missing ? kExitPortMissing : kExitPortUnusable);
}

int PortWorker::identifyFailed() {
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
    return fail(code::kUnitUnsupported, message, "failed", kExitFailed);
}

void PortWorker::reportUnit() {
    Json unit = event("unit_identified");
    unit["baud"] = gBaudRate;
    const VersionReply& reply = gIdentifiedVersion;
    const int fields = gIdentifiedVersionFields;
    unit["variant"] = gIdentifiedImageIndex == IMAGE_INDEX_TX_FPGA   ? Json("TX")
                      : gIdentifiedImageIndex == IMAGE_INDEX_RX_FPGA ? Json("RX")
                                                                     : Json(nullptr);
    unit["firmware"] = fields >= 3 ? Json(versionText(reply.fw_ver, reply.fw_rev, reply.fw_sub)) : Json(nullptr);
    unit["fpga_model"] = fields >= 4 ? Json(reply.model) : Json(nullptr);
    unit["fpga_version"] =
        fields >= 6 ? Json(std::to_string(reply.fpga_ver) + "." + std::to_string(reply.fpga_rev)) : Json(nullptr);
    unit["fpga_device"] = fields >= 7 ? Json(reply.fpga_type) : Json(nullptr);
    unit["supported"] = identified_;
    emit(unit);
}

int PortWorker::finishUpgrade(int fields, const VersionReply& after) {
    ComPortAPI_CloseCOM();
    releaseSharedBuffers();
    if (fields >= 3) firmwareAfter_ = versionText(after.fw_ver, after.fw_rev, after.fw_sub);
    int version = 0;
    int revision = 0;
    int subRevision = 0;
    const bool carried = versionNumbers(FIRMWARE_VERSION_TO_UPLOAD, version, revision, subRevision);
    if (fields >= 3 && carried && after.fw_ver == version && after.fw_rev == revision && after.fw_sub == subRevision) {
        emit(result("upgraded", kExitOk, nullptr));
        return kExitOk;
    }
    const std::string message =
        fields >= 3 ? "the unit reports firmware " + firmwareAfter_ + " after the reboot, not " FIRMWARE_VERSION_TO_UPLOAD
                    : "the unit did not answer \"%fw -v\" after the reboot";
    stage_ = Stage::Verifying;
    return fail(code::kNotUpgraded, message, "not_upgraded", kExitFailed);
}

// The adapter went away in the stage the engine reported it in (the one that ended the run):
// what the unit got, and the port no longer present.
int PortWorker::adapterRemoved() {
    const char* const uploaded = rebootDone_                 ? "both images sent, new firmware not confirmed"
                                 : gImageTransfersBegun > 0 ? "upload cut off, upgrade this unit again"
                                                            : "nothing uploaded";
    const std::string message = std::string("adapter removed during ") + stageLabel(stage_) + ": " + uploaded;
    fprintf(stderr, "KestraneFwUpgrade: %s (%s): %s; its USB adapter was unplugged, or lost power.\n", name_.c_str(),
            port_.description.c_str(), message.c_str());
    port_.present = false;  // the adapter's identity stays: it names the one that went
    return fail(code::kAdapterRemoved, message, "adapter_removed", kExitFailed);
}

int PortWorker::fail(const char* errorCode, const std::string& message, const char* resultName, int status) {
    ComPortAPI_CloseCOM();
    releaseSharedBuffers();
    Json error = event("error");
    error["stage"] = stage_ == Stage::None ? Json(nullptr) : Json(stageName(stage_));
    error["code"] = errorCode;
    error["message"] = message;
    emit(error);
    emit(result(resultName, status, Json{{"code", errorCode}, {"message", message}}));
    return status;
}

void PortWorker::summarize(int status) {
    Json e = newEvent("summary");
    e["mode"] = listing_ ? "list" : "port";
    e["ports"] = port_.number > 0 ? 1 : 0;
    e["units"] = unitAnswered_ ? 1 : 0;
    e["upgraded"] = result_ == "upgraded" ? 1 : 0;
    e["failed"] = result_ == "failed" || result_ == "not_upgraded" || result_ == "adapter_removed" ? 1 : 0;
    e["stopped"] = 0;
    e["exit_status"] = status;
    e["duration_s"] = secondsSince(runStartUs_);
    emit(e);
}

Json PortWorker::result(const char* resultName, int status, const Json& error) {
    result_ = resultName;
    Json e = event("result");
    if (port_.number > 0) {
        addPort(e, port_);
    } else {
        // A device path that leads to no COM port.
        e["name"] = nullptr;
        e["device"] = port_.device;
        e["present"] = nullptr;
        e["usb"] = nullptr;
        e["usb_note"] = nullptr;
    }
    e["usb_serial"] = port_.hasUsb && !port_.usb.serial.empty() ? Json(port_.usb.serial) : Json(nullptr);
    e["baud"] = unitAnswered_ ? Json(gBaudRate) : Json(nullptr);
    const bool knowsUnit = unitAnswered_ && gIdentifiedVersionFields >= 3;
    e["variant"] = unitAnswered_ && gIdentifiedImageIndex == IMAGE_INDEX_TX_FPGA   ? Json("TX")
                   : unitAnswered_ && gIdentifiedImageIndex == IMAGE_INDEX_RX_FPGA ? Json("RX")
                                                                                   : Json(nullptr);
    e["firmware_before"] =
        knowsUnit ? Json(versionText(gIdentifiedVersion.fw_ver, gIdentifiedVersion.fw_rev, gIdentifiedVersion.fw_sub))
                  : Json(nullptr);
    e["firmware_after"] = firmwareAfter_.empty() ? Json(nullptr) : Json(firmwareAfter_);
    e["firmware_carried"] = FIRMWARE_VERSION_TO_UPLOAD;
    e["result"] = resultName;
    e["ok"] = status == kExitOk;
    e["stage"] = status == kExitOk || stage_ == Stage::None ? Json(nullptr) : Json(stageName(stage_));
    if (listing_ || !unitAnswered_) {
        e["uploaded"] = nullptr;
        e["prompt_after_reboot"] = nullptr;
    } else {
        e["uploaded"] = rebootDone_ ? "all" : gImageTransfersBegun > 0 ? "part" : "nothing";
        e["prompt_after_reboot"] = rebootDone_ ? Json(gRebootPromptSeen ? true : false) : Json(nullptr);
    }
    e["duration_s"] = secondsSince(runStartUs_);
    e["durations"] = durations_;
    e["exit_status"] = status;
    e["error"] = error;
    return e;
}

}  // namespace

int runPortWorker(const Command& command) {
    Platform_InitConsole();
    std::unique_ptr<WorkerReport> report =
        command.json ? newJsonReport() : newConsoleReport(command.mode == Mode::List);
    std::string error;
    if (!report->start(error)) {
        fprintf(stderr, "KestraneFwUpgrade: %s\n", error.c_str());
        return kExitFailed;
    }
    PortWorker worker(command, *report);
    const int status = worker.run();
    worker.summarize(status);
    report->finish();
    return status;
}

}  // namespace fleet
