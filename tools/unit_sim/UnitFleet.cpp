/*
 * Runs several simulated units as child processes and holds back their start-up announcement until
 * all of them are ready. Each child gets its own unit's options, and its standard output is the
 * write end of a shared pipe. The parent counts newlines on that pipe until it has one per unit,
 * then prints everything it collected at once. After that it only waits for children to end. The
 * signal handler only sets a flag, and both loops check that flag to stop and reap every child.
 */
#include "UnitFleet.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t gStop = 0;

void onSignal(int) { gStop = 1; }

void stopAll(const std::vector<pid_t>& children) {
    for (const pid_t child : children)
        if (child > 0) kill(child, SIGTERM);
}

// Waits for every child; they remove their links as they end.
void reapAll(std::vector<pid_t>& children) {
    for (pid_t& child : children) {
        if (child <= 0) continue;
        // EINTR is retried so that a signal arriving mid-wait still leaves each child reaped.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        child = -1;
    }
}

}  // namespace

int runUnits(const SimOptions& options, int (*runOne)(const SimOptions&)) {
    if (!options.saveDir.empty()) {
        for (const UnitEntry& entry : options.units) {
            const std::string dir = options.saveDir + "/COM" + std::to_string(entry.port);
            // An existing directory is accepted, so a reused save directory does not count as a
            // failure.
            if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
                fprintf(stderr, "unit-sim: cannot make %s: %s\n", dir.c_str(), strerror(errno));
                return 1;
            }
        }
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) sigaction(number, &action, nullptr);

    // The units say they are ready on a pipe of ours; we say it for all at once.
    int ready[2];
    if (pipe(ready) != 0) {
        fprintf(stderr, "unit-sim: cannot make a pipe: %s\n", strerror(errno));
        return 1;
    }
    // Flushing before the forks keeps buffered output from being copied into each child and
    // printed twice.
    fflush(stdout);
    std::vector<pid_t> children;
    for (const UnitEntry& entry : options.units) {
        const SimOptions one = optionsOfUnit(options, entry);
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            dup2(ready[1], STDOUT_FILENO);
            close(ready[1]);
            // Children restore the default actions, so the SIGTERM from stopAll ends them rather
            // than only setting their copy of the flag.
            signal(SIGTERM, SIG_DFL);
            signal(SIGINT, SIG_DFL);
            signal(SIGHUP, SIG_DFL);
            fflush(stdout);
            _exit(runOne(one));
        }
        if (child < 0) {
            fprintf(stderr, "unit-sim: cannot start a unit: %s\n", strerror(errno));
            stopAll(children);
            reapAll(children);
            return 1;
        }
        children.push_back(child);
    }
    // Once the parent's write end is closed, read returns 0 after every child has closed its own,
    // which ends the loop.
    close(ready[1]);

    std::string lines;
    size_t count = 0;
    char buffer[1024];
    bool unitEnded = false;
    // With three units the loop ends at the third newline; the 100 ms poll timeout lets it recheck
    // the flag and child exits.
    while (count < options.units.size() && !gStop && !unitEnded) {
        struct pollfd readable = {ready[0], POLLIN, 0};
        if (poll(&readable, 1, 100) > 0) {
            const ssize_t got = read(ready[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            for (ssize_t i = 0; i < got; ++i)
                if (buffer[i] == '\n') ++count;
            lines.append(buffer, static_cast<size_t>(got));
        }
        // A unit that ended before it was ready has said why on standard error.
        for (pid_t& child : children) {
            if (child > 0 && waitpid(child, nullptr, WNOHANG) == child) {
                child = -1;
                unitEnded = true;
            }
        }
    }
    close(ready[0]);
    if (count < options.units.size()) {
        stopAll(children);
        reapAll(children);
        // A signal counts as a normal stop; a child that ended early, or a closed pipe, is an
        // error.
        return gStop ? 0 : 1;
    }
    fputs(lines.c_str(), stdout);
    fflush(stdout);

    // Until every unit has ended (a hang-up fault ends one) or we are told to stop.
    size_t running = children.size();
    while (running > 0) {
        if (gStop) {
            stopAll(children);
            reapAll(children);
            return 0;
        }
        // The handler has no SA_RESTART, so a signal breaks this blocking wait with EINTR and the
        // flag is checked on the next pass.
        const pid_t ended = waitpid(-1, nullptr, 0);
        if (ended < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (pid_t& child : children) {
            if (child == ended) {
                child = -1;
                --running;
            }
        }
    }
    return 0;
}
