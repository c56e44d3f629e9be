// What the modes for several units need of the operating system besides the ports:
// starting this program again for one port, stopping it, the stop requests of the user,
// the console, and the capture of the program's own console texts for --json. One
// implementation per system: platform/<system>/FleetProcess.cpp.
#ifndef FLEET_SYSTEM_PROCESS_H
#define FLEET_SYSTEM_PROCESS_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace fleet {

// Another process of this program. Its standard output comes to us through a pipe; its
// standard error is ours; it has no standard input. It never outlives this process: on
// Linux it is sent SIGTERM when we end, on Windows it belongs to a job object that ends
// its processes when we do.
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

// Whether standard output is a terminal (a console) that can redraw lines in place; on
// Windows this turns on its handling of the escape sequences for that.
bool outputIsTerminal();
// Columns of that terminal; 80 when it does not say.
int terminalWidth();

// This process's own standard output and standard error, redirected into pipes while
// the system's modules talk to a unit, so that --json can put events in place of their
// console texts. The original standard output stays reachable for the events.
class OutputCapture {
public:
    virtual ~OutputCapture() = default;
    // Writes text to the original standard output, whole.
    virtual void writeOriginal(const std::string& text) = 0;
    // Blocking reads of what was written to standard output and standard error since the
    // capture began; 0 once finish() has been called and all was read.
    virtual long readOutput(char* buffer, size_t size) = 0;
    virtual long readErrors(char* buffer, size_t size) = 0;
    // Puts both streams back as they were.
    virtual void finish() = 0;
};

std::unique_ptr<OutputCapture> captureOutput(std::string& error);

// The machine's name, for reports that gather several machines.
std::string hostName();
// "linux" or "windows".
const char* systemName();
// What the usage text says of this system's ports and stop requests.
const char* systemUsageNotes();

}  // namespace fleet

#endif
