/*
 * Keeps one port's record as events and the parent's own endings arrive. apply hands each event to
 * a take overload that sets fields and counts a change, and stage events add each stage's time to
 * durations. A ResultEvent, or an ending such as processEnded, stopped or needsUpgradeAfterSearch,
 * calls end; after that, done() makes apply and most endings ignore further input until
 * beginAttempt reopens the record for a retry. resultOf, errorOf, summaryOf and runStatusOf turn
 * finished states into events and statuses, and takeRunEvent decides what a port's event changes
 * and whether it is written on.
 */
#include "UnitState.h"

#include "ExitStatus.h"
#include "Verdict.h"

namespace fleet {

// Any status other than 143 and 129 reads as Ctrl-C, 130 included.
const char* stopName(int stopStatus) {
    switch (stopStatus) {
    case 143: return "SIGTERM";
    case 129: return "a hang-up (the terminal or console closed)";
    default: return "Ctrl-C";
    }
}

bool isStopStatus(int status) { return status == 130 || status == 143 || status == 129; }

// upgrading_ starts true only for --port; for other modes beginAttempt sets it.
UnitState::UnitState(PortInfo portInfo, RunMode runMode)
    : port(std::move(portInfo)), mode(runMode), upgrading_(runMode == RunMode::Port) {}

void UnitState::changed(double at) {
    lastChangeAt = at;
    ++changes;
}

void UnitState::closeStage(double at) {
    // Nothing to close before a first stage, or once closed, so a second call adds no time.
    // Example: a Firmware stage begun at 12.5 and closed at 40.0 adds 27.5 to its name's entry,
    // and a retry's Firmware stage adds to the same entry.
    if (stage == Stage::None || stageStartedAt < 0) return;
    durations[stageName(stage)] += at - stageStartedAt;
    stageStartedAt = -1;
}

void UnitState::beginStage(Stage next, double at) {
    closeStage(at);
    // Only the first stage sets the start, so a retry's stages keep the run's first start.
    if (startedAt < 0) startedAt = at;
    stage = next;
    stageStartedAt = at;
    // Reset so the previous stage's percent is not shown as this one's.
    percent = -1;
    switch (next) {
    case Stage::Searching: phase = UnitPhase::Searching; break;
    case Stage::Identifying: phase = UnitPhase::Identifying; break;
    case Stage::Fpga:
    case Stage::Firmware: phase = UnitPhase::Uploading; break;
    case Stage::Rebooting:
        phase = UnitPhase::Rebooting;
        imagesSent = true;  // the reboot begins once the unit took the firmware image
        break;
    case Stage::Verifying: phase = UnitPhase::Verifying; break;
    case Stage::None: break;
    }
}

void UnitState::end(Outcome result, double at) {
    closeStage(at);
    outcome = result;
    phase = UnitPhase::Done;
    // A unit that ends before any stage gets a duration of zero.
    if (startedAt < 0) startedAt = at;
    endedAt = at;
    changed(at);
}

void UnitState::apply(const Event& event, double at) {
    // A late event cannot reopen an ended unit; only beginAttempt clears Done.
    if (done()) return;
    std::visit(
        [&](const auto& e) {
            using Type = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Type, RunStarted> || std::is_same_v<Type, Summary>) {
                // The run's, not the port's.
            } else {
                take(e, at);
            }
        },
        event);
}

void UnitState::take(const PortFound& e, double) {
    // A port the parent already named is kept; the event only fills an empty one.
    if (port.name.empty()) port = e.port;
}

void UnitState::take(const StageBegun& e, double at) {
    beginStage(e.stage, at);
    changed(at);
}

void UnitState::take(const Progress& e, double at) {
    // Progress of a stage other than the running one is dropped; progress in a stage that sends an
    // image marks a transfer as begun.
    if (e.stage != stage) return;
    percent = e.percent;
    if (sendsImage(stage)) transferBegun = true;
    changed(at);
}

void UnitState::take(const UnitAnswered& e, double at) {
    answered = true;
    port.present = true;  // back, if its adapter had gone
    baud = e.baud;
    changed(at);
}

