// Processes, stop requests, the console and standard output, on Windows.
#include "SystemProcess.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <mutex>

#include "WindowsApi.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace fleet {

namespace {

// Exit code a stopped child is given (as a shell would show a child ended by Ctrl-C).
const UINT kStoppedExitCode = 130;
// How long a closing console lets us stop and report before it ends the process.
const DWORD kCloseGraceMs = 4500;

// Every child belongs to this job: when our last handle to it goes, which happens at our
// end however it comes, the system ends every process in it.
HANDLE theJob() {
    static HANDLE job = [] {
        HANDLE created = CreateJobObjectA(nullptr, nullptr);
        if (created) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
            ZeroMemory(&limits, sizeof limits);
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
        return created;
    }();
    return job;
}

// One argument as the C runtime of the child splits its command line back.
std::string quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string text = "\"";
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') text.append(backslashes * 2 + 1, '\\');
        else text.append(backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, '\\');
    return text + "\"";
}

class WindowsChild : public ChildProcess {
public:
    WindowsChild(HANDLE process, HANDLE output) : process_(process), output_(output) {}
    ~WindowsChild() override {
        stop();
        wait();
        CloseHandle(output_);
        CloseHandle(process_);
    }

    long read(char* buffer, size_t size) override {
        DWORD got = 0;
        if (!ReadFile(output_, buffer, static_cast<DWORD>(size), &got, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        return static_cast<long>(got);
    }

    int wait() override {
        WaitForSingleObject(process_, INFINITE);
        DWORD code = 255;
        GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }

    // The system closes the child's port as it ends it.
    void stop() override { TerminateProcess(process_, kStoppedExitCode); }

private:
    HANDLE process_;
    HANDLE output_;
};

volatile LONG gStopStatus = 0;
HANDLE gStopHandledEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: InterlockedCompareExchange(&gStopStatus, 130, 0); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The process ends when this returns: first let the run stop its children and end
        // by itself, with its own status.
        InterlockedCompareExchange(&gStopStatus, 129, 0);
        if (gStopHandledEvent && WaitForSingleObject(gStopHandledEvent, kCloseGraceMs) == WAIT_OBJECT_0) Sleep(500);
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

std::unique_ptr<ChildProcess> startThisProgram(const std::vector<std::string>& arguments, std::string& error) {
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self) {
        error = "cannot tell where this program is";
        return nullptr;
    }
    std::string commandLine = quoted(self);
    for (const std::string& argument : arguments) commandLine += " " + quoted(argument);

    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
        error = "cannot make a pipe (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    // Only the handles meant for this child are inheritable, and only while it starts;
    // children are started one after another from one thread.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE nothing = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr);
    SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION started;
    ZeroMemory(&started, sizeof started);
    // Suspended until it is in the job, so that it cannot get away from it.
    const BOOL created = CreateProcessA(self, &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                        nullptr, &startup, &started);
    const DWORD createError = GetLastError();
    CloseHandle(writeEnd);
    if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
    if (!created) {
        CloseHandle(readEnd);
        error = "cannot start a process (error " + std::to_string(createError) + ")";
        return nullptr;
    }
    const HANDLE job = theJob();
    if (job) AssignProcessToJobObject(job, started.hProcess);
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    return std::make_unique<WindowsChild>(started.hProcess, readEnd);
}

void installStopHandlers() {
    gStopHandledEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int stopRequested() { return static_cast<int>(gStopStatus); }

void stopHandled() {
    if (gStopHandledEvent) SetEvent(gStopHandledEvent);
}

bool outputIsTerminal() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(output, &mode)) return false;
    // The console redraws lines in place with the escape sequences a terminal takes
    // (Windows 10 and later); an older one gets a line per change instead.
    return SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void terminalSize(int& columns, int& rows) {
    columns = 80;
    rows = 24;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return;
    columns = info.srWindow.Right - info.srWindow.Left + 1;
    rows = info.srWindow.Bottom - info.srWindow.Top + 1;
}

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails already.
void ignoreBrokenPipe() {}

// Through the C runtime's descriptors, which the system's modules write to; the copy of
// standard output keeps its text mode, so that each event's line ends with CR LF.
FILE* takeStandardOutputForEvents(std::string& error) {
    fflush(stdout);
    const int events = _dup(1);
    const int nothing = _open("NUL", _O_WRONLY);
    FILE* const stream = events >= 0 && nothing >= 0 ? _fdopen(events, "w") : nullptr;
    if (!stream) {
        error = "cannot set standard output aside for the events";
        if (events >= 0) _close(events);
        if (nothing >= 0) _close(nothing);
        return nullptr;
    }
    _dup2(nothing, 1);
    _close(nothing);
    return stream;
}

std::string hostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

const char* systemName() { return "windows"; }

const char* systemUsageNotes() {
    return "  On Windows, --list and --all take every COM port that Windows or SetupAPI lists,\n"
           "  numbers above 32 included; --port, --ports and --exclude take COM numbers (as\n"
           "  Device Manager shows them).\n"
           "  Ctrl-C, Ctrl-Break or closing the console window stops every upgrade and search\n"
           "  at once; each unit's line says where it was and whether anything was uploaded.\n"
           "  Exit status 130 (129 when the window was closed). In a batch file,\n"
           "  \"if errorlevel 1\" is true for every status of 1 or more: test the highest first.\n";
}

}  // namespace fleet
