#include "Conductor.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Display.h"
#include "EventLines.h"
#include "ExitStatus.h"
#include "KestraneFwUpgrade.h"
#include "Platform.h"
#include "SystemPorts.h"
#include "SystemProcess.h"
#include "UnitState.h"
#include "VisibleText.h"

namespace fleet {

namespace {

// A line a port's process wrote.
struct Message {
    size_t unit;
    std::string line;
};

class Inbox {
public:
    void push(Message message) {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(std::move(message));
        arrived_.notify_one();
    }
    // Wakes the taker without a message (a process has ended).
    void wake() {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        arrived_.notify_one();
    }
    std::deque<Message> take(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return woken_ || !messages_.empty(); });
        woken_ = false;
        std::deque<Message> taken;
        taken.swap(messages_);
        return taken;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Message> messages_;
    bool woken_ = false;
};

// One process of the run, for one port: its search (listing) or an upgrade attempt.
struct Worker {
    std::unique_ptr<ChildProcess> child;
    std::thread reader;
    bool listing = true;
    bool stoppedForFailure = false;  // this process stopped it: the tool could not go on
    bool errorForwarded = false;     // the process told its unit's error itself
    std::string lastWords;           // what it wrote besides its events, the end of it
    // Set by the reader once the process has ended and all it wrote is in the inbox.
    std::atomic<bool> ended{false};
    std::atomic<int> status{0};
    // Set by the reader when memory ran out for a line it read: the line is lost, and the
    // run says so as when memory runs out anywhere else.
    std::atomic<bool> lineLost{false};
};

// No event is near this long; a longer line is nothing of ours.
const size_t kLongestLine = 1 << 20;
const size_t kLastWordsKept = 2048;
// A stop request is seen within this time.
const int kLookEveryMs = 250;

void readChild(ChildProcess* child, size_t unit, Inbox* inbox, Worker* worker) {
    std::string pending;
    char buffer[4096];
    long count;
    while ((count = child->read(buffer, sizeof buffer)) > 0) {
        // A line that does not fit in memory is lost, not the run: the parent still
        // learns the process's end, and its unit's result by its status if need be; it
        // ends the run as memory running out anywhere else does.
        try {
            pending.append(buffer, static_cast<size_t>(count));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows child's text mode
                inbox->push({unit, std::move(line)});
                pending.erase(0, end + 1);
            }
            if (pending.size() > kLongestLine) pending.clear();
        } catch (const std::bad_alloc&) {
            pending.clear();
            worker->lineLost = true;
        }
    }
    try {
        if (!pending.empty()) inbox->push({unit, pending});
    } catch (const std::bad_alloc&) {
        worker->lineLost = true;
    }
    worker->status = child->wait();
    worker->ended = true;
    inbox->wake();
}

Problem problemOf(const char* code, const std::string& message) {
    return Problem{code, message, std::nullopt, std::nullopt, std::nullopt};
}

class Conductor {
public:
    explicit Conductor(const Command& command)
        : command_(command), mode_(command.mode == Mode::All ? RunMode::All : RunMode::List) {}
    ~Conductor();
    int run();

private:
    bool choosePorts();
    bool startWorker(size_t unit, bool listing);
    void handleLine(size_t unit, const std::string& line);
    void handleEnd(size_t unit);
    void beginUpgrade(size_t unit);
    void settle(size_t unit);
    void write(const Event& event);
    void writeFor(size_t unit, const Event& event);
    void resolveGuess(size_t unit);
    void degrade(const std::string& why);
    void stopAll();
    void startDueRetries();
    int nextWakeMs() const;
    void step();
    int exitStatus() const;
    UnitList shown() const;
    void showEnd();
    void say(const std::string& text);

