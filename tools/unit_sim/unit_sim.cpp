// unit-sim: one TX or RX unit of the extender on a pseudo-terminal, so that the upgrade
// tool can run without hardware. One thread, one poll loop: it reads what the tool sends,
// hears it at the line speed the tool has set, and answers as a unit would.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "Clock.h"
#include "EventLog.h"
#include "ImageRecorder.h"
#include "PacedInput.h"
#include "Platform.h"
#include "PseudoTerminal.h"
#include "SimOptions.h"
#include "Transmitter.h"
#include "Unit.h"
#include "UnitFleet.h"

namespace {

int gSignalPipe[2] = {-1, -1};
volatile sig_atomic_t gSignal = 0;

void onSignal(int number) {
    gSignal = number;
    const char byte = 1;
    const ssize_t ignored = write(gSignalPipe[1], &byte, 1);
    (void)ignored;
}

bool installSignals(std::string& error) {
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot create a pipe: ") + strerror(errno);
        return false;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) sigaction(number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

bool isDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int timeoutMs(int64_t deadline, int64_t now) {
    if (deadline == kNever) return -1;
    if (deadline <= now) return 0;
    // Round up: waking a little late is harmless, waking early would only loop once more.
    return static_cast<int>(std::min<int64_t>((deadline - now + 999) / 1000, 60000));
}

// While nobody has the port open the unit waits for someone to open it, and looks at the
// line again at least this often (this often at all where the system does not tell).
const int64_t kNobodyRecheckUs = 100000;
const int64_t kNobodyRecheckBlindUs = 5000;

enum class FromTool { Bytes, Nothing, Nobody };

// Reads one chunk of what the tool sent. One, not all there is: the unit must hear each
// chunk before the next is taken, or a tool writing without pause would get a whole image
// into the unit before it could, say, hang up in the middle of it. What the tool wrote
// before it closed the port is still read; then the master says EIO until it opens the
// port again: nobody is on the line.
FromTool readFromTool(PseudoTerminal& line, PacedInput& input, Transmitter& out, int64_t now) {
    char chunk[65536];
    ssize_t count;
    do {
        count = read(line.master(), chunk, sizeof chunk);
    } while (count < 0 && errno == EINTR);
    if (count < 0 && errno == EIO) return FromTool::Nobody;
    if (count <= 0) return FromTool::Nothing;
    // The flood faults run until the tool says something new.
    out.stopFlood("the tool wrote");
    input.push(std::string(chunk, static_cast<size_t>(count)), line.lineSpeed(), now);
    return FromTool::Bytes;
}

// One life of the unit on its own pseudo-terminal, until it hangs up or a signal comes.
// True when it hung up.
bool live(const SimOptions& options, EventLog& log, ImageRecorder& recorder, bool first, std::string& error) {
    PseudoTerminal line;
    if (!line.create(options.dir, options.port, options.rate, error)) return false;

    Transmitter out(line, log, options.pace, options.faults.trickle ? options.gapMs : -1);
    PacedInput input(line, log, options.pace, options.paceLagMs * int64_t{1000});
    Unit unit(options, line, input, out, log, recorder);
    unit.start();
    if (first) {
        printf("unit-sim: COM%d %s %s %u\n", options.port, line.slavePath().c_str(), options.rx ? "RX" : "TX",
               options.rate);
        fflush(stdout);
    }

    bool nobodyOnLine = false;
    while (!unit.gone() && gSignal == 0) {
        int64_t now = nowUs();
        int64_t deadline = std::min({unit.nextDeadline(), input.nextDeadline(), out.nextDeadline(now)});
        const int64_t recheckUs = line.openings() >= 0 ? kNobodyRecheckUs : kNobodyRecheckBlindUs;
        if (nobodyOnLine) deadline = std::min(deadline, now + recheckUs);
        const bool reading = !line.holdsToolOutput() && !unit.stalled();
        const short events = static_cast<short>((reading ? POLLIN : 0) | (out.waitsForRoom() ? POLLOUT : 0));
        struct pollfd watched[3] = {{nobodyOnLine ? -1 : line.master(), events, 0},
                                    {gSignalPipe[0], POLLIN, 0},
                                    {nobodyOnLine ? line.openings() : -1, POLLIN, 0}};
        const int ready = poll(watched, 3, timeoutMs(deadline, now));
        if (ready < 0 && errno != EINTR) {
            fprintf(stderr, "unit-sim: poll failed: %s\n", strerror(errno));
            break;
        }
        now = nowUs();
        if (nobodyOnLine) {
            nobodyOnLine = false;  // someone opened the port, or it is time to look again
        } else {
            const short happened = ready > 0 ? watched[0].revents : 0;
            bool nobody = (happened & (POLLHUP | POLLERR)) != 0;
            if (happened & POLLIN) nobody = readFromTool(line, input, out, now) == FromTool::Nobody;
            if (nobody) nobodyOnLine = line.nobodyOnLine();
            if (happened & POLLOUT) out.roomAvailable();
        }
        HeardBytes heard;
        while (!unit.gone() && input.takeDue(now, heard)) unit.hear(heard.bytes, heard.speed, now);
        unit.onTime(now);
        if (unit.gone()) break;
        input.updateHold(now);
        out.pump(now);
    }
    const bool hungUp = unit.gone();
    line.hangUp();
    return hungUp;
}

int run(const SimOptions& given) {
    SimOptions options = given;
    const int64_t startUs = nowUs();
    std::string error;
    EventLog log(startUs);
    ImageRecorder recorder;
    if (!isDirectory(options.dir)) error = "the port directory " + options.dir + " does not exist";
    else if (!options.saveDir.empty() && !isDirectory(options.saveDir)) error = "the save directory " + options.saveDir + " does not exist";
    if (error.empty() && log.open(options.logPath, error) && recorder.open(options.saveDir, error)) installSignals(error);
    for (bool first = true; error.empty(); first = false) {
        const bool hungUp = live(options, log, recorder, first, error);
        if (!error.empty()) break;
        if (!hungUp || gSignal != 0 || !options.faults.replug) {
            if (gSignal != 0) log.write("state", std::string("ended by ") + strsignal(gSignal));
            return 0;
        }
        // An adapter plugged in again: the same link, a new device, the hang-up faults gone.
        log.write("state", "plugged in again");
        options.faults.hangupL = options.faults.hangupH = false;
        options.faults.hangupAfterProbe = options.faults.hangupIdentify = false;
        options.faults.replug = false;
    }
    fprintf(stderr, "unit-sim: %s\n", error.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // First: the pseudo-terminal must never take the number of a closed standard stream.
    if (!Platform_OpenStandardDescriptors()) return 2;
    SimOptions options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        fprintf(stderr, "unit-sim: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        printUsage(stdout);
        return 0;
    }
    if (!options.units.empty()) return runUnits(options, run);
    return run(options);
}
