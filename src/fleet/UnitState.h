// One port and its unit through a run of --list, --port or --all: a state machine fed
// with the port's events, as the run on the port writes them and as the parent reads them
// back, and with the ends that only the parent sees (a process that ended without a
// result, a stop, a retry). Both build their result event and their error events from it
// (resultOf, errorOf), so that a result says the same wherever it was made.
//
// Plain standard C++, nothing of the system: the web page compiles it too. Times are
// seconds since the run began, given with each step.
#ifndef FLEET_UNIT_STATE_H
#define FLEET_UNIT_STATE_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Events.h"

namespace fleet {

enum class UnitPhase {
    Waiting,      // nothing begun on the port yet
    Searching,    // its search at the rates runs
    Identifying,  // a unit answered; its versions and product are asked
    Found,        // identified; its upgrade has not begun (--all), or begins again (--retry)
    Uploading,    // an image goes to it (stage Fpga or Firmware)
    Rebooting,
    Verifying,
    Done,         // it has its outcome
};

// A retry waits this long, as a unit or its adapter may need a moment after a cut-off.
constexpr int kRetryPauseMs = 3000;

// The stop that the user asked for: 0, or the status it ends the run with (130 Ctrl-C,
// 143 SIGTERM, 129 a hang-up or a closed console).
const char* stopName(int stopStatus);
bool isStopStatus(int status);

class UnitState {
public:
    explicit UnitState(PortInfo port = PortInfo(), RunMode mode = RunMode::Port);

    // An event of this port's run.
    void apply(const Event& event, double at);

    // ---- ends that only the parent sees ----
    // The process of the port's search (listing) or upgrade ended with exitStatus, without
    // a result or after one; lastWords is what it wrote besides its events. stopStatus is
    // the stop the parent knows of (0: none).
    void processEnded(bool listing, int exitStatus, int stopStatus, const std::string& lastWords, double at);
    // The user stopped the port's run (stopStatus as above), by the means named in words
    // ("Ctrl-C"; in the web page its Stop button): the unit ends where it was.
    void stopped(int stopStatus, const std::string& by, double at);
    // --all, once the port's search has ended: whether its unit is to be upgraded now. A
    // unit that runs the carried images already, or that this tool cannot upgrade, ends here.
    bool needsUpgradeAfterSearch(bool force, double at);
    // The unit was found, but its upgrade never began: stopped, or the tool could not go on.
    void stoppedBeforeUpgrade(int stopStatus, double at);
    void notStarted(const Problem& problem, double at);
    // A search of the port could not begin (its process could not be started).
    void searchNotStarted(const Problem& problem, double at);
    // --retry: whether this ending is one more attempt may mend (an upload that failed or
    // was cut off, or a unit that went away during one), given attempts allowed in all.
    bool retryable(int attemptsAllowed) const;
    // An upgrade attempt begins (the first, or again).
    void beginAttempt(double at);
    // The port's own end, on its own without a process (a port that is not there).
    void finish(Outcome outcome, Stage stage, const Problem& problem, double at);

    // ---- what is known ----
    PortInfo port;
    RunMode mode;
    UnitPhase phase = UnitPhase::Waiting;
    Stage stage = Stage::None;  // the running stage, or the last one
    int percent = -1;           // of the running stage; -1 before any
    bool answered = false;
    int baud = 0;
    bool identified = false;
    std::optional<std::string> variant;
    std::optional<std::string> firmwareBefore;
    std::optional<std::string> fpgaModel;
    std::optional<std::string> fpgaVersion;
    std::optional<int> fpgaDevice;
    bool supported = false;
    std::optional<std::string> unsupported;
    std::optional<bool> needsUpgrade;
    bool transferBegun = false;  // an image transfer of this attempt had begun
    bool imagesSent = false;     // the unit took both images and rebooted
    std::optional<bool> promptAfterReboot;
    std::optional<std::string> firmwareAfter;
    Outcome outcome = Outcome::None;
    Stage endStage = Stage::None;
    std::optional<Problem> problem;
    std::optional<int> exitStatus;
    int attempts = 0;
    int stopStatus = 0;  // the stop that ended it
    double startedAt = -1;
    double endedAt = -1;
    double stageStartedAt = -1;
    double lastChangeAt = 0;
    int changes = 0;  // how often it changed, for a display that shows the busiest
    std::map<std::string, double> durations;

    bool done() const { return phase == UnitPhase::Done; }
    bool ok() const { return entryOf(outcome).ok; }
    // The stage that a person reads: where it ended, or where it is.
    Stage shownStage() const { return done() ? endStage : stage; }
    Uploaded uploaded() const;

private:
    void changed(double at);
    void beginStage(Stage next, double at);
    void closeStage(double at);
    void end(Outcome result, double at);
    void take(const PortFound& e, double at);
    void take(const StageBegun& e, double at);
    void take(const Progress& e, double at);
    void take(const UnitAnswered& e, double at);
    void take(const UnitIdentified& e, double at);
    void take(const ErrorEvent& e, double at);
    void take(const ResultEvent& e, double at);

    bool upgrading_ = false;       // an upgrade attempt runs or ran
    bool searchReported_ = false;  // --all: the search's process said what it found
};

struct NextSteps;
const NextSteps& commandLineSteps();

// The events built from units' states: the one place where a result, a unit's error and
// a run's summary are made. The next steps of a result name the tool's commands, or the
// web page's ways (Verdict.h).
ResultEvent resultOf(const UnitState& unit, const std::string& firmwareCarried,
                     const NextSteps& steps = commandLineSteps());
ErrorEvent errorOf(const UnitState& unit);
Summary summaryOf(RunMode mode, const std::vector<const UnitState*>& units, int exitStatus, double durationS);

// An event of a port's own run (a process of --list or --all, or in the web page an engine
// instance), as the run over many ports takes it: the unit's state learns from it, and the
// result says whether the run writes it on. It makes the run's first and last events, the
// ports and each unit's result itself; of --all's search it writes on the units found and
// the ports that could not be searched, of an upgrade its course. An upgrade's own search
// at the rate already found leaves the unit as its search found it.
bool takeRunEvent(UnitState& unit, const Event& event, bool listing, double at);

// The status a run of --list or --all over these units ends with when no stop and no
// failure of its own ended it (ExitStatus.h): a unit not upgraded, then a port that could
// not be searched, then no unit at all.
int runStatusOf(const std::vector<const UnitState*>& units);

}  // namespace fleet

#endif