void UnitState::take(const UnitIdentified& e, double at) {
    identified = true;
    // A rate of 0 keeps the one that UnitAnswered gave.
    if (e.baud > 0) baud = e.baud;
    variant = e.variant;
    // The version before any upload: an upgrade's own identification may come after a
    // cut-off attempt.
    if (!firmwareBefore || !upgrading_ || attempts <= 1) firmwareBefore = e.firmware;
    fpgaModel = e.fpgaModel;
    fpgaVersion = e.fpgaVersion;
    fpgaDevice = e.fpgaDevice;
    supported = e.supported;
    unsupported = e.unsupported;
    needsUpgrade = e.needsUpgrade;
    // An upgrade's own identification changes nothing of what was found.
    if (!upgrading_ || mode == RunMode::Port) phase = UnitPhase::Found;
    changed(at);
}

void UnitState::take(const ErrorEvent& e, double at) {
    // An error records what and where but does not end the unit; its result does.
    problem = e.problem;
    endStage = e.stage;
    changed(at);
}

void UnitState::take(const ResultEvent& e, double at) {
    Outcome result = e.outcome;
    // --all: the search's list entry only says what was found; the upgrade decides.
    if (mode == RunMode::All && !upgrading_ && result == Outcome::Listed) {
        // Lets processEnded ignore the end of this search's process, since needsUpgradeAfterSearch
        // decides the unit's end.
        searchReported_ = true;
        return;
    }
    // A unit that answered the search, then not its upgrade's own search at its rate.
    if (upgrading_ && answered &&
        (result == Outcome::NoUnit || result == Outcome::PortMissing || result == Outcome::PortUnusable))
        result = Outcome::Unreachable;
    if (e.problem) problem = e.problem;
    if (e.firmwareAfter) firmwareAfter = e.firmwareAfter;
    if (e.promptAfterReboot) promptAfterReboot = e.promptAfterReboot;
    if (e.uploaded == Uploaded::All) imagesSent = true;
    if (e.uploaded == Uploaded::Part) transferBegun = true;
    exitStatus = e.exitStatus;
    // The worker saw the port's device go; the record says so, as --port's own result does.
    if (result == Outcome::AdapterRemoved) port.present = false;
    // A failing outcome needs an end stage: the event's own, else one an earlier error gave, else
    // the running stage.
    if (!entryOf(result).ok) {
        if (e.stage != Stage::None) endStage = e.stage;
        else if (endStage == Stage::None) endStage = stage;
    }
    end(result, at);
}

void UnitState::processEnded(bool listing, int status, int stop, const std::string& lastWords, double at) {
    // A listing process whose search already reported leaves its ending to
    // needsUpgradeAfterSearch.
    if (done() || (listing && searchReported_)) return;
    if (!stop && isStopStatus(status)) stop = status;  // the stop reached it before us
    exitStatus = status;
    if (stop) {
        stopped(stop, stopName(stop), at);
        return;
    }
    std::optional<std::string> detail;
    if (!lastWords.empty()) detail = lastWords;
    // A search process without a result makes the port unusable rather than a failed unit.
    if (listing) {
        problem = Problem{code::kWorkerFailed,
                          "the search of " + port.name + " ended without a result (exit status " +
                              std::to_string(status) + ")",
                          detail, std::nullopt, std::nullopt};
        end(Outcome::PortUnusable, at);
        return;
    }
    // A process that ended well but whose result line was lost says it by its status.
    if (status == 0) {
        end(imagesSent ? Outcome::Upgraded : Outcome::AlreadyCurrent, at);
        return;
    }
    problem = Problem{code::kWorkerFailed,
                      "the process for " + port.name + " ended without a result (exit status " +
                          std::to_string(status) + ")",
                      detail, std::nullopt, std::nullopt};
    endStage = stage;
    end(Outcome::Failed, at);
}

void UnitState::stopped(int stop, const std::string& by, double at) {
    if (done()) return;
    stopStatus = stop;
    endStage = stage;
    // Example: 143 during a running stage gives "stopped by SIGTERM during " followed by that
    // stage's label.
    const std::string where = stage == Stage::None ? " before it began" : std::string(" during ") + stageLabel(stage);
    problem = Problem{code::kStopped, "stopped by " + by + where, std::nullopt, std::nullopt, std::nullopt};
    // A port of --all whose search was cut before a unit answered has no unit to report.
    end(mode == RunMode::All && !answered ? Outcome::None : Outcome::Stopped, at);
}

