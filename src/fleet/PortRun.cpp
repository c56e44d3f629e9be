/*
 * Runs one port's search, identification and upgrade through the engine's global state, and turns
 * each step into an event. Each event is applied to the run's UnitState and then passed on to the
 * WorkerReport. The engine reports stages, percentages and adapter removal through a sink of
 * static callbacks that carry this run as their context. run goes in order: the port found, the
 * shared buffers, the search with CTS flow control off, identification, the uploads of
 * kUploadSteps, and a final version check. Every ending goes through end or endWell, which give
 * the port back before the final error and result events; summarize adds the summary.
 */
#include "PortRun.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "ComPortAPI.h"
#include "EventLines.h"
#include "ExitStatus.h"
#include "KestraneFwUpgrade.h"
#include "Platform.h"
#include "PortDiagnosis.h"
#include "SerialDevice.h"
#include "firmware/BinImage.h"

namespace fleet {

namespace {

// transfersWhenBegun is compared with the engine's transfer counter to tell whether this stage's
// image ever started moving.
struct UploadStep {
    int engineStage;
    Stage stage;
    const char* failureCode;
    const char* image;
    int transfersWhenBegun;  // gImageTransfersBegun once this stage's transfer has begun
};

// The uploads and the reboot, as updateFirmware runs them after the identification.
const UploadStep kUploadSteps[] = {
    {UPGRADE_STAGE_PROGRAMMABLE_LOGIC, Stage::Fpga, code::kFpgaFailed, "FPGA image", 1},
    {UPGRADE_STAGE_FIRMWARE, Stage::Firmware, code::kFirmwareFailed, "firmware image", 2},
    {UPGRADE_STAGE_REBOOT, Stage::Rebooting, code::kFirmwareFailed, "reboot", 3},
};

// A stage's progress is reported at its first percentage, then every few percent, and at 100.
const int kProgressStep = 5;

// An engine stage this table does not know becomes Stage::None, which progress ignores.
Stage stageOfEngine(int engineStage) {
    switch (engineStage) {
    case UPGRADE_STAGE_IDENTIFY: return Stage::Identifying;
    case UPGRADE_STAGE_PROGRAMMABLE_LOGIC: return Stage::Fpga;
    case UPGRADE_STAGE_FIRMWARE: return Stage::Firmware;
    case UPGRADE_STAGE_REBOOT: return Stage::Rebooting;
    default: return Stage::None;
    }
}

// Why an upload stage failed: before its transfer (the image text, or no "Ready"), or in it.
std::string uploadFailure(const UploadStep& step) {
    const std::string image = step.image;
    // For the firmware step, a counter of 1 means only the FPGA transfer began, so the firmware
    // image was not sent; a counter of 2 or more means its transfer began and then failed.
    if (gImageTransfersBegun >= step.transfersWhenBegun)
        return "the " + image + " transfer failed: the line failed, or the unit did not answer \"SUCCESS\"";
    return "the " + image + " was not sent: the unit did not answer \"Ready\" to its announcement";
}

// Joins the rates the way a sentence does. {115200, 9600, 57600} gives "115200, 9600 or 57600
// baud", and a single rate gives "115200 baud".
std::string ratesText(const int* rates, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += i + 1 == count ? " or " : ", ";
        text += std::to_string(rates[i]);
    }
    return text + " baud";
}

// The FPGA configuration this tool carries, as its image's name gives it
// ("T284619_TX_XC7A35_1_06.mcs": model XC7A35, version 1.06, which a unit reports as 1.6).
bool carriedFpga(std::string& model, int& version, int& revision) {
    // The model, version and revision are the last three underscore-separated fields before the
    // extension. For example, "x_M1_2_07.bin" gives "M1", 2 and 7, since atoi drops the leading
    // zero.
    const std::string name = AUTOGEN_FILES[IMAGE_INDEX_TX_FPGA].filePath;
    const size_t dot = name.rfind('.');
    const size_t last = name.rfind('_', dot);
    // The tests against 0 keep rfind from being given position -1, which would search the whole
    // name again.
    const size_t first = last == std::string::npos || last == 0 ? std::string::npos : name.rfind('_', last - 1);
    const size_t modelStart = first == std::string::npos || first == 0 ? std::string::npos : name.rfind('_', first - 1);
    if (dot == std::string::npos || modelStart == std::string::npos) return false;
    model = name.substr(modelStart + 1, first - modelStart - 1);
    version = atoi(name.substr(first + 1, last - first - 1).c_str());
    revision = atoi(name.substr(last + 1, dot - last - 1).c_str());
    return true;
}

// The optional fields start empty; searchFailed fills some of them in for particular open
// failures.
Problem problemOf(const char* code, const std::string& message) {
    return Problem{code, message, std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace

// The unit has an empty PortInfo until run or endWithout assigns the real port.
PortRun::PortRun(const PortRunSettings& settings, WorkerReport& report)
    : settings_(settings), report_(report), unit_(PortInfo(), settings.listing ? RunMode::List : RunMode::Port) {}

// The engine's reports, as the run turns them into events.
void PortRun::onEngineStage(void* context, int engineStage) {
    // context is the PortRun placed in the sink by run.
    static_cast<PortRun*>(context)->beginStage(stageOfEngine(engineStage));
}

void PortRun::onEngineProgress(void* context, int percent) { static_cast<PortRun*>(context)->progress(percent); }

// The removal is only flagged here; run checks it after the engine stage returns, and
// adapterRemoved ends the run.
void PortRun::onEnginePortRemoved(void* context, int) { static_cast<PortRun*>(context)->portRemoved_ = true; }

// An event that does not fit in memory is dropped: the unit's upgrade goes on, and the
// run's status says how it ended.
void PortRun::emit(const Event& event) {
    try {
        // The state is updated before the report, so the report sees the unit with this event
        // already applied.
        unit_.apply(event, runSeconds());
        report_.emit(event, unit_);
    } catch (const std::bad_alloc&) {
        eventsLost_ = true;
    }
}

void PortRun::beginStage(Stage stage) {
    // With the reset, the first percentage of the new stage is always reported.
    lastPercent_ = -1;
    emit(StageBegun{keyOf(unit_.port), stage});
}

void PortRun::progress(int percent) {
    const Stage stage = unit_.stage;
    // Only image transfers and the reboot report progress; a falling percentage is dropped.
    if (!(sendsImage(stage) || stage == Stage::Rebooting) || percent < lastPercent_) return;
    const bool first = lastPercent_ < 0;
    // For example, the reports 3, 4, 5, 9 and 100 give events for 3 (the first), 5 (it crosses
    // into a new step of five) and 100 (done); 4 and 9 stay in the same step and are dropped.
    const bool step = percent / kProgressStep > lastPercent_ / kProgressStep;
    const bool done = percent == 100 && lastPercent_ != 100;
    if (!first && !step && !done) return;
    lastPercent_ = percent;
    emit(Progress{keyOf(unit_.port), stage, percent});
}

void PortRun::start() { emit(runStarted(settings_.listing ? RunMode::List : RunMode::Port)); }

// Ends a port that never went through run: no PortFound event is emitted and no engine stage runs.
int PortRun::endWithout(const PortInfo& port, Outcome outcome, const Problem& problem, int status) {
    unit_.port = port;
    return end(outcome, Stage::None, problem, status);
}

int PortRun::run(const PortInfo& port, int openNumber) {
    unit_.port = port;
    openNumber_ = openNumber;
    emit(PortFound{unit_.port});

    // Even this early failure ends through end, so the error and result events still go out.
    if (!allocateSharedBuffers()) {
        fputs("KestraneFwUpgrade: not enough memory for the upgrade's buffers\n", stderr);
        return end(Outcome::Failed, Stage::None, problemOf(code::kOutOfMemory, "not enough memory for the upgrade's buffers"),
                   EXIT_OUT_OF_MEMORY);
    }
    const EngineReportSink sink = {&PortRun::onEngineStage, &PortRun::onEngineProgress, &PortRun::onEnginePortRemoved,
                                   this};
    Platform_SetEngineReportSink(&sink);
    // As the console run: the search with CTS flow control off, the rest with it on.
    ComPortAPI_SetHardwareFlowControl(FALSE);
    beginStage(Stage::Searching);
    // A rate given with --baud is searched alone, through a pointer to the setting.
    const int* rates = settings_.baud > 0 ? &settings_.baud : SearchBaudRates;
    const int rateCount = settings_.baud > 0 ? 1 : SEARCH_BAUD_RATE_COUNT;
    if (!detectBaudrateOnPort(openNumber_, rates, rateCount)) return searchFailed();
    emit(UnitAnswered{keyOf(unit_.port), gBaudRate});
    ComPortAPI_SetHardwareFlowControl(TRUE);

    // Reset before any engine stage, so that uploadFailure counts only this run's transfers.
    gImageTransfersBegun = 0;
    const bool identified = runUpgradeStage(UPGRADE_STAGE_IDENTIFY) ? true : false;
    // A removed adapter outranks the identification result, whatever it was.
    if (portRemoved_) return adapterRemoved();
    reportUnit();
    // A listing ends here as Listed even when the unit could not be identified; the UnitIdentified
    // event already tells what was read.
    if (settings_.listing) return endWell(Outcome::Listed, kExitOk);
    if (!identified) return identifyFailed();
    // Only a unit whose versions are known to match the carried ones is skipped; --force uploads
    // anyway.
    if (unit_.needsUpgrade == false && !settings_.force) return endWell(Outcome::AlreadyCurrent, kExitOk);

    for (const UploadStep& step : kUploadSteps) {
        // The steps run in order and the first failure or removal stops the upgrade, so a failed
        // FPGA upload never goes on to the firmware.
        const bool done = runUpgradeStage(step.engineStage) ? true : false;
        if (portRemoved_) return adapterRemoved();
        if (!done) return end(Outcome::Failed, step.stage, problemOf(step.failureCode, uploadFailure(step)), kExitFailed);
    }
    unit_.promptAfterReboot = gRebootPromptSeen ? true : false;

    // The proof: what the unit runs now, asked the way the identification asks.
    beginStage(Stage::Verifying);
    VersionReply after = {0, 0, 0, {0}, 0, 0, -1};
    const int fields = queryUnitVersion(&after);
    return finishUpgrade(fields, after);
}

// The port's adapter went away in the stage under way, which the engine ended at once (also
// the reboot wait): the unit's run ends there, with what it got, and the port is no longer
// present; the adapter's identity stays, naming the one that went.
int PortRun::adapterRemoved() {
    // The stage under way when the engine stopped is the stage the failure is reported in.
    const Stage stage = unit_.stage;
    unit_.port.present = false;
    const std::string message = "the adapter of " + unit_.port.name + " went away during " + stageLabel(stage) +
                                ": it was unplugged, or lost power";
    if (settings_.console) {
        fprintf(stderr, "KestraneFwUpgrade: %s (%s).\n", message.c_str(), unit_.port.description.c_str());
    }
    return end(Outcome::AdapterRemoved, stage, problemOf(code::kAdapterRemoved, message), kExitFailed);
}

int PortRun::searchFailed() {
    // The engine's status of the last open tells why the search failed.
    const SerialOutcome outcome = g_serialDeviceStatus.outcome;
    const std::string& name = unit_.port.name;
    // The last open went through: the port is there, no unit answered on it.
    if (outcome == SERIAL_OPENED) {
        const int* rates = settings_.baud > 0 ? &settings_.baud : SearchBaudRates;
        const std::string message =
            "no unit answered on " + name + " at " + ratesText(rates, settings_.baud > 0 ? 1 : SEARCH_BAUD_RATE_COUNT);
        if (settings_.console) {
            fprintf(stderr, "KestraneFwUpgrade: %s (%s); check the unit's power and that its cable is on this port.\n",
                    message.c_str(), unit_.port.description.c_str());
        }
        return end(Outcome::NoUnit, Stage::Searching, problemOf(code::kNoUnit, message), kExitNoUnit);
    }
    Problem problem;
    // One buffer serves the advice, the holder and the system's error text in turn.
    char text[1024] = "";
    switch (outcome) {
    case SERIAL_NO_SUCH_PORT:
    case SERIAL_NO_DEVICE:
        problem = problemOf(code::kPortMissing, name + " does not exist: no device stands behind it");
        break;
    case SERIAL_PERMISSION_DENIED:
        problem = problemOf(code::kPortDenied, name + " cannot be opened: permission denied");
        if (SerialDevice_PermissionAdvice(openNumber_, text, sizeof text)) problem.advice = text;
        break;
    case SERIAL_HELD:
        problem = problemOf(code::kPortHeld, name + " is held by another program");
        if (SerialDevice_Holder(openNumber_, text, sizeof text)) {
            problem.holder = text;
            // The holder's name goes into the message as well as into the field of its own.
            problem.message += ": " + *problem.holder;
            problem.advice = "Close " + *problem.holder + ", then run the tool again.";
        } else {
            problem.advice = "Close the program that holds the port, then run the tool again.";
        }
        break;
    case SERIAL_SAMPLE_RULE:
        if (g_serialDeviceStatus.reason[0]) {
            problem = problemOf(code::kPortUnusable, name + " cannot be used: " + g_serialDeviceStatus.reason +
                                                            ", and this build opens only simulated ports "
                                                            "(pseudo-terminals)");
        } else {
            problem = problemOf(code::kPortUnusable, name + " cannot be used: this build carries the synthetic sample "
                                                            "images and opens only simulated ports");
        }
        break;
    case SERIAL_SETTINGS_REFUSED: problem = problemOf(code::kPortUnusable, name + " refused the line settings"); break;
    default: problem = problemOf(code::kPortUnusable, name + " cannot be opened"); break;
    }
    // Cleared so that advice or holder text left in the buffer is never taken as the system's
    // error text.
    text[0] = '\0';
    SerialDevice_ErrorText(outcome, g_serialDeviceStatus.systemError, text, sizeof text);
    if (text[0]) problem.detail = std::string(g_serialDeviceStatus.device) + ": " + text;
    if (settings_.console) {
        fprintf(stderr, "KestraneFwUpgrade: %s", problem.message.c_str());
        // The message is printed without a line end, and PortDiagnosis_ExplainFailedOpen writes
        // what follows.
        PortDiagnosis_ExplainFailedOpen(openNumber_);
    }
    // Only a missing port or device counts as missing; a denied, held or refused port is reported
    // as unusable.
    const bool missing = problem.code == code::kPortMissing;
    return end(missing ? Outcome::PortMissing : Outcome::PortUnusable, Stage::Searching, problem,
               missing ? kExitPortMissing : kExitPortUnusable);
}

int PortRun::identifyFailed() {
    return end(Outcome::Unsupported, Stage::Identifying,
               problemOf(code::kUnitUnsupported, unit_.unsupported.value_or("the unit could not be identified")),
               kExitFailed);
}

void PortRun::reportUnit() {
    UnitIdentified unit;
    unit.port = keyOf(unit_.port);
    unit.baud = gBaudRate;
    const VersionReply& reply = gIdentifiedVersion;
    // How many fields of the version reply were read; each field below is filled in only when
    // enough of them were.
    const int fields = gIdentifiedVersionFields;
    if (gIdentifiedImageIndex == IMAGE_INDEX_TX_FPGA) unit.variant = "TX";
    if (gIdentifiedImageIndex == IMAGE_INDEX_RX_FPGA) unit.variant = "RX";
    if (fields >= 3) unit.firmware = versionText(reply.fw_ver, reply.fw_rev, reply.fw_sub);
    if (fields >= 4) unit.fpgaModel = std::string(reply.model);
    if (fields >= 6) unit.fpgaVersion = fpgaVersionText(reply.fpga_ver, reply.fpga_rev);
    if (fields >= 7) unit.fpgaDevice = reply.fpga_type;
    unit.supported = gIdentifiedImageIndex != 0 && gHexFPGA_Code != nullptr;
    // The first matching reason is kept: an unreadable reply, then the wrong FPGA device, then an
    // unknown product, then a missing FPGA configuration.
    if (fields < 7) {
        unit.unsupported = "the unit's reply to \"%fw -v\" could not be read";
    } else if (reply.fpga_type != DEVICE_XC7A35_484) {
        unit.unsupported =
            "the unit's FPGA device (code " + std::to_string(reply.fpga_type) + ") is not the supported XC7A35";
    } else if (gIdentifiedImageIndex == 0) {
        unit.unsupported = "the unit's product text is neither the TX nor the RX one";
    } else if (!unit.supported) {
        unit.unsupported = "not enough memory for the FPGA configuration";
    }
    std::string model;
    int version = 0;
    int revision = 0;
    int firmware[3] = {0, 0, 0};
    const bool carried = carriedFpga(model, version, revision) &&
                         sscanf(FIRMWARE_VERSION_TO_UPLOAD, "%d.%d.%d", &firmware[0], &firmware[1], &firmware[2]) == 3;
    // needsUpgrade is set only when the whole reply was read and the carried versions could be
    // parsed. It is true when any of the firmware's three numbers, the FPGA model, its version or
    // its revision differs.
    if (fields >= 7 && carried) {
        unit.needsUpgrade = !(reply.fw_ver == firmware[0] && reply.fw_rev == firmware[1] && reply.fw_sub == firmware[2] &&
                              model == reply.model && reply.fpga_ver == version && reply.fpga_rev == revision);
    }
    emit(unit);
}

int PortRun::finishUpgrade(int fields, const VersionReply& after) {
    if (fields >= 3) unit_.firmwareAfter = versionText(after.fw_ver, after.fw_rev, after.fw_sub);
    // Only the firmware text is compared. With fewer than three fields firmwareAfter stays unset,
    // the comparison fails, and the message below says the unit did not answer.
    if (unit_.firmwareAfter == std::string(FIRMWARE_VERSION_TO_UPLOAD)) return endWell(Outcome::Upgraded, kExitOk);
    const std::string message =
        fields >= 3 ? "the unit reports firmware " + *unit_.firmwareAfter + " after the reboot, not " FIRMWARE_VERSION_TO_UPLOAD
                    : "the unit did not answer \"%fw -v\" after the reboot";
    return end(Outcome::NotUpgraded, Stage::Verifying, problemOf(code::kNotUpgraded, message), kExitFailed);
}

// The port's run ends: the port is given back, then the unit's error and result are told.
int PortRun::end(Outcome outcome, Stage stage, const Problem& problem, int status) {
    // The port, the buffers and the sink are released before the last events, so that no engine
    // report reaches this run after its result.
    ComPortAPI_CloseCOM();
    releaseSharedBuffers();
    Platform_SetEngineReportSink(nullptr);
    unit_.exitStatus = status;
    unit_.finish(outcome, stage, problem, runSeconds());
    // errorOf comes before resultOf, so a reader meets the error before the result it explains.
    emit(errorOf(unit_));
    emit(resultOf(unit_, FIRMWARE_VERSION_TO_UPLOAD));
    return status;
}

int PortRun::endWell(Outcome outcome, int status) {
    ComPortAPI_CloseCOM();
    releaseSharedBuffers();
    Platform_SetEngineReportSink(nullptr);
    unit_.exitStatus = status;
    unit_.finish(outcome, Stage::None, Problem(), runSeconds());
    // Reset after finish, so the result of a good ending carries no problem.
    unit_.problem.reset();
    emit(resultOf(unit_, FIRMWARE_VERSION_TO_UPLOAD));
    return status;
}

void PortRun::summarize(int status) {
    const std::vector<const UnitState*> units = {&unit_};
    emit(summaryOf(settings_.listing ? RunMode::List : RunMode::Port, units, status, runSeconds()));
    // The loss is written to standard error, beside the events that did get out.
    if (eventsLost_) fputs("KestraneFwUpgrade: not enough memory for some of the run's events\n", stderr);
}

}  // namespace fleet