    const Command& command_;
    const RunMode mode_;
    const std::string carried_ = FIRMWARE_VERSION_TO_UPLOAD;
    std::vector<UnitState> units_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<bool> reported_;
    std::vector<double> retryAt_;  // when its next attempt begins; -1: none
    // A guessed port (PortInfo.guessed) is told once its search has found it there: its
    // events wait here until then; one that is not there stays hidden.
    std::vector<bool> resolved_;
    std::vector<bool> hidden_;
    std::vector<std::vector<Event>> held_;
    Inbox inbox_;
    EventLines lines_;
    int running_ = 0;
    int stopStatus_ = 0;
    bool degraded_ = false;
    std::string degradedWhy_;
    std::unique_ptr<LiveDisplay> display_;
    std::vector<std::string> diagnostics_;
    int columns_ = 80;
    int rows_ = 24;
};

Conductor::~Conductor() {
    for (const std::unique_ptr<Worker>& worker : workers_) {
        if (worker->child) worker->child->stop();
        if (worker->reader.joinable()) worker->reader.join();
    }
}

void Conductor::say(const std::string& text) {
    fputs("KestraneFwUpgrade: ", stderr);
    VisibleText_Write(stderr, text.data(), text.size());
    fputs("\n", stderr);
}

void Conductor::write(const Event& event) { lines_.write(event); }

void Conductor::writeFor(size_t unit, const Event& event) {
    if (!resolved_[unit]) {
        held_[unit].push_back(event);
        return;
    }
    write(event);
}

// The search of a guessed port has ended: a port that is not there was never one.
void Conductor::resolveGuess(size_t unit) {
    if (resolved_[unit]) return;
    resolved_[unit] = true;
    if (units_[unit].outcome == Outcome::PortMissing) {
        hidden_[unit] = true;
        held_[unit].clear();
        return;
    }
    write(PortFound{units_[unit].port});
    for (const Event& event : held_[unit]) write(event);
    held_[unit].clear();
}

UnitList Conductor::shown() const {
    UnitList list;
    for (size_t unit = 0; unit < units_.size(); ++unit)
        if (resolved_[unit] && !hidden_[unit]) list.push_back(&units_[unit]);
    return list;
}

// The ports of the system, or those of --ports, without those of --exclude. A port that
// --ports names and the system does not list is looked at too: its search says what is
// there.
bool Conductor::choosePorts() {
    std::vector<PortInfo> ports = systemPorts();
    if (!command_.ports.empty()) {
        std::vector<PortInfo> chosen;
        for (const PortChoice& choice : command_.ports) {
            bool listed = false;
            for (const PortInfo& port : ports) {
                if (!samePort(port, choice.number, choice.path)) continue;
                listed = true;
                bool twice = false;
                for (const PortInfo& taken : chosen) twice = twice || taken.device == port.device;
                if (!twice) chosen.push_back(port);
            }
            if (listed) continue;
            PortInfo port;
            int openNumber = 0;
            std::string why;
            bool missing = false;
            if (!resolvePort(choice.number, choice.path, port, openNumber, why, missing)) {
                port.name = choice.path;
                port.device = choice.path;
                port.argument = choice.path;
                port.usbNote = why;
            }
            if (!ports.empty() && ports.front().guessed) {
                port.guessed = true;
                port.present = true;
            }
            chosen.push_back(port);
        }
        ports = chosen;
    }
    for (const PortChoice& choice : command_.excluded) {
        std::vector<PortInfo> kept;
        for (const PortInfo& port : ports)
            if (!samePort(port, choice.number, choice.path)) kept.push_back(port);
        ports = kept;
    }
    for (const PortInfo& port : ports) {
        units_.emplace_back(port, mode_);
        workers_.push_back(std::make_unique<Worker>());
    }
    reported_.assign(units_.size(), false);
    retryAt_.assign(units_.size(), -1);
    resolved_.assign(units_.size(), true);
    hidden_.assign(units_.size(), false);
    held_.resize(units_.size());
    for (size_t unit = 0; unit < units_.size(); ++unit) resolved_[unit] = !units_[unit].port.guessed;
    return !units_.empty();
}

