// The ARM tool under qemu-aarch64 beside the native tool, in the same run: each upgrades
// a simulated TX unit that takes the image bytes at the real line rate (115200 baud, 8N1),
// both shipping builds at their real timing, side by side, so that both meet the same
// machine. The line is what limits the protocol; the emulator must not (goal: the ARM
// upgrade takes at most 1.02 times the native one). About five minutes.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PtyPort.h"
#include "SimUnit.h"
#include "TerminalProcess.h"
#include "TestPaths.h"

namespace {

std::string emulator() {
    const char* const path = getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/qemu-aarch64";
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

struct Upgrade {
    const char* name;
    std::vector<std::string> argv;
    PortDir ports;
    std::unique_ptr<SimUnit> unit;
    std::unique_ptr<TerminalProcess> tool;
    std::chrono::steady_clock::time_point start;
    double seconds = 0;
    bool ended = false;
};

}  // namespace

int main() {
    const std::string arm = std::string(KESTRANE_ARM_BIN_DIR) + "/KestraneFwUpgrade";
    const std::string qemu = emulator();
    if (std::string(KESTRANE_ARM_BIN_DIR).empty() || access(arm.c_str(), X_OK) != 0 || qemu.empty()) {
        fprintf(stderr, "arm_pace: needs the ARM build (make arm) and qemu-aarch64 (scripts/install-arm-tools.sh)\n");
        return 0;
    }
    Upgrade upgrades[2];
    upgrades[0].name = "native tool (x86-64)";
    upgrades[0].argv = {binPath("KestraneFwUpgrade")};
    upgrades[1].name = "ARM tool, qemu-aarch64";
    upgrades[1].argv = {qemu, arm};
    for (Upgrade& upgrade : upgrades) {
        upgrade.unit = std::make_unique<SimUnit>(
            upgrade.ports.path(),
            std::vector<std::string>{"--port", "3", "--rate", "9600", "--variant", "tx", "--pace"});
        if (!upgrade.unit->ready()) {
            fprintf(stderr, "arm_pace: unit-sim did not start: %s\n", upgrade.unit->startupText().c_str());
            return 0;
        }
    }
    for (Upgrade& upgrade : upgrades) {
        upgrade.start = std::chrono::steady_clock::now();
        upgrade.tool = std::make_unique<TerminalProcess>(
            upgrade.argv, TerminalProcess::Options{{upgrade.ports.envEntry()}, false, ""});
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(15);
    for (int running = 2; running > 0 && std::chrono::steady_clock::now() < deadline;) {
        running = 0;
        for (Upgrade& upgrade : upgrades) {
            if (upgrade.ended) continue;
            if (upgrade.tool->waitForExit(100)) {
                upgrade.ended = true;
                upgrade.seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - upgrade.start).count();
            } else {
                ++running;
            }
        }
    }
    printf("arm_pace: TX unit at 9600 baud, images paced at 11520 bytes/s, shipping tools side by side\n");
    for (const Upgrade& upgrade : upgrades) {
        const bool succeeded = upgrade.tool->output().find("The update was successful") != std::string::npos;
        if (!upgrade.ended) {
            printf("  %-24s did not end within 15 minutes\n", upgrade.name);
        } else {
            printf("  %-24s %7.1f s%s\n", upgrade.name, upgrade.seconds,
                   succeeded ? "" : "  -- THE UPGRADE DID NOT SUCCEED");
        }
    }
    if (upgrades[0].ended && upgrades[1].ended && upgrades[0].seconds > 0) {
        printf("  ARM / native             %7.3f    (goal: at most 1.02)\n", upgrades[1].seconds / upgrades[0].seconds);
    }
    return 0;
}
