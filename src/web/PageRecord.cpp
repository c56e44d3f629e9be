// The page's record of its run, kept by an engine instance that lives as long as the page:
// a state per unit fed with the events of the unit's own engine instances, as the parent
// of --all is fed with its processes' lines (takeRunEvent), and the run's JSON Lines, made
// by the typed core as --all --json makes them. The page's cards show what it says (each
// unit's stage, verdict and next step), and its download is these lines.
//
// The page's run is --all's, with the user in the middle: a port granted is searched at
// once; a unit that runs the carried images already, or that this tool cannot upgrade,
// ends with its search; "Upgrade all" upgrades the others (and, forced, those already
// current too), each failed upload again up to the retries asked for; a unit whose upgrade
// failed or was stopped may be upgraded again, which writes its result again.
#include <emscripten.h>

#include <memory>
#include <string>
#include <vector>

#include "EventLines.h"
#include "Events.h"
#include "KestraneFwUpgrade.h"
#include "PagePort.h"
#include "Platform.h"
#include "UnitState.h"
#include "Verdict.h"
#include "firmware/BinImage.h"

namespace {

using fleet::Json;
using fleet::Outcome;
using fleet::UnitState;

// The page's Stop ends a unit's run as Ctrl-C ends --port, with its status.
constexpr int kStopStatus = 130;
const char* const kStopName = "the page's Stop button";

// The next steps, in the page's own ways.
std::string pressUpgradeAll(const UnitState&) { return "press Upgrade all"; }
std::string searchAgain(const UnitState&) { return "reload the page, which searches every port granted to it again"; }
std::string leftAlone(const UnitState&) { return "the page leaves it alone"; }
const fleet::NextSteps kPageSteps = {pressUpgradeAll, searchAgain, leftAlone};

struct PageUnit {
    explicit PageUnit(const fleet::PortInfo& port) : state(port, fleet::RunMode::All) {}
    UnitState state;
    bool listing = true;      // the run going on, or the last, is its search
    bool errorPassed = false;  // that run told its unit's error itself
    bool reported = false;     // its result is written
    bool retryDue = false;     // its next attempt waits for the pause before a retry
    int attemptsBefore = 0;    // attempts begun before this "Upgrade all"
};

const std::string kCarried = FIRMWARE_VERSION_TO_UPLOAD;
std::vector<std::unique_ptr<PageUnit>> gUnits;
std::string gLines;
std::string gReply;  // what the last call returns, until the next

void write(const fleet::Event& event) { gLines += fleet::stampedLine(event); }

PageUnit* unitNumbered(int number) {
    if (number < 1 || static_cast<size_t>(number) > gUnits.size()) return nullptr;
    return gUnits[static_cast<size_t>(number) - 1].get();
}

// A unit at its end is written once: its error, where its run did not tell it, then its
// result. --all writes no row for a port where no unit answered, nor for a search stopped
// before one did.
void settle(PageUnit& unit) {
    const UnitState& state = unit.state;
    if (!state.done() || unit.reported || unit.retryDue) return;
    unit.reported = true;
    if (!fleet::entryOf(state.outcome).row || state.outcome == Outcome::None) return;
    if (state.problem && !state.ok() && !unit.errorPassed) write(fleet::errorOf(state));
    write(fleet::resultOf(state, kCarried, kPageSteps));
}

void beginRun(PageUnit& unit, bool listing) {
    unit.listing = listing;
    unit.errorPassed = false;
    unit.reported = false;
    unit.retryDue = false;
}

const char* phaseName(fleet::UnitPhase phase) {
    switch (phase) {
    case fleet::UnitPhase::Waiting: return "waiting";
    case fleet::UnitPhase::Searching: return "searching";
    case fleet::UnitPhase::Identifying: return "identifying";
    case fleet::UnitPhase::Found: return "found";
    case fleet::UnitPhase::Uploading: return "uploading";
    case fleet::UnitPhase::Rebooting: return "rebooting";
    case fleet::UnitPhase::Verifying: return "verifying";
    case fleet::UnitPhase::Done: break;
    }
    return "done";
}

fleet::UnitIdentified identityOf(const UnitState& state) {
    fleet::UnitIdentified identity;
    identity.port = fleet::keyOf(state.port);
    identity.baud = state.baud;
    identity.variant = state.variant;
    identity.firmware = state.firmwareBefore;
    identity.fpgaModel = state.fpgaModel;
    identity.fpgaVersion = state.fpgaVersion;
    identity.fpgaDevice = state.fpgaDevice;
    identity.supported = state.supported;
    identity.unsupported = state.unsupported;
    identity.needsUpgrade = state.needsUpgrade;
    return identity;
}

// What a unit may be asked to do: a unit found is upgraded by "Upgrade all"; one whose
// upgrade failed, was cut off or stopped may be upgraded again; forced, one that is done
// already too.
bool upgradable(const PageUnit& unit, bool force) {
    const UnitState& state = unit.state;
    if (!state.answered || !state.identified || !state.supported || unit.retryDue) return false;
    if (!state.done()) return state.phase == fleet::UnitPhase::Found;
    return !state.ok() || force;
}

// The unit as its card shows it.
const char* view(const PageUnit& unit) {
    const UnitState& state = unit.state;
    Json view = Json::object();
    view["phase"] = phaseName(state.phase);
    view["stage"] = state.stage == fleet::Stage::None ? Json(nullptr) : Json(fleet::stageName(state.stage));
    view["stage_label"] = fleet::stageLabel(state.shownStage());
    view["percent"] = state.percent;
    view["baud"] = state.answered ? Json(state.baud) : Json(nullptr);
    view["identity"] = state.identified ? fleet::toJson(identityOf(state)) : Json(nullptr);
    const bool ended = state.done() && state.outcome != Outcome::None;
    view["result"] = ended ? fleet::toJson(fleet::resultOf(state, kCarried, kPageSteps)) : Json(nullptr);
    std::string verdict;
    if (ended) {
        verdict = fleet::verdictOf(state, kCarried);
    } else if (state.done()) {
        verdict = "search stopped";
    } else if (state.identified) {
        // What --list says of it.
        UnitState listed = state;
        listed.outcome = Outcome::Listed;
        verdict = fleet::verdictOf(listed, kCarried);
    }
    view["verdict"] = verdict;
    view["message"] = state.problem ? Json(state.problem->message) : Json(nullptr);
    view["upgradable"] = upgradable(unit, false);
    view["forcible"] = upgradable(unit, true);
    view["retry_in_ms"] = unit.retryDue ? Json(Platform_ScaledMs(fleet::kRetryPauseMs)) : Json(nullptr);
    gReply = view.dump(-1, ' ', false, Json::error_handler_t::replace);
    return gReply.c_str();
}

const char* refused() {
    gReply = "null";
    return gReply.c_str();
}

}  // namespace

