/*
 * Runs one port's upgrade or listing in this process. It opens the optional event log and picks a
 * JSON or console report. It then fills PortRun's settings from the command and calls start, the
 * run on the resolved port and summarize, in that order, so the first and last events frame
 * whatever the port run writes.
 */
#include "PortWorker.h"

#include <cstdio>

#include "EventLines.h"
#include "ExitStatus.h"
#include "Platform.h"
#include "PortRun.h"
#include "SystemPorts.h"
#include "WorkerReport.h"

namespace fleet {

namespace {

// The port of --port: a COM number, or a device path that the system resolves. The run
// ends at once, without a search, when it names none.
int runOn(const Command& command, PortRun& run, bool console) {
    std::string why;
    bool missing = false;
    PortInfo port;
    int openNumber = 0;
    if (resolvePort(command.port.number, command.port.path, port, openNumber, why, missing))
        return run.run(port, openNumber);
    // Cleared first so no field that resolvePort may have filled stays; the ending events then
    // name the port only by the path the user gave.
    port = PortInfo();
    port.name = command.port.path;
    port.device = command.port.path;
    port.argument = command.port.path;
    if (console) fprintf(stderr, "KestraneFwUpgrade: %s\n", why.c_str());
    // missing decides the code, the outcome and the exit status together: no device at all gives
    // PortMissing, and a path that leads to nothing usable gives PortUnusable.
    const Problem problem{missing ? code::kPortMissing : code::kPortUnusable, why, std::nullopt, std::nullopt,
                          std::nullopt};
    return run.endWithout(port, missing ? Outcome::PortMissing : Outcome::PortUnusable, problem,
                          missing ? kExitPortMissing : kExitPortUnusable);
}

}  // namespace

int runPortWorker(const Command& command) {
    Platform_InitConsole();
    EventLines lines;
    std::string error;
    // A log that cannot be opened is a usage error, reported before any event exists.
    if (!command.logPath.empty() && !lines.openLog(command.logPath, error)) {
        fprintf(stderr, "KestraneFwUpgrade: %s\n", error.c_str());
        return kExitUsage;
    }
    std::unique_ptr<WorkerReport> report =
        command.json ? newJsonReport(lines, error) : newConsoleReport(command.mode == Mode::List, lines);
    // Without a report the run ends with kExitFailed before start, so no event is written.
    if (!report) {
        fprintf(stderr, "KestraneFwUpgrade: %s\n", error.c_str());
        return kExitFailed;
    }
    PortRunSettings settings;
    settings.listing = command.mode == Mode::List;
    settings.baud = command.baud;
    settings.force = command.force;
    // The console gets the reasons on standard error only when no JSON stream is being written.
    settings.console = !command.json;
    PortRun run(settings, *report);
    run.start();
    const int status = runOn(command, run, settings.console);
    run.summarize(status);
    return status;
}

}  // namespace fleet
