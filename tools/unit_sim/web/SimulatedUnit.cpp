// unit-sim in the web page: the simulator's own unit, options and pacing, driven by the
// page's simulated port instead of a poll loop over a pseudo-terminal. The page hands it
// what the engine wrote (sim_hear) and runs it when its next deadline comes (sim_tick).
#include <emscripten.h>

#include <memory>
#include <string>
#include <vector>

#include "../Clock.h"
#include "../EventLog.h"
#include "../ImageRecorder.h"
#include "../PacedInput.h"
#include "../PseudoTerminal.h"
#include "../SimOptions.h"
#include "../Transmitter.h"
#include "../Unit.h"

namespace {

struct Simulation {
    SimOptions options;
    EventLog log{nowUs()};
    ImageRecorder recorder;
    PseudoTerminal line;
    std::unique_ptr<Transmitter> out;
    std::unique_ptr<PacedInput> input;
    std::unique_ptr<Unit> unit;
};

Simulation* gSimulation = nullptr;

}  // namespace

extern "C" {

// The simulator's command line, one argument per line ("--variant\nrx\n--rate\n57600").
// 0 when the unit runs, 2 when the options are refused (standard error says why).
EMSCRIPTEN_KEEPALIVE int sim_start(const char* argumentLines) {
    std::vector<std::string> arguments = {"unit-sim", "--dir", "."};
    std::string text = argumentLines;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find('\n', from);
        arguments.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    auto simulation = std::make_unique<Simulation>();
    std::string error;
    if (!parseOptions(static_cast<int>(argv.size()), argv.data(), simulation->options, error) ||
        !simulation->options.units.empty()) {
        fprintf(stderr, "unit-sim: %s\n", error.empty() ? "--units is for the command line" : error.c_str());
        return 2;
    }
    Simulation& s = *simulation;
    s.line.create(".", s.options.port, s.options.rate, error);
    s.out = std::make_unique<Transmitter>(s.line, s.log, s.options.pace, s.options.faults.trickle ? s.options.gapMs : -1);
    s.input = std::make_unique<PacedInput>(s.line, s.log, s.options.pace, s.options.paceLagMs * int64_t{1000});
    s.unit = std::make_unique<Unit>(s.options, s.line, *s.input, *s.out, s.log, s.recorder);
    s.unit->start();
    gSimulation = simulation.release();
    return 0;
}

// Bytes the engine wrote, at the line speed the port is open at.
EMSCRIPTEN_KEEPALIVE void sim_hear(const char* bytes, int count) {
    Simulation& s = *gSimulation;
    const int64_t now = nowUs();
    s.out->stopFlood("the tool wrote");
    s.input->push(std::string(bytes, static_cast<size_t>(count)), s.line.lineSpeed(), now);
}

// Runs what is due; returns the microseconds until it is to run again (-1: only when the
// engine writes).
EMSCRIPTEN_KEEPALIVE double sim_tick() {
    Simulation& s = *gSimulation;
    const int64_t now = nowUs();
    HeardBytes heard;
    while (!s.unit->gone() && s.input->takeDue(now, heard)) s.unit->hear(heard.bytes, heard.speed, now);
    s.unit->onTime(now);
    if (s.unit->gone()) return -1;
    s.input->updateHold(now);
    s.out->pump(now);
    const int64_t deadline = std::min({s.unit->nextDeadline(), s.input->nextDeadline(), s.out->nextDeadline(now)});
    if (deadline == kNever) return -1;
    return static_cast<double>(deadline > now ? deadline - now : 0);
}

// While the virtual line is busy the unit takes no more: the engine's writes wait.
EMSCRIPTEN_KEEPALIVE int sim_holds() { return gSimulation->line.holdsToolOutput() || gSimulation->unit->stalled(); }

EMSCRIPTEN_KEEPALIVE int sim_gone() { return gSimulation->unit->gone(); }
}
