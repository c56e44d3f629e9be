#include "Conductor.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Display.h"
#include "Events.h"
#include "KestraneFwUpgrade.h"
#include "Platform.h"
#include "SerialDevice.h"
#include "SystemProcess.h"
#include "UnitView.h"
#include "firmware/BinImage.h"

namespace fleet {

namespace {

// A line of a child's output, or its end.
struct Message {
    size_t unit;
    bool ended;
    int status;
    std::string line;
};

class Inbox {
public:
    void push(Message message) {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(std::move(message));
        arrived_.notify_one();
    }
    std::deque<Message> take(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !messages_.empty(); });
        std::deque<Message> taken;
        taken.swap(messages_);
        return taken;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Message> messages_;
};

// No event is near this long; a longer line is nothing of ours.
const size_t kLongestLine = 1 << 20;

void readChild(ChildProcess* child, size_t unit, Inbox* inbox) {
    std::string pending;
    char buffer[4096];
    long count;
    while ((count = child->read(buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<size_t>(count));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows child's text mode
            inbox->push({unit, false, 0, std::move(line)});
            pending.erase(0, end + 1);
        }
        if (pending.size() > kLongestLine) pending.clear();
    }
    if (!pending.empty()) inbox->push({unit, false, 0, pending});
    const int status = child->wait();
    inbox->push({unit, true, status, ""});
}

struct Worker {
    std::unique_ptr<ChildProcess> child;
    std::thread reader;
    bool listing = true;
    bool gotResult = false;
    int64_t startUs = 0;
};

const char* stopName(int status) {
    switch (status) {
    case 143: return "SIGTERM";
    case 129: return "a hang-up (the terminal or console closed)";
    default: return "Ctrl-C";
    }
}

class Conductor {
public:
    explicit Conductor(const Command& command) : command_(command), upgradeMode_(command.mode == Mode::All) {}
    int run();

private:
    void write(Json event);
    // Writes an event of a port, or holds it while the port is guessed and not yet found.
    void writeFor(size_t unit, const Json& event);
    void resolveGuess(size_t unit);
    std::vector<UnitView> shown() const;
    bool startWorker(size_t unit, bool listing);
    void handleLine(size_t unit, const std::string& line);
    void handleEvent(size_t unit, const Json& event, bool listing);
    void handleEnd(size_t unit, int status);
    void finishHere(size_t unit, bool listing, const char* errorCode, const std::string& message, const char* result);
    bool forwards(const std::string& name, const Json& event, bool listing) const;
    void stopAll();
    int exitStatus() const;
    void summarize(int status);
    Json portEvent(const char* name, size_t unit) const;

