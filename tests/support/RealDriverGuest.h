// A virtual machine that puts a real Linux USB-serial driver between the tool and the
// simulator: Debian's kernel under QEMU (TCG), booted from an initramfs made here (busybox,
// the USB host controller, usbserial and ftdi_sio, the tool), with QEMU's usb-serial
// devices, FTDI FT232 adapters, each backed by a simulated unit's pseudo-terminal on this
// machine. The tool runs in the guest, where each adapter is a /dev/ttyUSBn of ftdi_sio;
// the unit it talks to is the simulator here, which hears whatever the driver sends.
//
// The guest is driven over its second serial port: each command is one line for its shell,
// answered with the exit status, standard output and standard error. QEMU's monitor unplugs
// an adapter; its trace names every control request the driver sent to an adapter (line
// settings, the modem lines DTR and RTS).
#ifndef KESTRANE_REAL_DRIVER_GUEST_H
#define KESTRANE_REAL_DRIVER_GUEST_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "TempDir.h"

struct GuestAdapter {
    std::string id;      // QEMU's name for it, which unplug() takes ("adapter3")
    std::string device;  // this machine's pseudo-terminal behind it: a simulated unit
    std::string serial;  // the USB serial number it reports ("KST03")
};

struct GuestRun {
    bool finished = false;  // false: the command gave no answer in the time allowed
    int status = -1;
    std::string output;
    std::string errors;
};

class RealDriverGuest {
public:
    // Why this machine cannot run a guest (no QEMU, no Debian kernel with its modules, no
    // busybox); "" when it can. The set-up (make check) installs what is missing.
    static std::string missingPrerequisites();

    // Boots the guest with the adapters plugged in, behind USB hubs, and waits until the
    // driver has made a ttyUSB for each of them.
    explicit RealDriverGuest(const std::vector<GuestAdapter>& adapters);
    ~RealDriverGuest();  // powers the guest off
    RealDriverGuest(const RealDriverGuest&) = delete;
    RealDriverGuest& operator=(const RealDriverGuest&) = delete;

    bool ready() const { return ready_; }
    // When not ready: what went wrong, with the end of the guest's console.
    const std::string& problem() const { return problem_; }
    // Whether QEMU itself could not start (it ended before the guest's kernel said a word):
    // a machine that cannot run the suite, not a failure of the guest.
    bool cannotStart() const { return cannotStart_; }
    // Seconds from QEMU's start to the guest's readiness.
    double bootSeconds() const { return bootSeconds_; }

    // Starts a command line in the guest's shell (PATH holds the tool's programs; its
    // standard input is /dev/null); finish() waits for its end.
    void start(const std::string& commandLine);
    GuestRun finish(int timeoutMs);
    GuestRun run(const std::string& commandLine, int timeoutMs);
    // A command line for start() that also says "@@shown TEXT" on the control line once the
    // command's standard output holds TEXT (a single-quoted word, no quotes in it), which
    // waitUntilShown() waits for: the moment the tool itself is at a stage, not its unit.
    static std::string sayingWhenShown(const std::string& text, const std::string& commandLine);
    bool waitUntilShown(const std::string& text, int timeoutMs);

    // Pulls the adapter out (the monitor's device_del); returns the monitor's answer,
    // "" when it accepted.
    std::string unplug(const std::string& id);

    // QEMU's trace of the control requests the driver sent to the adapters, so far.
    std::string trace() const;
    // The guest kernel's console, so far.
    std::string console() const;

private:
    // The kernel QEMU boots and the initramfs made for it.
    bool prepare(std::string& kernel, std::string& initramfs);
    void launch(const std::vector<GuestAdapter>& adapters, const std::string& kernel, const std::string& initramfs);
    bool readControl(std::string& into, int timeoutMs);
    void fail(const std::string& what);

    TempDir dir_{"kestrane-guest"};
    pid_t qemu_ = -1;
    int toGuest_ = -1;
    int fromGuest_ = -1;
    std::string pending_;  // bytes from the guest not yet taken
    bool ready_ = false;
    bool cannotStart_ = false;
    double bootSeconds_ = 0;
    std::string problem_;
};

// The adapters for simulated units on COM1 to COMn of a port directory: adapter n is backed
// by the pseudo-terminal that COMn leads to and reports the serial number "KST" and n in two
// digits.
std::vector<GuestAdapter> adaptersFor(const std::string& portDir, int count);

// Skips the test, with the reason, where this machine cannot run a guest; fails it where
// the guest does not come up.
#define BOOT_GUEST_OR_SKIP(guest)                                                          \
    do {                                                                                   \
        if (!(guest).ready()) {                                                            \
            if ((guest).cannotStart()) GTEST_SKIP() << (guest).problem();                  \
            FAIL() << (guest).problem();                                                   \
        }                                                                                  \
    } while (0)

#endif