bool Conductor::startWorker(size_t unit, bool listing) {
    UnitState& state = units_[unit];
    Worker& worker = *workers_[unit];
    std::string error;
    const std::string argument = state.port.argument.empty() ? state.port.name : state.port.argument;
    worker.child = startThisProgram(workerArguments(listing, argument, listing ? 0 : state.baud, command_.force), error);
    std::string why;
    if (worker.child) {
        worker.listing = listing;
        worker.ended = false;
        worker.errorForwarded = false;
        worker.stoppedForFailure = false;
        worker.lastWords.clear();
        try {
            worker.reader = std::thread(readChild, worker.child.get(), unit, &inbox_, &worker);
            ++running_;
            return true;
        } catch (const std::system_error& e) {
            // It has only begun its search: stopped now, it has done nothing.
            worker.child->stop();
            worker.child.reset();
            why = "the system refused a thread (for " + state.port.name + "): " + e.what();
            degrade(why);
        }
    } else {
        why = "the process for " + state.port.name + " could not be started: " + error;
    }
    const Problem problem = problemOf(degraded_ ? code::kOutOfMemory : code::kWorkerFailed, why);
    if (listing) {
        state.searchNotStarted(problem, runSeconds());
    } else {
        state.notStarted(problem, runSeconds());
    }
    settle(unit);
    return false;
}

void Conductor::handleLine(size_t unit, const std::string& line) {
    Worker& worker = *workers_[unit];
    UnitState& state = units_[unit];
    const Json object = Json::parse(line, nullptr, false);
    const std::optional<Event> event = object.is_discarded() ? std::nullopt : eventFromJson(object);
    if (!event) {
        // What the process said besides its events: the system's diagnostics, or the last
        // words of a process that failed.
        if (line.empty()) return;
        worker.lastWords += (worker.lastWords.empty() ? "" : "\n") + line;
        if (worker.lastWords.size() > kLastWordsKept)
            worker.lastWords.erase(0, worker.lastWords.size() - kLastWordsKept);
        const std::string said = state.port.name + ": " + line;
        if (command_.json || !display_) {
            say(said);
        } else {
            diagnostics_.push_back(said);
        }
        return;
    }
    const bool passed = takeRunEvent(state, *event, worker.listing, runSeconds());
    if (std::holds_alternative<ErrorEvent>(*event)) worker.errorForwarded = passed;
    if (passed) writeFor(unit, *event);
}

void Conductor::beginUpgrade(size_t unit) {
    units_[unit].beginAttempt(runSeconds());
    startWorker(unit, false);
}

void Conductor::handleEnd(size_t unit) {
    Worker& worker = *workers_[unit];
    if (worker.reader.joinable()) worker.reader.join();
    worker.child.reset();
    --running_;
    UnitState& state = units_[unit];
    const double now = runSeconds();
    const bool listing = worker.listing;
    if (worker.stoppedForFailure) {
        const Problem problem = problemOf(code::kOutOfMemory, degradedWhy_ + ": not searched to its end");
        if (state.answered) {
            state.notStarted(problem, now);
        } else if (!state.done()) {
            state.searchNotStarted(problem, now);
        }
    } else {
        state.processEnded(listing, worker.status, stopStatus_, worker.lastWords, now);
    }
    if (listing) {
        resolveGuess(unit);
        // A guessed port shows what its search found before its upgrade begins.
        if (display_ && !display_->inPlace()) display_->update(shown(), now, false);
    }
    if (listing && mode_ == RunMode::All && !state.done()) {
        if (stopStatus_) {
            state.stoppedBeforeUpgrade(stopStatus_, now);
        } else if (degraded_) {
            state.notStarted(problemOf(code::kOutOfMemory, degradedWhy_ + ": its upgrade was not begun"), now);
        } else if (state.needsUpgradeAfterSearch(command_.force, now)) {
            beginUpgrade(unit);
            return;
        }
    }
    if (!listing && !stopStatus_ && !degraded_ && state.retryable(1 + command_.retries)) {
        retryAt_[unit] = now + static_cast<double>(Platform_ScaledMs(kRetryPauseMs)) / 1000;
        return;
    }
    settle(unit);
}

