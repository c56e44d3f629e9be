// What the modes for several units need of the operating system besides the ports:
// starting this program again for one port, stopping it, the stop requests of the user,
// the console, and a broken pipe that must not end a run. One implementation per system:
// platform/<system>/FleetProcess.cpp.
#ifndef FLEET_SYSTEM_PROCESS_H
#define FLEET_SYSTEM_PROCESS_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace fleet {

// Another process of this program. Its standard output and standard error come to us
// through one pipe (its events, and whatever it says besides them, in the order it wrote
// them); it has no standard input. It never outlives this process: on Linux it is sent
// SIGTERM when we end, on Windows it belongs to a job object that ends its processes when
// we do.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    // Blocks for what the child wrote next; 0 at the end of its output, -1 on an error.
    virtual long read(char* buffer, size_t size) = 0;
    // Blocks until the child has ended; its exit status as a shell shows it (on Linux
    // 128 + the signal for a child ended by one).
    virtual int wait() = 0;
    // Ends the child now; it gives its port back on the way (the system closes it).
    virtual void stop() = 0;
};

// Starts this program with arguments. Null, with the reason, when it cannot.
std::unique_ptr<ChildProcess> startThisProgram(const std::vector<std::string>& arguments, std::string& error);

// Ctrl-C, SIGTERM and SIGHUP on Linux; Ctrl-C, Ctrl-Break and closing the console
// window on Windows. After installStopHandlers, stopRequested() says whether one came:
// 0, or the exit status the run ends with (130 for Ctrl-C and Ctrl-Break, 143 for
// SIGTERM, 129 for SIGHUP and a closed console).
void installStopHandlers();
int stopRequested();
// Called once every child has been stopped and reported: on Windows a closing console
// waits for this before it ends the process.
void stopHandled();

// A write to a pipe whose reader has gone fails from now on, instead of ending the
// process (SIGPIPE on Linux).
void ignoreBrokenPipe();

// Whether standard output is a terminal (a console) that can redraw lines in place; on
// Windows this turns on its handling of the escape sequences for that.
bool outputIsTerminal();
// Columns and rows of that terminal; 80 and 24 when it does not say.
void terminalSize(int& columns, int& rows);

// The stream for the JSON Lines of a run on one port: what standard output was. The
// descriptor of standard output itself then leads to the null device, so that the system's
// console texts, which such a run has no reader for, go nowhere. Null, with the reason,
// when it cannot.
FILE* takeStandardOutputForEvents(std::string& error);

// The machine's name, for reports that gather several machines.
std::string hostName();
// "linux" or "windows".
const char* systemName();
// What the usage text says of this system's ports and stop requests.
const char* systemUsageNotes();

}  // namespace fleet

#endif
