/*
 * Runs unit-sim as a child process on a port directory, with its event log and saved files kept in
 * this object's own folder, and reads those files back for tests. The constructor counts the
 * simulator as ready when its first output line begins with "unit-sim: ". stop() asks it to end
 * with SIGTERM and kills it after 5 s. Logs and saved files for a single port carry a COMn suffix
 * or folder.
 */
#include "SimUnit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "TestPaths.h"

std::vector<std::string> testTimeOptions() { return {"--time-divisor", std::to_string(KESTRANE_TEST_TIME_DIVISOR)}; }

SimUnit::SimUnit(const std::string& portDir, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {binPath("unit-sim"), "--dir", portDir, "--log", folder_.file("events.log"),
                                     "--save", folder_.path()};
    argv.insert(argv.end(), options.begin(), options.end());
    TerminalProcess::Options how;
    how.stdinIsTerminal = false;
    process_ = std::make_unique<TerminalProcess>(argv, how);
    // Waits up to 10 s for the first full line; rfind at position 0 is a prefix test. startup_
    // keeps both streams so a failed start can be reported.
    ready_ = process_->waitForOutput("\n", 10000) && process_->output().rfind("unit-sim: ", 0) == 0;
    startup_ = process_->output() + process_->errors();
}

SimUnit::~SimUnit() { stop(); }

void SimUnit::stop() {
    if (!process_ || process_->exited()) return;
    process_->sendSignal(SIGTERM);
    if (!process_->waitForExit(5000)) process_->kill();
}

// A zero wait only polls whether the child has ended.
bool SimUnit::hasExited() { return process_->waitForExit(0); }

std::string SimUnit::log() const { return fileContents(folder_.file("events.log")); }

static std::vector<std::string> eventsIn(const std::string& log, const std::string& event) {
    std::vector<std::string> found;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string rest = line.substr(space + 1);
        // The first space-separated field is dropped, and the rest is kept when it starts with the
        // event word and a space. For example, with event "open", the line "12.5 open COM1" yields
        // "open COM1", while "12.5 opened COM1" does not match.
        if (rest.compare(0, event.size() + 1, event + " ") == 0) found.push_back(rest);
    }
    return found;
}

std::vector<std::string> SimUnit::events(const std::string& event) const { return eventsIn(log(), event); }

std::string SimUnit::saved(const std::string& name) const { return fileContents(folder_.file(name)); }

std::string SimUnit::log(int port) const { return fileContents(folder_.file("events.log.COM" + std::to_string(port))); }

std::vector<std::string> SimUnit::events(const std::string& event, int port) const {
    return eventsIn(log(port), event);
}

std::string SimUnit::saved(int port, const std::string& name) const {
    return fileContents(folder_.file("COM" + std::to_string(port) + "/" + name));
}