// A unit at its end is told once: its error, where no process told it, then its result.
void Conductor::settle(size_t unit) {
    UnitState& state = units_[unit];
    if (!state.done() || reported_[unit] || retryAt_[unit] >= 0 || hidden_[unit]) return;
    reported_[unit] = true;
    if (mode_ == RunMode::All && !entryOf(state.outcome).row) return;
    if (state.outcome == Outcome::None) return;
    if (state.problem && !state.ok() && !workers_[unit]->errorForwarded) writeFor(unit, errorOf(state));
    writeFor(unit, resultOf(state, carried_));
}

// Out of memory or threads: nothing new begins. The searches under way are stopped (they
// upload nothing); the upgrades under way go on to their end, and are reported.
void Conductor::degrade(const std::string& why) {
    if (degraded_) return;
    degraded_ = true;
    degradedWhy_ = why;
    for (const std::unique_ptr<Worker>& worker : workers_) {
        if (worker->child && worker->listing) {
            worker->stoppedForFailure = true;
            worker->child->stop();
        }
    }
    for (size_t unit = 0; unit < units_.size(); ++unit) {
        if (retryAt_[unit] < 0) continue;
        retryAt_[unit] = -1;
        settle(unit);
    }
}

void Conductor::stopAll() {
    for (const std::unique_ptr<Worker>& worker : workers_)
        if (worker->child) worker->child->stop();
    // A unit waiting for its next attempt keeps the result of the last.
    for (size_t unit = 0; unit < units_.size(); ++unit) {
        if (retryAt_[unit] < 0) continue;
        retryAt_[unit] = -1;
        settle(unit);
    }
}

void Conductor::startDueRetries() {
    const double now = runSeconds();
    for (size_t unit = 0; unit < units_.size(); ++unit) {
        if (retryAt_[unit] < 0 || retryAt_[unit] > now) continue;
        retryAt_[unit] = -1;
        beginUpgrade(unit);
    }
}

int Conductor::nextWakeMs() const {
    int wait = kLookEveryMs;
    const double now = runSeconds();
    for (const double at : retryAt_) {
        if (at < 0) continue;
        const int ms = at <= now ? 0 : static_cast<int>((at - now) * 1000) + 1;
        if (ms < wait) wait = ms;
    }
    return wait;
}

// One turn of the loop: the lines that came, the processes that ended, a stop, the
// retries due, the display.
void Conductor::step() {
    // Without a terminal each change is a line of its own, however fast they come.
    const auto handle = [this](const Message& message) {
        handleLine(message.unit, message.line);
        if (display_ && !display_->inPlace()) display_->update(shown(), runSeconds(), false);
    };
    for (const Message& message : inbox_.take(nextWakeMs())) handle(message);
    for (size_t unit = 0; unit < workers_.size(); ++unit) {
        Worker& worker = *workers_[unit];
        if (worker.lineLost) degrade("not enough memory");
        if (!worker.child || !worker.ended) continue;
        // Everything it wrote came before its end.
        for (const Message& message : inbox_.take(0)) handle(message);
        handleEnd(unit);
    }
    const int stop = stopRequested();
    if (stop && !stopStatus_) {
        stopStatus_ = stop;
        stopAll();
    }
    if (!stopStatus_ && !degraded_) startDueRetries();
    if (display_) display_->update(shown(), runSeconds(), false);
}

int Conductor::exitStatus() const {
    if (stopStatus_) return stopStatus_;
    if (degraded_) return kExitUsage;
    return runStatusOf(shown());
}

// The table of --all or the report of --list, on standard output, or on standard error
// once standard output has gone.
void Conductor::showEnd() {
    const UnitList units = shown();
    if (display_) display_->update(units, runSeconds(), true);
    if (display_) display_->erase();
    const std::string end = mode_ == RunMode::All ? summaryTable(units, columns_, carried_)
                                                  : listReport(units, columns_, carried_);
    if ((display_ && display_->outputLost()) || !writeOutput(end)) fputs(end.c_str(), stderr);
    // After the table, on the terminal the table was fitted to, a notice fits it as well.
    for (const std::string& said : diagnostics_) {
        if (display_ && display_->inPlace()) {
            fputs(noticeLines("KestraneFwUpgrade: " + visible(said), columns_).c_str(), stderr);
        } else {
            say(said);
        }
    }
}

