/*
 * Boots a QEMU guest under TCG with the newest kernel in /boot that has the USB host and FTDI
 * driver modules, and an initramfs holding busybox, the tool builds, those modules and the
 * fixture's init. Each GuestAdapter becomes an emulated USB serial adapter on a hub, backed by a
 * host device path. The constructor checks prerequisites, prepares the tree, launches QEMU and
 * waits for "@@ready" on the control serial port. Afterwards start, finish, run and waitUntilShown
 * exchange lines over that port through the shared pending_ buffer, and unplug removes an adapter
 * through the monitor socket.
 */
#include "RealDriverGuest.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "TestPaths.h"

namespace {

const char* const kQemu = "qemu-system-x86_64";
// The drivers the guest loads, with what they need (from the kernel's modules.dep): the
// USB host controller (its hub driver is part of usbcore), and the FTDI adapters' driver.
const char* const kDrivers[] = {"xhci-pci", "ftdi_sio"};
// The tools the guest carries. The test-time tool of the suite opens a real adapter there
// (its kernel is booted with the mark it looks for); the others keep to simulated ports.
const char* const kGuestPrograms[] = {"KestraneFwUpgrade", "KestraneFwUpgrade-testtime",
                                      "KestraneFwUpgrade-testtime-real-driver"};
const char* const kGuestMark = "kestrane.real_driver_guest";
const int kAdaptersPerHub = 8;
// A guest boots under TCG in some ten seconds on an idle machine; a busy one takes longer.
const int kBootTimeoutMs = 300000;

long long nowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Wraps text in single quotes for the shell, turning each ' into '\'' (close, escaped quote,
// reopen): it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// system() gives 0 only when the shell ran and the command exited with status 0.
bool shell(const std::string& command) { return system(command.c_str()) == 0; }

// Returns the whole standard output, or "" when popen fails; the exit status is not looked at.
std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* const pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    pclose(pipe);
    return out;
}

// Searches PATH, where an empty entry means the current directory, and then the usual sbin and bin
// directories; returns "" when no executable is found.
std::string inPath(const char* program) {
    const char* const path = getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    for (const char* dirName : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const std::string candidate = std::string(dirName) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// With 5000 bytes of text and a limit of 4000, returns "..." followed by the last 4000 bytes.
std::string tail(const std::string& text, size_t bytes) {
    return text.size() <= bytes ? text : "..." + text.substr(text.size() - bytes);
}

struct GuestKernel {
    std::string version;
    std::string image;        // /boot/vmlinuz-<version>
    std::string modulesDir;   // /lib/modules/<version>
    std::vector<std::string> modules;  // the driver modules, in the order they load
};

// The modules of kDrivers and those they need, each after what it needs.
bool driverModules(const std::string& modulesDir, std::vector<std::string>& ordered) {
    std::ifstream dep(modulesDir + "/modules.dep");
    if (!dep) return false;
    // A modules.dep line such as "a/foo.ko.xz: a/bar.ko.xz" maps foo to its path "a/foo.ko.xz" and
    // its needs ["a/bar.ko.xz"].
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> byName;
    std::string line;
    while (std::getline(dep, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string path = line.substr(0, colon);
        std::string name = path.substr(path.rfind('/') + 1);
        // Cutting at ".ko" drops any compression suffix too: "ftdi_sio.ko.xz" gives "ftdi_sio".
        name = name.substr(0, name.find(".ko"));
        std::istringstream rest(line.substr(colon + 1));
        std::vector<std::string> needs;
        std::string need;
        while (rest >> need) needs.push_back(need);
        byName[name] = {path, needs};
    }
    for (const char* driver : kDrivers) {
        const auto found = byName.find(driver);
        // One missing driver rejects the whole kernel, and findKernel then tries an older version.
        if (found == byName.end()) return false;
        // modules.dep lists what a module needs nearest first: load from the far end.
        std::vector<std::string> chain(found->second.second.rbegin(), found->second.second.rend());
        chain.push_back(found->second.first);
        for (const std::string& module : chain)
            if (std::find(ordered.begin(), ordered.end(), module) == ordered.end()) ordered.push_back(module);
    }
    return true;
}

// The newest Debian kernel whose modules include the drivers.
bool findKernel(GuestKernel& kernel) {
    DIR* const boot = opendir("/boot");
    if (!boot) return false;
    std::vector<std::string> versions;
    while (const struct dirent* const entry = readdir(boot)) {
        const std::string name = entry->d_name;
        // rfind with position 0 is a prefix test; substr(8) drops "vmlinuz-".
        if (name.rfind("vmlinuz-", 0) == 0) versions.push_back(name.substr(8));
    }
    closedir(boot);
    // Versions are tried from the greatest string down, and the first whose modules.dep lists
    // every driver wins.
    std::sort(versions.begin(), versions.end());
    for (auto version = versions.rbegin(); version != versions.rend(); ++version) {
        GuestKernel candidate;
        candidate.version = *version;
        candidate.image = "/boot/vmlinuz-" + *version;
        candidate.modulesDir = "/lib/modules/" + *version;
        if (driverModules(candidate.modulesDir, candidate.modules)) {
            kernel = candidate;
            return true;
        }
    }
    return false;
}

// The kernel QEMU boots: the image's own compressed kernel unpacked once into the build
// (its ELF boots straight through PVH, which spares TCG the decompression, a quarter of a
// minute), or the image itself where it cannot be unpacked.
std::string bootableKernel(const GuestKernel& kernel) {
    // The unpacked kernel is cached in the build directory under its version, so later guests
    // reuse it.
    const std::string cache = std::string(KESTRANE_BIN_DIR) + "/real-driver-guest";
    mkdir(cache.c_str(), 0755);
    const std::string unpacked = cache + "/vmlinux-" + kernel.version;
    const int lock = open((cache + "/lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    // The exclusive flock serialises test processes that reach this point together; a waiting
    // process can then find the file already unpacked.
    if (lock >= 0) flock(lock, LOCK_EX);
    std::string chosen = kernel.image;
    if (access(unpacked.c_str(), R_OK) == 0) {
        chosen = unpacked;
    } else {
        std::ifstream in(kernel.image, std::ios::binary);
        const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const struct {
            std::string magic;
            const char* command;
        } formats[] = {{std::string("\xFD" "7zXZ\0", 6), "xz -dc --single-stream"}, {"\x28\xB5\x2F\xFD", "zstd -dcq"}};
        for (const auto& format : formats) {
            const size_t at = image.find(format.magic);
            if (at == std::string::npos) continue;
            const std::string packed = unpacked + ".packed";
            std::ofstream(packed, std::ios::binary) << image.substr(at);
            // The payload runs to the end of the image; --single-stream makes xz stop after its
            // first stream and ignore the bytes that follow.
            const bool done = shell(std::string(format.command) + " <" + quoted(packed) + " >" +
                                    quoted(unpacked + ".new") + " 2>/dev/null");
            unlink(packed.c_str());
            std::ifstream elf(unpacked + ".new", std::ios::binary);
            char head[4] = {};
            elf.read(head, 4);
            // Only output that starts with the ELF magic is renamed into place, and rename
            // replaces the name in one step, so the cache holds either nothing or a complete
            // kernel.
            if (done && memcmp(head, "\x7f" "ELF", 4) == 0 && rename((unpacked + ".new").c_str(), unpacked.c_str()) == 0) {
                chosen = unpacked;
                break;
            }
            // Otherwise the output is removed and the next format is tried; if none works, the
            // compressed image itself is booted.
            unlink((unpacked + ".new").c_str());
        }
    }
    if (lock >= 0) close(lock);
    return chosen;
}

// Copies a program into the guest's tree at the same path, with every library it loads.
bool stageWithLibraries(const std::string& root, const std::string& program, const std::string& at, bool strip) {
    const std::string target = root + at;
    if (!shell("mkdir -p " + quoted(target.substr(0, target.rfind('/'))))) return false;
    // The debug information would only make the initramfs longer to load.
    if (!(strip && shell("strip -o " + quoted(target) + " " + quoted(program) + " 2>/dev/null")) &&
        !shell("cp -L " + quoted(program) + " " + quoted(target)))
        return false;
    // When strip is not asked for or fails, the cp -L above copies the file that a link leads to.
    // Each ldd line with a path, such as "libc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x...)",
    // gives the path from the first slash up to the next space.
    std::istringstream libraries(commandOutput("ldd " + quoted(program) + " 2>/dev/null"));
    std::string line;
    while (std::getline(libraries, line)) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string library = line.substr(slash, line.find(' ', slash) - slash);
        const std::string copy = root + library;
        // A library already in the tree is skipped, so a library shared by several programs is
        // copied once; a static program gives no line with a slash and copies nothing more.
        if (access(copy.c_str(), F_OK) == 0) continue;
        if (!shell("mkdir -p " + quoted(copy.substr(0, copy.rfind('/'))) + " && cp -L " + quoted(library) + " " +
                   quoted(copy)))
            return false;
    }
    return true;
}

// A module into the guest's tree, unpacked where the kernel keeps it compressed.
bool stageModule(const std::string& modulesDir, const std::string& module, const std::string& to) {
    const std::string from = modulesDir + "/" + module;
    if (module.size() > 3 && module.compare(module.size() - 3, 3, ".xz") == 0)
        return shell("xz -dc " + quoted(from) + " >" + quoted(to));
    if (module.size() > 4 && module.compare(module.size() - 4, 4, ".zst") == 0)
        return shell("zstd -dcq " + quoted(from) + " >" + quoted(to));
    return shell("cp " + quoted(from) + " " + quoted(to));
}

// Reads until the non-blocking descriptor has nothing left. Returns true when it stops at EAGAIN
// and false at end of file (QEMU gone) or on another error; either way, what was read stays in
// into.
bool readAll(int fd, std::string& into) {
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            into.append(chunk, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && errno == EAGAIN;
    }
}

}  // namespace

// Gathers every missing prerequisite before answering, so one message names them all; "" means the
// suite can run.
std::string RealDriverGuest::missingPrerequisites() {
    std::vector<std::string> missing;
    if (inPath(kQemu).empty()) missing.push_back(std::string(kQemu) + " (Debian's qemu-system-x86)");
    GuestKernel kernel;
    if (!findKernel(kernel))
        missing.push_back("a kernel in /boot with the xhci-pci and ftdi_sio modules (Debian's linux-image-amd64)");
    if (inPath("busybox").empty()) missing.push_back("busybox (Debian's busybox-static)");
    if (missing.empty()) return "";
    std::string text = "the real-driver suite cannot run on this machine: it needs";
    for (size_t i = 0; i < missing.size(); ++i) text += (i ? ", " : " ") + missing[i];
    return text + " (scripts/install-test-tools.sh installs them)";
}

// Missing prerequisites set cannotStart_; a failure in prepare() only records a problem through
// fail(), and launch() is then skipped.
RealDriverGuest::RealDriverGuest(const std::vector<GuestAdapter>& adapters) {
    const std::string missing = missingPrerequisites();
    if (!missing.empty()) {
        cannotStart_ = true;
        problem_ = missing;
        return;
    }
    std::string kernel;
    std::string initramfs;
    if (!prepare(kernel, initramfs)) return;
    launch(adapters, kernel, initramfs);
}

RealDriverGuest::~RealDriverGuest() {
    // SIGTERM comes first, then up to 100 checks 50 ms apart, about five seconds; kill(qemu_, 0)
    // fails once the child has been reaped, so SIGKILL and the blocking wait happen only when it
    // is still there.
    if (qemu_ > 0) {
        kill(qemu_, SIGTERM);
        for (int i = 0; i < 100 && waitpid(qemu_, nullptr, WNOHANG) == 0; ++i) usleep(50000);
        if (kill(qemu_, 0) == 0) {
            kill(qemu_, SIGKILL);
            waitpid(qemu_, nullptr, 0);
        }
    }
    if (toGuest_ >= 0) close(toGuest_);
    if (fromGuest_ >= 0) close(fromGuest_);
}

// Adds the last 4000 bytes of the guest's console, where a failed boot shows its cause.
void RealDriverGuest::fail(const std::string& what) {
    problem_ = what;
    const std::string log = console();
    if (!log.empty()) problem_ += "\nthe guest's console:\n" + tail(log, 4000);
}

bool RealDriverGuest::prepare(std::string& kernel, std::string& initramfs) {
    GuestKernel found;
    // The constructor calls this only after missingPrerequisites() found a kernel, so found is
    // filled.
    findKernel(found);
    kernel = bootableKernel(found);
    const std::string root = dir_.file("root");
    for (const char* sub : {"/dev", "/proc", "/sys", "/tmp", "/lib/modules"})
        if (!shell("mkdir -p " + quoted(root + sub))) {
            fail("cannot make the guest's tree in " + root);
            return false;
        }
    if (!stageWithLibraries(root, inPath("busybox"), "/bin/busybox", false)) {
        fail("cannot copy busybox into the guest's tree");
        return false;
    }
    for (const char* program : kGuestPrograms) {
        // The tool builds go under /opt/kestrane as stripped copies; busybox is copied unstripped.
        if (!stageWithLibraries(root, binPath(program), std::string("/opt/kestrane/") + program, true)) {
            fail(std::string("cannot copy ") + binPath(program) + " into the guest's tree");
            return false;
        }
    }
    std::string loadOrder;
    for (const std::string& module : found.modules) {
        std::string name = module.substr(module.rfind('/') + 1);
        // Names become "<name>.ko" because stageModule writes them decompressed: "ftdi_sio.ko.xz"
        // becomes "ftdi_sio.ko".
        name = name.substr(0, name.find(".ko")) + ".ko";
        if (!stageModule(found.modulesDir, module, root + "/lib/modules/" + name)) {
            fail("cannot copy the module " + module + " of " + found.modulesDir);
            return false;
        }
        loadOrder += name + "\n";
    }
    // load-order lists one module per line in the order driverModules produced, each after what it
    // needs.
    std::ofstream(root + "/lib/modules/load-order") << loadOrder;
    const std::string init = std::string(KESTRANE_FIXTURE_DIR) + "/real-driver-guest/init";
    const std::string helpers = std::string(KESTRANE_FIXTURE_DIR) + "/real-driver-guest/link-adapters";
    initramfs = dir_.file("initramfs.cpio");
    // The archive is made from inside the tree with busybox cpio in newc format, the format the
    // kernel reads for an initramfs.
    if (!shell("cp " + quoted(init) + " " + quoted(root + "/init") + " && cp " + quoted(helpers) + " " +
               quoted(root + "/opt/kestrane/link-adapters") + " && chmod 755 " + quoted(root + "/init") + " " +
               quoted(root + "/opt/kestrane/link-adapters") + " && cd " + quoted(root) +
               " && find . | busybox cpio -o -H newc >" + quoted(initramfs) + " 2>/dev/null")) {
        fail("cannot make the guest's initramfs " + initramfs);
        return false;
    }
    return true;
}

void RealDriverGuest::launch(const std::vector<GuestAdapter>& adapters, const std::string& kernel,
                             const std::string& initramfs) {
    // The first serial port, ttyS0 in the guest, logs to console.log; the second is QEMU's stdin
    // and stdout, which the fork below ties to the control pipes. The kernel command line carries
    // the guest mark and the adapter count, and the traced USB serial control and baud events go
    // to trace.log for trace().
    std::vector<std::string> argv = {
        kQemu, "-M", "q35", "-accel", "tcg", "-m", "512", "-smp", "1", "-nodefaults", "-display", "none",
        "-no-reboot", "-kernel", kernel, "-initrd", initramfs, "-append",
        "console=ttyS0 quiet panic=-1 " + std::string(kGuestMark) + " kestrane.adapters=" +
            std::to_string(adapters.size()),
        "-chardev", "file,id=console,path=" + dir_.file("console.log"), "-serial", "chardev:console",
        "-chardev", "stdio,id=control,signal=off", "-serial", "chardev:control",
        "-monitor", "unix:" + dir_.file("monitor.sock") + ",server=on,wait=off",
        "-trace", "usb_serial_handle_control", "-trace", "usb_serial_set_baud", "-D", dir_.file("trace.log"),
        "-device", "qemu-xhci,id=xhci"};
    // Rounded up: 9 adapters give (9 + 7) / 8 = 2 hubs.
    const size_t hubs = (adapters.size() + kAdaptersPerHub - 1) / kAdaptersPerHub;
    for (size_t hub = 1; hub <= hubs; ++hub)
        argv.insert(argv.end(), {"-device", "usb-hub,bus=xhci.0,port=" + std::to_string(hub) + ",id=hub" +
                                                std::to_string(hub)});
    for (size_t i = 0; i < adapters.size(); ++i) {
        const std::string chardev = "unit" + std::to_string(i + 1);
        // Adapter i goes to hub i / 8 + 1, port i % 8 + 1: the tenth adapter (i 9) is at "2.2".
        const std::string port = std::to_string(i / kAdaptersPerHub + 1) + "." + std::to_string(i % kAdaptersPerHub + 1);
        // Each adapter's chardev opens the host device path as a serial line; its id is the name
        // unplug() passes to device_del, and serial becomes its USB serial number.
        argv.insert(argv.end(), {"-chardev", "serial,id=" + chardev + ",path=" + adapters[i].device, "-device",
                                 "usb-serial,id=" + adapters[i].id + ",chardev=" + chardev + ",bus=xhci.0,port=" +
                                     port + ",serial=" + adapters[i].serial});
    }

    int in[2];
    int out[2];
    // O_CLOEXEC keeps the pipe ends out of programs started later; the dup2 copies in the child do
    // not carry the flag, so QEMU still gets them as stdin and stdout.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        fail("no pipe for the guest");
        return;
    }
    const std::string errors = dir_.file("qemu.err");
    const long long startedMs = nowMs();
    qemu_ = fork();
    if (qemu_ == 0) {
        // The child opens qemu.err itself for its stderr, and exits with 127 when execvp fails.
        const int err = open(errors.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        if (err >= 0) dup2(err, STDERR_FILENO);
        std::vector<char*> args;
        for (std::string& arg : argv) args.push_back(&arg[0]);
        args.push_back(nullptr);
        execvp(kQemu, args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toGuest_ = in[1];
    fromGuest_ = out[0];
    // Only the read end is non-blocking, so readAll stops at EAGAIN; writes to the guest block.
    fcntl(fromGuest_, F_SETFL, fcntl(fromGuest_, F_GETFL) | O_NONBLOCK);
    // When fork fails, qemu_ is negative, so the destructor sends no signal and only closes the
    // pipe ends.
    if (qemu_ < 0) {
        fail("cannot start " + std::string(kQemu));
        return;
    }

    const long long deadline = startedMs + kBootTimeoutMs;
    for (;;) {
        // The guest reports "@@ready <count>" on the control port: "@@ready 3\n" gives made 3,
        // which is checked against the number of adapters asked for. Everything up to that line is
        // dropped from pending_.
        const size_t at = pending_.find("@@ready");
        const size_t end = at == std::string::npos ? at : pending_.find('\n', at);
        if (end != std::string::npos) {
            const int made = atoi(pending_.c_str() + at + 7);
            pending_.erase(0, end + 1);
            bootSeconds_ = static_cast<double>(nowMs() - startedMs) / 1000;
            if (made != static_cast<int>(adapters.size())) {
                fail("the guest's driver made " + std::to_string(made) + " ttyUSB devices for " +
                     std::to_string(adapters.size()) + " adapters");
                return;
            }
            ready_ = true;
            return;
        }
        int status = 0;
        // If QEMU ends with an empty console, it never ran a guest here and cannotStart_ is set; a
        // guest that booted and then ended is an ordinary failure.
        if (waitpid(qemu_, &status, WNOHANG) == qemu_) {
            qemu_ = -1;
            const std::string said = fileContents(errors);
            if (console().empty()) {
                cannotStart_ = true;
                problem_ = std::string(kQemu) + " could not start a guest here: " +
                           (said.empty() ? "it ended without a word" : tail(said, 2000));
            } else {
                fail("the guest ended before it was ready; QEMU said: " + tail(said, 2000));
            }
            return;
        }
        if (nowMs() > deadline) {
            fail("the guest was not ready after " + std::to_string(kBootTimeoutMs / 1000) + " s");
            return;
        }
        // Waits at most 500 ms per turn, so the exit and deadline checks come round regularly.
        readControl(pending_, 500);
    }
}

// Returns false when nothing arrives in time or the pipe reaches end of file; what was read is
// kept either way.
bool RealDriverGuest::readControl(std::string& into, int timeoutMs) {
    if (fromGuest_ < 0) return false;
    struct pollfd waitFor = {fromGuest_, POLLIN, 0};
    if (poll(&waitFor, 1, timeoutMs) <= 0) return false;
    return readAll(fromGuest_, into);
}

// Sends one command line to the guest's control port without waiting for its answer, which
// finish() or waitUntilShown() must read. The write blocks, and a write error drops the rest of
// the line.
void RealDriverGuest::start(const std::string& commandLine) {
    const std::string line = commandLine + "\n";
    size_t written = 0;
    while (toGuest_ >= 0 && written < line.size()) {
        const ssize_t done = write(toGuest_, line.data() + written, line.size() - written);
        if (done > 0) {
            written += static_cast<size_t>(done);
        } else if (done < 0 && errno != EINTR) {
            return;
        }
    }
}

// Waits for "@@result <status> <outBytes> <errBytes>" followed by that many bytes of output and
// then of error output: "@@result 0 5 0\nhello" gives status 0, output "hello" and errors "". A
// header whose body has not fully arrived stays in pending_ until more is read. At the deadline
// the run is returned unmarked as finished.
GuestRun RealDriverGuest::finish(int timeoutMs) {
    GuestRun run;
    const long long deadline = nowMs() + timeoutMs;
    for (;;) {
        const size_t at = pending_.find("@@result ");
        const size_t end = at == std::string::npos ? at : pending_.find('\n', at);
        if (end != std::string::npos) {
            long outputBytes = -1;
            long errorBytes = -1;
            sscanf(pending_.c_str() + at, "@@result %d %ld %ld", &run.status, &outputBytes, &errorBytes);
            const size_t body = end + 1;
            if (outputBytes >= 0 && errorBytes >= 0 &&
                pending_.size() >= body + static_cast<size_t>(outputBytes + errorBytes)) {
                run.output = pending_.substr(body, static_cast<size_t>(outputBytes));
                run.errors = pending_.substr(body + static_cast<size_t>(outputBytes), static_cast<size_t>(errorBytes));
                // Everything from the start of pending_ through the body goes, including any text
                // before the header.
                pending_.erase(0, body + static_cast<size_t>(outputBytes + errorBytes));
                run.finished = true;
                return run;
            }
        }
        const long long left = deadline - nowMs();
        if (left <= 0) return run;
        readControl(pending_, static_cast<int>(std::min<long long>(left, 1000)));
    }
}

// Builds a shell line that starts commandLine with a watcher in the background. Every 0.1 s, up to
// 600 times, the watcher greps /tmp/.output for text and, once it is found, echoes "@@shown
// <text>" to /dev/ttyS1, the control port. text sits inside single quotes unescaped, so it must
// contain no quote.
std::string RealDriverGuest::sayingWhenShown(const std::string& text, const std::string& commandLine) {
    // The guest's shell sends the command's output to /tmp/.output; a watcher beside it,
    // bounded to a minute, looks there.
    return "(n=0; until grep -qF '" + text + "' /tmp/.output 2>/dev/null || [ $n -ge 600 ]; do sleep 0.1; " +
           "n=$((n+1)); done; grep -qF '" + text + "' /tmp/.output && echo '@@shown " + text +
           "' >/dev/ttyS1) & " + commandLine;
}

// Only the mark itself is removed from pending_, so a "@@result" that arrives around it stays for
// finish().
bool RealDriverGuest::waitUntilShown(const std::string& text, int timeoutMs) {
    const std::string mark = "@@shown " + text + "\n";
    const long long deadline = nowMs() + timeoutMs;
    for (;;) {
        const size_t at = pending_.find(mark);
        if (at != std::string::npos) {
            pending_.erase(at, mark.size());
            return true;
        }
        const long long left = deadline - nowMs();
        if (left <= 0) return false;
        readControl(pending_, static_cast<int>(std::min<long long>(left, 1000)));
    }
}

GuestRun RealDriverGuest::run(const std::string& commandLine, int timeoutMs) {
    start(commandLine);
    return finish(timeoutMs);
}

// Connects to the monitor socket that QEMU serves, sends device_del with the adapter's id, and
// returns the monitor's reply with its line breaks removed; it returns "" when the monitor showed
// nothing but the echo and the prompt.
std::string RealDriverGuest::unplug(const std::string& id) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", dir_.file("monitor.sock").c_str());
    if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) close(fd);
        return "cannot reach QEMU's monitor";
    }
    // The monitor greets, then answers each command and shows its prompt again.
    auto readToPrompt = [fd](std::string& text) {
        // The wait is 30 s in all; a closed or failing socket ends it with false.
        const long long deadline = nowMs() + 30000;
        while (text.find("(qemu) ") == std::string::npos && nowMs() < deadline) {
            struct pollfd waitFor = {fd, POLLIN, 0};
            if (poll(&waitFor, 1, 1000) <= 0) continue;
            char chunk[4096];
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got <= 0) return false;
            text.append(chunk, static_cast<size_t>(got));
        }
        return text.find("(qemu) ") != std::string::npos;
    };
    std::string greeting;
    std::string answer;
    const std::string command = "device_del " + id + "\n";
    // The command is sent only after the greeting's prompt has arrived.
    const bool answered = readToPrompt(greeting) && write(fd, command.data(), command.size()) ==
                                                        static_cast<ssize_t>(command.size()) &&
                          readToPrompt(answer);
    close(fd);
    if (!answered) return "QEMU's monitor did not answer: " + greeting + answer;
    // The monitor echoes the command line; what stands between it and the prompt is its answer.
    answer = answer.substr(0, answer.find("(qemu) "));
    const size_t echoed = answer.find("device_del " + id);
    // An answer of "device_del adapter2\r\n" before the prompt becomes "", while an error line
    // after the echo is kept.
    if (echoed != std::string::npos) answer.erase(0, answer.find('\n', echoed) + 1);
    answer.erase(std::remove_if(answer.begin(), answer.end(), [](char c) { return c == '\r' || c == '\n'; }),
                 answer.end());
    return answer;
}

std::string RealDriverGuest::trace() const { return fileContents(dir_.file("trace.log")); }

std::string RealDriverGuest::console() const { return fileContents(dir_.file("console.log")); }

// Adapter n gets the id "adapter<n>", a serial of "KST" plus two digits (KST03 for n 3), and the
// device that COMn resolves to, such as /dev/pts/4, or the link itself when it does not resolve.
std::vector<GuestAdapter> adaptersFor(const std::string& portDir, int count) {
    std::vector<GuestAdapter> adapters;
    for (int n = 1; n <= count; ++n) {
        char resolved[PATH_MAX];
        const std::string link = portDir + "/COM" + std::to_string(n);
        char serial[16];
        snprintf(serial, sizeof serial, "KST%02d", n);
        adapters.push_back({"adapter" + std::to_string(n), realpath(link.c_str(), resolved) ? resolved : link, serial});
    }
    return adapters;
}