    const Command& command_;
    const bool upgradeMode_;
    std::vector<UnitView> units_;
    std::vector<Worker> workers_;
    std::vector<std::vector<Json>> held_;
    Inbox inbox_;
    int running_ = 0;
    int stopStatus_ = 0;
    std::unique_ptr<LiveDisplay> display_;
    const int64_t startUs_ = Platform_MonotonicUs();
};

void Conductor::write(Json event) {
    if (!command_.json) return;
    stamp(event);
    const std::string line = lineOf(event);
    fputs(line.c_str(), stdout);
    fflush(stdout);
}

void Conductor::writeFor(size_t unit, const Json& event) {
    if (!units_[unit].resolved) {
        held_[unit].push_back(event);
        return;
    }
    write(event);
}

// The search of a guessed port has ended: a port that is not there was never one.
void Conductor::resolveGuess(size_t unit) {
    UnitView& view = units_[unit];
    if (view.resolved) return;
    view.resolved = true;
    if (textOf(view.listError, "code") == code::kPortMissing) {
        view.hidden = true;
        held_[unit].clear();
        return;
    }
    write(portEvent("port_found", unit));
    for (const Json& event : held_[unit]) write(event);
    held_[unit].clear();
}

std::vector<UnitView> Conductor::shown() const {
    std::vector<UnitView> views;
    for (const UnitView& view : units_)
        if (view.resolved && !view.hidden) views.push_back(view);
    return views;
}

Json Conductor::portEvent(const char* name, size_t unit) const {
    Json event = newEvent(name);
    addPort(event, units_[unit].port);
    return event;
}

bool Conductor::startWorker(size_t unit, bool listing) {
    Worker& worker = workers_[unit];
    std::string error;
    worker.child = startThisProgram(workerArguments(listing, units_[unit].port.number, listing ? 0 : units_[unit].baud),
                                    error);
    if (!worker.child) {
        finishHere(unit, listing, code::kWorkerFailed, "the process for " + portName(units_[unit]) +
                                                           " could not be started: " + error,
                   "failed");
        return false;
    }
    worker.listing = listing;
    worker.gotResult = false;
    worker.startUs = Platform_MonotonicUs();
    worker.reader = std::thread(readChild, worker.child.get(), unit, &inbox_);
    if (!listing) units_[unit].upgrading = true;
    ++running_;
    return true;
}

bool Conductor::forwards(const std::string& name, const Json& event, bool listing) const {
    // This process says once when the run began and ended, and which ports there are.
    if (name == "run_started" || name == "summary" || name == "port_found") return false;
    if (!upgradeMode_) return true;
    // --all: of the search, the units it found and the ports it could not search; of the
    // upgrade, its course and its end.
    if (listing) {
        return name == "unit_answered" || name == "unit_identified" ||
               (name == "error" && textOf(event, "code") != code::kNoUnit);
    }
    return name == "stage" || name == "progress" || name == "error" || name == "result";
}

void Conductor::handleLine(size_t unit, const std::string& line) {
    const Json event = Json::parse(line, nullptr, false);
    if (event.is_discarded() || !event.is_object()) return;
    handleEvent(unit, event, workers_[unit].listing);
}

void Conductor::handleEvent(size_t unit, const Json& event, bool listing) {
    UnitView& view = units_[unit];
    const std::string name = textOf(event, "event");
    if (name == "stage") {
        // An upgrade's own search at the rate already found is a moment; its line stays
        // on what the search of the port found until the unit is identified again.
        if (!listing && upgradeMode_ && textOf(event, "stage") == "searching") {
            if (forwards(name, event, listing)) writeFor(unit, event);
            return;
        }
        view.stage = stageNamed(textOf(event, "stage"));
        view.percent = -1;
        if (view.stage == Stage::Rebooting || view.stage == Stage::Verifying) view.imagesSent = true;
    } else if (name == "progress") {
        view.percent = numberOf(event, "percent", view.percent);
        if (view.stage == Stage::Fpga || view.stage == Stage::Firmware) view.progressSeen = true;
    } else if (name == "unit_answered") {
        view.answered = true;
        view.baud = numberOf(event, "baud");
    } else if (name == "unit_identified") {
        view.identified = true;
        view.variant = textOf(event, "variant");
        view.firmwareBefore = textOf(event, "firmware");
        const std::string model = textOf(event, "fpga_model");
        view.fpga = model.empty() ? "" : model + " " + textOf(event, "fpga_version", "?");
        if (!model.empty() && event.contains("fpga_device") && event["fpga_device"].is_number_integer())
            view.fpga += " (device " + std::to_string(event["fpga_device"].get<int>()) + ")";
        view.supported = event.value("supported", false);
    } else if (name == "error") {
        if (listing) view.listError = event;
    } else if (name == "result") {
        workers_[unit].gotResult = true;
        // In --all the search's result is final only for a port where no unit answered.
        if (!listing || !upgradeMode_ || !view.answered) {
            view.result = event;
            view.firmwareAfter = textOf(event, "firmware_after");
            if (!textOf(event, "firmware_before").empty()) view.firmwareBefore = textOf(event, "firmware_before");
            if (!textOf(event, "variant").empty()) view.variant = textOf(event, "variant");
            view.seconds = event.value("duration_s", 0.0);
        }
    }
    if (forwards(name, event, listing)) writeFor(unit, event);
}

// An end that no process of the port reported: this one says it.
void Conductor::finishHere(size_t unit, bool listing, const char* errorCode, const std::string& message,
                           const char* result) {
    UnitView& view = units_[unit];
    Json error = portEvent("error", unit);
    error["stage"] = view.stage == Stage::None ? Json(nullptr) : Json(stageName(view.stage));
    error["code"] = errorCode;
    error["message"] = message;
    error["detail"] = nullptr;
    handleEvent(unit, error, listing);

    Json end = portEvent("result", unit);
    end["usb_serial"] = view.port.hasUsb && !view.port.usb.serial.empty() ? Json(view.port.usb.serial) : Json(nullptr);
    end["baud"] = view.answered ? Json(view.baud) : Json(nullptr);
    end["variant"] = view.variant.empty() ? Json(nullptr) : Json(view.variant);
    end["firmware_before"] = view.firmwareBefore.empty() ? Json(nullptr) : Json(view.firmwareBefore);
    end["firmware_after"] = nullptr;
    end["firmware_carried"] = FIRMWARE_VERSION_TO_UPLOAD;
    end["result"] = result;
    end["ok"] = false;
    end["stage"] = error["stage"];
    if (listing) {
        end["uploaded"] = nullptr;
    } else {
        end["uploaded"] = view.imagesSent ? "all" : view.progressSeen ? "part" : "nothing";
    }
    end["prompt_after_reboot"] = nullptr;
    const int64_t since = workers_[unit].startUs ? workers_[unit].startUs : startUs_;
    end["duration_s"] = static_cast<double>((Platform_MonotonicUs() - since) / 1000) / 1000;
    end["durations"] = Json::object();
    end["exit_status"] = nullptr;
    end["error"] = {{"code", errorCode}, {"message", message}};
    if (upgradeMode_ && listing) {
        // --all has results for units only; a port whose search did not end shows its
        // error, and the table its verdict.
        view.result = end;
    } else {
        handleEvent(unit, end, listing);
    }
    view.done = true;
}

void Conductor::handleEnd(size_t unit, int status) {
    Worker& worker = workers_[unit];
    if (worker.reader.joinable()) worker.reader.join();
    worker.child.reset();
    --running_;
    UnitView& view = units_[unit];
    const bool listed = worker.listing;
    if (!worker.gotResult) {
        if (stopStatus_) {
            finishHere(unit, worker.listing, code::kStopped,
                       std::string("stopped by ") + stopName(stopStatus_) + " during " + stageLabel(view.stage),
                       "stopped");
        } else {
            finishHere(unit, worker.listing, code::kWorkerFailed,
                       "the process for " + portName(view) + " ended without a result (exit status " +
                           std::to_string(status) + ")",
                       "failed");
        }
        if (listed) resolveGuess(unit);
        return;
    }
    if (listed) {
        resolveGuess(unit);
        // A guessed port shows what its search found before its upgrade begins.
        if (display_) display_->update(shown(), false);
    }
    if (worker.listing && upgradeMode_ && view.answered) {
        if (stopStatus_) {
            view.stage = Stage::None;
            finishHere(unit, false, code::kStopped,
                       std::string("stopped by ") + stopName(stopStatus_) + " before its upgrade began", "stopped");
            return;
        }
        startWorker(unit, false);
        return;
    }
    view.done = true;
}

void Conductor::stopAll() {
    for (Worker& worker : workers_)
        if (worker.child) worker.child->stop();
}

int Conductor::exitStatus() const {
    if (stopStatus_) return stopStatus_;
    int answered = 0;
    int good = 0;
    for (const UnitView& view : units_) {
        if (!view.answered || view.hidden) continue;
        ++answered;
        const std::string result = textOf(view.result, "result");
        if (result == (upgradeMode_ ? "upgraded" : "listed")) ++good;
    }
    if (answered == 0) return kExitNoUnit;
    return good == answered ? kExitOk : kExitFailed;
}

void Conductor::summarize(int status) {
    int units = 0;
    int upgraded = 0;
    int stopped = 0;
    int ports = 0;
    for (const UnitView& view : units_) {
        if (!view.hidden) ++ports;
        if (!view.answered || view.hidden) continue;
        ++units;
        const std::string result = textOf(view.result, "result");
        if (result == "upgraded") ++upgraded;
        if (result == "stopped") ++stopped;
    }
    Json summary = newEvent("summary");
    summary["mode"] = upgradeMode_ ? "all" : "list";
    summary["ports"] = ports;
    summary["units"] = units;
    summary["upgraded"] = upgraded;
    summary["failed"] = upgradeMode_ ? units - upgraded - stopped : 0;
    summary["stopped"] = stopped;
    summary["exit_status"] = status;
    summary["duration_s"] = static_cast<double>((Platform_MonotonicUs() - startUs_) / 1000) / 1000;
    write(summary);
}

int Conductor::run() {
    installStopHandlers();
    Json started = newEvent("run_started");
    started["mode"] = upgradeMode_ ? "all" : "list";
    started["tool"] = "KestraneFwUpgrade";
    started["firmware_carried"] = FIRMWARE_VERSION_TO_UPLOAD;
    started["system"] = systemName();
    started["host"] = hostName();
    started["sample_images"] = AUTOGEN_IS_SAMPLE_SET ? true : false;
    write(started);

    for (const PortInfo& port : systemPorts()) {
        UnitView view;
        view.port = port;
        view.resolved = !port.guessed;
        units_.push_back(view);
    }
    workers_.resize(units_.size());
    held_.resize(units_.size());
    for (size_t unit = 0; unit < units_.size(); ++unit)
        if (units_[unit].resolved) write(portEvent("port_found", unit));

    if (units_.empty()) {
        char advice[1024];
        SerialDevice_NoPortAdvice(advice, sizeof advice);
        const std::string refusal = portsRefusal();
        const std::string message = refusal.empty() ? std::string("No serial port found: ") + advice : refusal;
        if (command_.json) {
            Json error = newEvent("error");
            error["port"] = nullptr;
            error["stage"] = nullptr;
            error["code"] = code::kNoPort;
            error["message"] = message;
            error["detail"] = nullptr;
            write(error);
        } else {
            fprintf(stderr, "KestraneFwUpgrade: %s\n", message.c_str());
        }
        summarize(kExitNoUnit);
        return kExitNoUnit;
    }

    if (!command_.json) {
        std::string names;
        for (const UnitView& view : units_) names += (names.empty() ? "" : ", ") + portName(view);
        if (!units_.front().resolved) names = "COM1 to COM32 (the system lists no port)";
        printf(upgradeMode_ ? "Upgrading every unit found to firmware %s. Searching %s side by side.\n\n"
                            : "Firmware of this tool: %s. Searching %s side by side.\n\n",
               FIRMWARE_VERSION_TO_UPLOAD, names.c_str());
        fflush(stdout);
        // A list that goes to a file or a pipe is written once, at its end.
        const bool terminal = outputIsTerminal();
        if (terminal || upgradeMode_) display_ = std::make_unique<LiveDisplay>(terminal, terminalWidth(), upgradeMode_);
    }
    for (size_t unit = 0; unit < units_.size(); ++unit) {
        if (units_[unit].port.present) {
            startWorker(unit, true);
        } else {
            finishHere(unit, true, code::kPortMissing, portName(units_[unit]) + " does not exist: no device stands behind it",
                       "port_missing");
        }
    }
    while (running_ > 0) {
        // A stop request is seen within a quarter of a second.
        for (const Message& message : inbox_.take(250)) {
            if (message.ended) {
                handleEnd(message.unit, message.status);
            } else {
                handleLine(message.unit, message.line);
            }
            // Without a terminal each change is a line of its own, however fast they come.
            if (display_) display_->update(shown(), false);
        }
        const int stop = stopRequested();
        if (stop && !stopStatus_) {
            stopStatus_ = stop;
            stopAll();
        }
        if (display_) display_->update(shown(), false);
    }

    const int status = exitStatus();
    if (!command_.json) {
        if (display_) display_->update(shown(), true);
        if (display_ && !upgradeMode_) display_->erase();
        const std::string end = upgradeMode_ ? summaryTable(shown()) : listReport(shown());
        fputs(end.c_str(), stdout);
        fflush(stdout);
    }
    if (stopStatus_) {
        fprintf(stderr, "KestraneFwUpgrade: stopped by %s: every process still running was ended%s\n",
                stopName(stopStatus_), command_.json ? "" : "; the table says where each unit was");
    }
    summarize(status);
    if (stopStatus_) stopHandled();
    return status;
}

}  // namespace

int runConductor(const Command& command) {
    Conductor conductor(command);
    return conductor.run();
}

}  // namespace fleet