bool UnitState::needsUpgradeAfterSearch(bool force, double at) {
    // A unit that never answered stays as it is and false is returned; the caller ends it.
    if (done() || !answered) return false;
    if (identified && supported) {
        // Only an explicit false skips the upgrade: an unknown needsUpgrade (nullopt) upgrades.
        if (needsUpgrade == false && !force) {
            end(Outcome::AlreadyCurrent, at);
            return false;
        }
        return true;
    }
    // Unidentified or unsupported units end at Identifying, with the unit's own reason or the
    // fixed text.
    endStage = Stage::Identifying;
    problem = Problem{code::kUnitUnsupported,
                      unsupported.value_or("the unit's reply to \"%fw -v\" could not be read"), std::nullopt,
                      std::nullopt, std::nullopt};
    end(Outcome::Unsupported, at);
    return false;
}

void UnitState::stoppedBeforeUpgrade(int stop, double at) {
    stopStatus = stop;
    endStage = Stage::None;
    problem = Problem{code::kStopped, std::string("stopped by ") + stopName(stop) + " before its upgrade began",
                      std::nullopt, std::nullopt, std::nullopt};
    end(Outcome::Stopped, at);
}

void UnitState::notStarted(const Problem& why, double at) {
    problem = why;
    endStage = Stage::None;
    end(Outcome::Failed, at);
}

void UnitState::searchNotStarted(const Problem& why, double at) {
    problem = why;
    endStage = Stage::Searching;
    end(Outcome::PortUnusable, at);
}

bool UnitState::retryable(int attemptsAllowed) const {
    // No retry before an end, after a stop, or once attempts reach the allowance. Example: with 3
    // allowed and attempts 3, false.
    if (!done() || stopStatus || attempts >= attemptsAllowed) return false;
    // A failure is retried only when it ended in a stage that sends an image.
    if (outcome == Outcome::Failed) return sendsImage(endStage);
    // Gone after an attempt was cut off: an adapter plugged in again takes a moment.
    return outcome == Outcome::Unreachable && attempts > 1;
}

void UnitState::beginAttempt(double at) {
    // Clears only what the last attempt ended with; identification, rate, firmwareBefore,
    // startedAt and durations stay, so a result spans every attempt.
    ++attempts;
    upgrading_ = true;
    stopStatus = 0;
    phase = UnitPhase::Found;
    outcome = Outcome::None;
    endStage = Stage::None;
    problem.reset();
    exitStatus.reset();
    transferBegun = false;
    imagesSent = false;
    promptAfterReboot.reset();
    firmwareAfter.reset();
    percent = -1;
    endedAt = -1;
    changed(at);
}

void UnitState::finish(Outcome result, Stage where, const Problem& why, double at) {
    problem = why;
    endStage = where;
    end(result, at);
}

Uploaded UnitState::uploaded() const {
    // Unknown for a listing or a unit that never answered: nothing could have been sent.
    if (mode == RunMode::List || !answered) return Uploaded::Unknown;
    if (imagesSent) return Uploaded::All;
    return transferBegun ? Uploaded::Part : Uploaded::Nothing;
}

ResultEvent resultOf(const UnitState& unit, const std::string& firmwareCarried, const NextSteps& steps) {
    ResultEvent result;
    result.port = unit.port;
    // A rate is given only for a unit that answered.
    if (unit.answered) result.baud = unit.baud;
    result.variant = unit.variant;
    result.firmwareBefore = unit.firmwareBefore;
    // A model M with version V gives "M V"; without a version, "M".
    if (unit.fpgaModel) result.fpga = *unit.fpgaModel + (unit.fpgaVersion ? " " + *unit.fpgaVersion : "");
    result.firmwareAfter = unit.firmwareAfter;
    result.firmwareCarried = firmwareCarried;
    result.outcome = unit.outcome;
    result.stage = unit.endStage;
    result.uploaded = unit.uploaded();
    result.promptAfterReboot = unit.promptAfterReboot;
    result.needsUpgrade = unit.needsUpgrade;
    // A duration only when both ends are known and in order.
    if (unit.startedAt >= 0 && unit.endedAt >= unit.startedAt) result.durationS = unit.endedAt - unit.startedAt;
    result.durations = unit.durations;
    result.exitStatus = unit.exitStatus;
    result.problem = unit.problem;
    result.attempts = unit.attempts;
    result.verdict = verdictOf(unit, firmwareCarried);
    const std::string advice = adviceOf(unit, firmwareCarried, steps);
    if (!advice.empty()) result.advice = advice;
    return result;
}

