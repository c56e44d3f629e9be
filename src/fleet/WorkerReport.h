// Where the run on one port says what happens: as JSON Lines in place of the system's
// console texts (--json, and every run that a parent started), or as console text beside
// them (a person at --port); either way also into the record of --log. The run hands
// over the same typed events, with its unit's state after each.
#ifndef FLEET_WORKER_REPORT_H
#define FLEET_WORKER_REPORT_H

#include <memory>
#include <string>

#include "EventLines.h"
#include "UnitState.h"

namespace fleet {

class WorkerReport {
public:
    virtual ~WorkerReport() = default;
    virtual void emit(const Event& event, const UnitState& unit) = 0;
};

// --json: the lines go where standard output was, and the system's console texts nowhere.
// Null, with the reason, when standard output cannot be set aside.
std::unique_ptr<WorkerReport> newJsonReport(EventLines& lines, std::string& error);
// The console: the system's own texts, with this mode's lines in their style; the events
// go to the record of --log, if any.
std::unique_ptr<WorkerReport> newConsoleReport(bool listing, EventLines& lines);

}  // namespace fleet

#endif
