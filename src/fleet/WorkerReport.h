// Where the run on one port says what happens: as console text beside the system's own
// (a person at --port), or as JSON Lines in place of it (--json, and every run that a
// parent started). The run hands over the same events either way.
#ifndef FLEET_WORKER_REPORT_H
#define FLEET_WORKER_REPORT_H

#include <memory>
#include <string>

#include "Events.h"

namespace fleet {

class WorkerReport {
public:
    virtual ~WorkerReport() = default;
    virtual bool start(std::string& error) = 0;
    virtual void emit(const Json& event) = 0;
    // What the system's modules wrote to standard error since the last call, where it
    // was kept rather than shown ("" where it went straight to the terminal).
    virtual std::string diagnostics() = 0;
    virtual void finish() = 0;
};

std::unique_ptr<WorkerReport> newConsoleReport(bool listing);
std::unique_ptr<WorkerReport> newJsonReport();

}  // namespace fleet

#endif