ErrorEvent errorOf(const UnitState& unit) {
    ErrorEvent error;
    error.port = keyOf(unit.port);
    error.stage = unit.endStage;
    if (unit.problem) error.problem = *unit.problem;
    return error;
}

}  // namespace fleet

namespace fleet {

Summary summaryOf(RunMode mode, const std::vector<const UnitState*>& units, int exitStatus, double durationS) {
    Summary summary;
    summary.mode = mode;
    for (const UnitState* unit : units) {
        ++summary.ports;
        // Unusable ports are counted over every port; the other counts only over units that
        // answered.
        summary.unusable += unit->outcome == Outcome::PortUnusable || unit->outcome == Outcome::PortMissing;
        if (!unit->answered) continue;
        ++summary.units;
        summary.upgraded += unit->outcome == Outcome::Upgraded;
        summary.alreadyCurrent += unit->outcome == Outcome::AlreadyCurrent;
        summary.stopped += unit->outcome == Outcome::Stopped;
        // A listing counts no failures, and stopped units are counted apart from failed ones.
        if (mode != RunMode::List) summary.failed += !unit->ok() && unit->outcome != Outcome::Stopped;
    }
    summary.exitStatus = exitStatus;
    summary.durationS = durationS;
    return summary;
}

}  // namespace fleet

namespace fleet {

namespace {

bool passesOn(RunMode mode, const Event& event, bool listing) {
    // The run over many ports makes its own first and last events, its ports and each result, so
    // the port's own are never written on.
    if (std::holds_alternative<RunStarted>(event) || std::holds_alternative<Summary>(event) ||
        std::holds_alternative<PortFound>(event) || std::holds_alternative<ResultEvent>(event))
        return false;
    if (mode == RunMode::List) return true;
    if (listing) {
        // In --all's search, a port with no unit stays silent; other errors and found units are
        // written on.
        if (const ErrorEvent* error = std::get_if<ErrorEvent>(&event)) return error->problem.code != code::kNoUnit;
        return std::holds_alternative<UnitAnswered>(event) || std::holds_alternative<UnitIdentified>(event);
    }
    // An upgrade writes on its course: stages, progress and errors.
    return std::holds_alternative<StageBegun>(event) || std::holds_alternative<Progress>(event) ||
           std::holds_alternative<ErrorEvent>(event);
}

}  // namespace

bool takeRunEvent(UnitState& unit, const Event& event, bool listing, double at) {
    const StageBegun* stage = std::get_if<StageBegun>(&event);
    // An upgrade's own Searching stage is not applied, so the unit keeps what its search found; it
    // is still passed on.
    const bool ownSearch = stage && stage->stage == Stage::Searching && !listing;
    if (!ownSearch) unit.apply(event, at);
    return passesOn(unit.mode, event, listing);
}

int runStatusOf(const std::vector<const UnitState*>& units) {
    int answered = 0;
    bool unitFailed = false;
    bool portUnusable = false;
    for (const UnitState* unit : units) {
        portUnusable = portUnusable || unit->outcome == Outcome::PortUnusable || unit->outcome == Outcome::PortMissing;
        if (!unit->answered) continue;
        ++answered;
        unitFailed = unitFailed || !unit->ok();
    }
    // Failure outranks an unusable port, which outranks no unit. Example: one unit upgraded and
    // one port unusable gives kExitPortUnusable.
    if (unitFailed) return kExitFailed;
    if (portUnusable) return kExitPortUnusable;
    return answered == 0 ? kExitNoUnit : kExitOk;
}

}  // namespace fleet
