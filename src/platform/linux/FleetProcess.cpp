// Processes, stop requests, the terminal and standard output, on Linux.
#include "SystemProcess.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>

namespace fleet {

namespace {

long readRetrying(int fd, char* buffer, size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

class LinuxChild : public ChildProcess {
public:
    LinuxChild(pid_t pid, int output) : pid_(pid), output_(output) {}
    ~LinuxChild() override {
        stop();
        wait();
        if (output_ >= 0) close(output_);
    }

    long read(char* buffer, size_t size) override { return readRetrying(output_, buffer, size); }

    int wait() override {
        // The child is only looked at here, then reaped under the lock: stop() never
        // signals a process number that another process may have taken over by then.
        siginfo_t info;
        memset(&info, 0, sizeof info);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (reaped_) return status_;
        }
        while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (reaped_) return status_;
        int raw = 0;
        while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : 255;
        reaped_ = true;
        return status_;
    }

    // SIGTERM: the tool gives its port back and ends at once (its own handler).
    void stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!reaped_) kill(pid_, SIGTERM);
    }

private:
    pid_t pid_;
    int output_;
    std::mutex mutex_;
    bool reaped_ = false;
    int status_ = -1;
};

// The signals that stop a run, as the user or the system sends them.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t gStopSignal = 0;

void onStopSignal(int number) { gStopSignal = number; }

}  // namespace

std::unique_ptr<ChildProcess> startThisProgram(const std::vector<std::string>& arguments, std::string& error) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        error = std::string("cannot tell where this program is: ") + strerror(errno);
        return nullptr;
    }
    self[length] = '\0';
    // Everything the child needs is made before fork: after it, in a process with
    // threads, only async-signal-safe calls are allowed until exec.
    std::vector<char*> argv;
    argv.push_back(self);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + strerror(errno);
        return nullptr;
    }
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    // Until exec the child has our stop handler, which would take a stop meant for it and
    // let it go on to a whole upgrade: the stop signals wait, blocked, until the child has
    // their default action back.
    sigset_t stopSignals;
    sigset_t before;
    sigemptyset(&stopSignals);
    for (const int number : kStopSignals) sigaddset(&stopSignals, number);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &before);
    const pid_t pid = fork();
    if (pid == 0) {
        struct sigaction byDefault;
        memset(&byDefault, 0, sizeof byDefault);
        byDefault.sa_handler = SIG_DFL;
        for (const int number : kStopSignals) sigaction(number, &byDefault, nullptr);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (nothing >= 0) dup2(nothing, STDIN_FILENO);
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        // No child outlives us, however we end.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(143);
        execv(self, argv.data());
        _exit(127);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(pipeFds[1]);
    if (nothing >= 0) close(nothing);
    if (pid < 0) {
        close(pipeFds[0]);
        error = std::string("cannot start a process: ") + strerror(forkError);
        return nullptr;
    }
    return std::make_unique<LinuxChild>(pid, pipeFds[0]);
}

void installStopHandlers() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int number : kStopSignals) sigaction(number, &action, nullptr);
}

int stopRequested() { return gStopSignal ? 128 + gStopSignal : 0; }

void stopHandled() {}

bool outputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

void terminalSize(int& columns, int& rows) {
    columns = 80;
    rows = 24;
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return;
    if (size.ws_col > 0) columns = size.ws_col;
    if (size.ws_row > 0) rows = size.ws_row;
}

void ignoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

FILE* takeStandardOutputForEvents(std::string& error) {
    fflush(stdout);
    const int events = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
    FILE* const stream = events >= 0 && nothing >= 0 ? fdopen(events, "w") : nullptr;
    if (!stream) {
        error = std::string("cannot set standard output aside for the events: ") + strerror(errno);
        if (events >= 0) close(events);
        if (nothing >= 0) close(nothing);
        return nullptr;
    }
    dup2(nothing, STDOUT_FILENO);
    close(nothing);
    return stream;
}

std::string hostName() {
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0) return "";
    name[sizeof name - 1] = '\0';
    return name;
}

const char* systemName() { return "linux"; }

const char* systemUsageNotes() {
    return "  On Linux, --list and --all take the COMn links of COM_PORT_DIR when it is set;\n"
           "  otherwise every serial device of the system: each /dev/ttyUSB* and /dev/ttyACM*,\n"
           "  the /dev/ttyS* that have a UART behind them, and whatever /dev/serial/by-id names.\n"
           "  A device of the table under Ports keeps its COM number; any other is named by its\n"
           "  device (ttyUSB12) and shown with its /dev/serial/by-id name where it has one.\n"
           "  --port, --ports and --exclude take such a device path as well as a COM number.\n"
           "  Ctrl-C, SIGTERM or SIGHUP stops every upgrade and search at once; each unit's line\n"
           "  says where it was and whether anything was uploaded. Exit status 130, 143, 129.\n";
}

}  // namespace fleet
