// Processes, stop requests, the terminal and the capture of our own output, on Linux.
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

void writeWhole(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, bytes, size);
        if (done > 0) {
            bytes += done;
            size -= static_cast<size_t>(done);
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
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

int terminalWidth() {
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

namespace {

class LinuxCapture : public OutputCapture {
public:
    ~LinuxCapture() override {
        finish();
        for (const int fd : {outRead_, errRead_, savedOut_, savedErr_}) {
            if (fd >= 0) close(fd);
        }
    }

    bool start(std::string& error) {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            error = std::string("cannot make a pipe: ") + strerror(errno);
            return false;
        }
        if (pipe2(err, O_CLOEXEC) != 0) {
            error = std::string("cannot make a pipe: ") + strerror(errno);
            close(out[0]);
            close(out[1]);
            return false;
        }
        savedOut_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        savedErr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        outRead_ = out[0];
        errRead_ = err[0];
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[1]);
        close(err[1]);
        return true;
    }

    void writeOriginal(const std::string& text) override { writeWhole(savedOut_, text.data(), text.size()); }
    long readOutput(char* buffer, size_t size) override { return readRetrying(outRead_, buffer, size); }
    long readErrors(char* buffer, size_t size) override { return readRetrying(errRead_, buffer, size); }

    // Putting the originals back closes the pipes' last write ends: the readers see the
    // end. The copy of the original standard output stays for writeOriginal until the end.
    void finish() override {
        if (finished_) return;
        finished_ = true;
        dup2(savedOut_, STDOUT_FILENO);
        dup2(savedErr_, STDERR_FILENO);
    }

private:
    int savedOut_ = -1;
    int savedErr_ = -1;
    int outRead_ = -1;
    int errRead_ = -1;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<OutputCapture> captureOutput(std::string& error) {
    auto capture = std::make_unique<LinuxCapture>();
    if (!capture->start(error)) return nullptr;
    return capture;
}

std::string hostName() {
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0) return "";
    name[sizeof name - 1] = '\0';
    return name;
}

const char* systemName() { return "linux"; }

const char* systemUsageNotes() {
    return "  On Linux, --port also takes a device path, such as /dev/serial/by-id/usb-FTDI_...: it\n"
           "  stands for the COM number whose device it leads to (through COM_PORT_DIR, or the\n"
           "  table under Ports).\n"
           "  Ctrl-C, SIGTERM or SIGHUP stops every upgrade and search at once; each unit's line\n"
           "  says where it was and whether anything was uploaded. Exit status 130, 143, 129.\n";
}

}  // namespace fleet