int Conductor::run() {
    installStopHandlers();
    if (command_.json) lines_.useOutput(stdout);
    std::string error;
    if (!command_.logPath.empty() && !lines_.openLog(command_.logPath, error)) {
        say(error);
        return kExitUsage;
    }
    write(runStarted(mode_));
    if (!choosePorts()) {
        const std::string refusal = portsRefusal();
        const std::string message = !refusal.empty()                                       ? refusal
                                    : command_.ports.empty() && command_.excluded.empty() ? "No serial port found: " + noPortAdvice()
                                                                                          : "--ports and --exclude leave no port";
        write(ErrorEvent{std::nullopt, Stage::None, problemOf(code::kNoPort, message)});
        if (!command_.json) say(message);
        write(summaryOf(mode_, shown(), kExitNoUnit, runSeconds()));
        return kExitNoUnit;
    }
    for (size_t unit = 0; unit < units_.size(); ++unit)
        if (resolved_[unit]) write(PortFound{units_[unit].port});

    if (!command_.json) {
        UnitList all;
        for (const UnitState& unit : units_) all.push_back(&unit);
        const std::string names = units_.front().port.guessed && command_.ports.empty()
                                      ? "COM1 to COM32 (the system lists no port)"
                                      : portsPhrase(all);
        const std::string head = (mode_ == RunMode::All ? "Upgrading every unit found to firmware " + carried_ + ". "
                                                        : "Firmware of this tool: " + carried_ + ". ") +
                                 "Searching " + names + " side by side.\n\n";
        writeOutput(head);
        // A list that goes to a file or a pipe is written once, at its end.
        const bool terminal = outputIsTerminal();
        if (terminal) terminalSize(columns_, rows_);
        if (terminal || mode_ == RunMode::All)
            display_ = std::make_unique<LiveDisplay>(terminal, columns_, rows_, mode_, carried_);
    }
    for (size_t unit = 0; unit < units_.size(); ++unit) {
        UnitState& state = units_[unit];
        if (state.port.present) {
            if (!degraded_) {
                startWorker(unit, true);
            } else {
                state.searchNotStarted(problemOf(code::kOutOfMemory, degradedWhy_ + ": not searched"), runSeconds());
                settle(unit);
            }
            continue;
        }
        const std::string why = state.port.usbNote.empty() || state.port.usbNote == "the device is not there"
                                    ? state.port.name + " does not exist: no device stands behind it"
                                    : state.port.usbNote;
        state.finish(Outcome::PortMissing, Stage::Searching, problemOf(code::kPortMissing, why), runSeconds());
        settle(unit);
    }
    bool retryPending = true;
    while (running_ > 0 || retryPending) {
        try {
            step();
        } catch (const std::bad_alloc&) {
            degrade("not enough memory");
        } catch (const std::system_error& e) {
            degrade(std::string("the system refused a thread: ") + e.what());
        }
        retryPending = false;
        for (const double at : retryAt_) retryPending = retryPending || at >= 0;
    }

    const int status = exitStatus();
    if (!command_.json) showEnd();
    if (stopStatus_) {
        say(std::string("stopped by ") + stopName(stopStatus_) + ": every process still running was ended" +
            (command_.json ? "" : "; the table says where each unit was"));
    }
    if (degraded_) {
        say(degradedWhy_ + ": no new search or upgrade was begun; the upgrades under way went on to their end, and "
                           "every unit found has its result");
    }
    write(summaryOf(mode_, shown(), status, runSeconds()));
    if (stopStatus_) stopHandled();
    return status;
}

}  // namespace

int runConductor(const Command& command) {
    Conductor conductor(command);
    return conductor.run();
}

}  // namespace fleet