extern "C" {

// The record begins: the run's first event.
EMSCRIPTEN_KEEPALIVE void kestrane_record_start() {
    gUnits.clear();
    gLines.clear();
    write(fleet::runStarted(fleet::RunMode::All));
}

// A port granted (PagePort.h); its search begins now. Its number as the page gave it.
EMSCRIPTEN_KEEPALIVE int kestrane_record_add(const char* description) {
    const fleet::PortInfo port = web::pagePort(description);
    if (port.number != static_cast<int>(gUnits.size()) + 1) return 0;
    gUnits.push_back(std::make_unique<PageUnit>(port));
    write(fleet::PortFound{port});
    beginRun(*gUnits.back(), true);
    return port.number;
}

// An event of the unit's run, as its engine instance gave it (JSON).
EMSCRIPTEN_KEEPALIVE const char* kestrane_record_event(int number, const char* json) {
    PageUnit* unit = unitNumbered(number);
    if (!unit) return refused();
    const Json object = Json::parse(json ? json : "", nullptr, false);
    const std::optional<fleet::Event> event = object.is_discarded() ? std::nullopt : fleet::eventFromJson(object);
    if (!event) return view(*unit);
    const bool passed = fleet::takeRunEvent(unit->state, *event, unit->listing, fleet::runSeconds());
    if (std::holds_alternative<fleet::ErrorEvent>(*event)) unit->errorPassed = passed;
    if (passed) write(*event);
    return view(*unit);
}

// The unit's run ended with status (lastWords: what went wrong in the page, if anything).
// After its search, a unit already current (unless force) or not supported ends there;
// after an upgrade, a failed upload waits for a retry while retries are left.
EMSCRIPTEN_KEEPALIVE const char* kestrane_record_run_ended(int number, int status, const char* lastWords, int force,
                                                         int retries) {
    PageUnit* unit = unitNumbered(number);
    if (!unit) return refused();
    UnitState& state = unit->state;
    const double now = fleet::runSeconds();
    state.processEnded(unit->listing, status, 0, lastWords ? lastWords : "", now);
    if (unit->listing && !state.done()) state.needsUpgradeAfterSearch(force != 0, now);
    if (!unit->listing && state.retryable(unit->attemptsBefore + 1 + (retries > 0 ? retries : 0))) {
        unit->retryDue = true;
        return view(*unit);
    }
    settle(*unit);
    return view(*unit);
}

// The page's Stop: the unit's run is stopped where it is, or its retry is not begun (it
// keeps the result of its last attempt).
EMSCRIPTEN_KEEPALIVE const char* kestrane_record_stopped(int number) {
    PageUnit* unit = unitNumbered(number);
    if (!unit) return refused();
    if (unit->retryDue) {
        unit->retryDue = false;
    } else if (!unit->state.done()) {
        unit->state.exitStatus = kStopStatus;
        unit->state.stopped(kStopStatus, kStopName, fleet::runSeconds());
    }
    settle(*unit);
    return view(*unit);
}

// "Upgrade all" for this unit: whether its upgrade begins now. A unit found that needs
// nothing (unless force) ends here as already current.
EMSCRIPTEN_KEEPALIVE int kestrane_record_upgrade(int number, int force) {
    PageUnit* unit = unitNumbered(number);
    if (!unit || !upgradable(*unit, force != 0)) return 0;
    UnitState& state = unit->state;
    const double now = fleet::runSeconds();
    if (!state.done() && !state.needsUpgradeAfterSearch(force != 0, now)) {
        settle(*unit);
        return 0;
    }
    unit->attemptsBefore = state.attempts;
    beginRun(*unit, false);
    state.beginAttempt(now);
    return 1;
}

// The retry of a failed upload is due: whether it begins (a Stop meanwhile keeps it from it).
EMSCRIPTEN_KEEPALIVE int kestrane_record_retry(int number) {
    PageUnit* unit = unitNumbered(number);
    if (!unit || !unit->retryDue) return 0;
    beginRun(*unit, false);
    unit->state.beginAttempt(fleet::runSeconds());
    return 1;
}

EMSCRIPTEN_KEEPALIVE const char* kestrane_record_unit(int number) {
    PageUnit* unit = unitNumbered(number);
    return unit ? view(*unit) : refused();
}

// The run's JSON Lines so far, and its summary as things stand: a unit not yet upgraded
// counts as not upgraded; a unit stopped makes the status the stop's.
EMSCRIPTEN_KEEPALIVE const char* kestrane_record_lines() {
    std::vector<const UnitState*> units;
    bool stopped = false;
    for (const std::unique_ptr<PageUnit>& unit : gUnits) {
        units.push_back(&unit->state);
        stopped = stopped || unit->state.outcome == Outcome::Stopped;
    }
    const int status = stopped ? kStopStatus : fleet::runStatusOf(units);
    gReply = gLines + fleet::stampedLine(fleet::summaryOf(fleet::RunMode::All, units, status, fleet::runSeconds()));
    return gReply.c_str();
}
}
