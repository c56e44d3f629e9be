// Processes, stop requests, the console and the capture of our own output, on Windows.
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
    HANDLE errors = nullptr;
    const HANDLE ourErrors = GetStdHandle(STD_ERROR_HANDLE);
    if (ourErrors && ourErrors != INVALID_HANDLE_VALUE)
        DuplicateHandle(GetCurrentProcess(), ourErrors, GetCurrentProcess(), &errors, 0, TRUE, DUPLICATE_SAME_ACCESS);
    SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = writeEnd;
    startup.hStdError = errors ? errors : nothing;
    PROCESS_INFORMATION started;
    ZeroMemory(&started, sizeof started);
    // Suspended until it is in the job, so that it cannot get away from it.
    const BOOL created = CreateProcessA(self, &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                        nullptr, &startup, &started);
    const DWORD createError = GetLastError();
    CloseHandle(writeEnd);
    if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
    if (errors) CloseHandle(errors);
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

int terminalWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

namespace {

// Through the C runtime's descriptors, which the system's modules write to: the pipes are
// binary, so their texts arrive as written; the original standard output keeps its text
// mode.
class WindowsCapture : public OutputCapture {
public:
    ~WindowsCapture() override {
        finish();
        for (const int fd : {outRead_, errRead_, savedOut_, savedErr_}) {
            if (fd >= 0) _close(fd);
        }
    }

    bool start(std::string& error) {
        int out[2];
        int err[2];
        if (_pipe(out, 65536, _O_BINARY | _O_NOINHERIT) != 0) {
            error = "cannot make a pipe";
            return false;
        }
        if (_pipe(err, 65536, _O_BINARY | _O_NOINHERIT) != 0) {
            error = "cannot make a pipe";
            _close(out[0]);
            _close(out[1]);
            return false;
        }
        savedOut_ = _dup(1);
        savedErr_ = _dup(2);
        outRead_ = out[0];
        errRead_ = err[0];
        _dup2(out[1], 1);
        _dup2(err[1], 2);
        _close(out[1]);
        _close(err[1]);
        return true;
    }

    void writeOriginal(const std::string& text) override {
        const char* bytes = text.data();
        size_t left = text.size();
        while (left > 0) {
            const int done = _write(savedOut_, bytes, static_cast<unsigned>(left));
            if (done <= 0) return;
            bytes += done;
            left -= static_cast<size_t>(done);
        }
    }

    long readOutput(char* buffer, size_t size) override { return readFrom(outRead_, buffer, size); }
    long readErrors(char* buffer, size_t size) override { return readFrom(errRead_, buffer, size); }

    // Putting the originals back closes the pipes' last write ends: the readers see the
    // end. The copy of the original standard output stays for writeOriginal until the end.
    void finish() override {
        if (finished_) return;
        finished_ = true;
        _dup2(savedOut_, 1);
        _dup2(savedErr_, 2);
    }

private:
    static long readFrom(int fd, char* buffer, size_t size) {
        const int got = _read(fd, buffer, static_cast<unsigned>(size));
        return got < 0 ? -1 : got;
    }

    int savedOut_ = -1;
    int savedErr_ = -1;
    int outRead_ = -1;
    int errRead_ = -1;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<OutputCapture> captureOutput(std::string& error) {
    auto capture = std::make_unique<WindowsCapture>();
    if (!capture->start(error)) return nullptr;
    return capture;
}

std::string hostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

const char* systemName() { return "windows"; }

const char* systemUsageNotes() {
    return "  On Windows, --port takes a COM number only (as Device Manager shows it).\n"
           "  Ctrl-C, Ctrl-Break or closing the console window stops every upgrade and search\n"
           "  at once; each unit's line says where it was and whether anything was uploaded.\n"
           "  Exit status 130 (129 when the window was closed). In a batch file,\n"
           "  \"if errorlevel 1\" is true for every status of 1 or more: test the highest first.\n";
}

}  // namespace fleet
