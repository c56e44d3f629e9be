// The run on one port, once the port is known: the search's own sequence on it (every
// rate, or one), the identification, and for an upgrade the system's own stages and the
// proof after the reboot. A unit that runs the carried images already receives nothing,
// unless forced. The engine tells its stages and progress through the platform layer's
// report sink, which this run turns into typed events, each handed to a WorkerReport with
// the unit's state after it.
//
// Nothing of processes or of a system: the tool's run on one port (PortWorker.cpp) runs
// it in a process of its own, the web page in an engine instance of its own, since the
// system's modules keep their state in globals. One run per process or instance.
#ifndef FLEET_PORT_RUN_H
#define FLEET_PORT_RUN_H

#include "UnitState.h"
#include "WorkerReport.h"

struct VersionReply;

namespace fleet {

struct PortRunSettings {
    bool listing = false;  // search and identify only
    int baud = 0;          // the one rate to search at; 0: every rate of the search
    bool force = false;    // upgrade a unit that runs the carried images already
    bool console = false;  // a person reads standard error: the reasons go there too
};

class PortRun {
public:
    PortRun(const PortRunSettings& settings, WorkerReport& report);
    PortRun(const PortRun&) = delete;
    PortRun& operator=(const PortRun&) = delete;

    // The run's first event.
    void start();
    // The run on port, which the serial module opens by openNumber. Its exit status
    // (ExitStatus.h).
    int run(const PortInfo& port, int openNumber);
    // The run ends without a search: the port it was given is none.
    int endWithout(const PortInfo& port, Outcome outcome, const Problem& problem, int status);
    // The run's last event.
    void summarize(int status);

    const UnitState& unit() const { return unit_; }

private:
    static void onEngineStage(void* context, int engineStage);
    static void onEngineProgress(void* context, int percent);
    static void onEnginePortRemoved(void* context, int engineStage);
    void emit(const Event& event);
    void beginStage(Stage stage);
    void progress(int percent);
    int searchFailed();
    int identifyFailed();
    void reportUnit();
    int finishUpgrade(int fields, const VersionReply& after);
    int adapterRemoved();
    int end(Outcome outcome, Stage stage, const Problem& problem, int status);
    int endWell(Outcome outcome, int status);

    const PortRunSettings settings_;
    WorkerReport& report_;
    UnitState unit_;
    int openNumber_ = 0;
    int lastPercent_ = -1;
    bool portRemoved_ = false;  // the engine found the port's device gone
    bool eventsLost_ = false;
};

}  // namespace fleet

#endif
