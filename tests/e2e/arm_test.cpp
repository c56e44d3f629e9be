// The programs for 64-bit ARM Linux (the ARM build, statically linked) under Debian's
// qemu-user, against the native simulator: what --version says, what --list finds, and a
// whole upgrade, console byte for byte and both images exact. qemu-aarch64 runs a static
// program as it is, with no ARM system around it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "FleetRun.h"
#include "PtyPort.h"
#include "SimUnit.h"
#include "StdoutCapture.h"
#include "TempDir.h"
#include "TerminalProcess.h"
#include "TestPaths.h"
#include "Transcript.h"

namespace {

using namespace transcript;

const int kTxLength = 1102544;
const int kMcuLength = 117648;

// qemu-aarch64 from PATH, as the set-up installs it (scripts/install-arm-tools.sh).
std::string emulator() {
    const char* const path = getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/qemu-aarch64";
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    ADD_FAILURE() << "qemu-aarch64 is missing: scripts/install-arm-tools.sh installs Debian's qemu-user";
    return "qemu-aarch64";
}

std::vector<std::string> onArm(const char* program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {emulator(), std::string(KESTRANE_ARM_BIN_DIR) + "/" + program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

struct ProgramRun {
    int status = -1;
    std::string output;
    std::string errors;
};

ProgramRun run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    TerminalProcess program(argv, {env, false, ""});
    EXPECT_TRUE(program.waitForExit(120000)) << argv[1];
    return {program.exitStatus(), program.output(), program.errors()};
}

// --version without its first line (the source's version, which each build read from
// git at its own time) and without its last two (target and compiler).
std::string versionBody(const std::string& text) {
    const size_t first = text.find('\n');
    const size_t target = text.find("\ntarget: ");
    if (first == std::string::npos || target == std::string::npos) return "";
    return text.substr(first + 1, target - first);
}

TEST(ArmPrograms, VersionNamesTheFirmwareAndEachImageAsTheNativeProgramsDo) {
    for (const char* program : {"KestraneFwUpgrade", "fwimage", "web-package"}) {
        SCOPED_TRACE(program);
        const ProgramRun arm = run(onArm(program, {"--version"}));
        const ProgramRun native = run({binPath(program), "--version"});
        EXPECT_EQ(arm.status, 0) << arm.errors;
        EXPECT_EQ(arm.errors, "");
        EXPECT_EQ(arm.output.rfind(std::string(program) + " ", 0), 0u) << arm.output;
        EXPECT_NE(arm.output.find("\nfirmware version: 1.0.6\n"), std::string::npos) << arm.output;
        EXPECT_NE(arm.output.find("\n    length: 1102544\n"), std::string::npos) << arm.output;
        EXPECT_EQ(versionBody(arm.output), versionBody(native.output));
        EXPECT_NE(arm.output.find("\ntarget: Linux aarch64\n"), std::string::npos) << arm.output;
    }
    const std::string image = std::string(KESTRANE_SAMPLE_IMAGE_DIR) + "/" + kSampleTxFpga;
    const ProgramRun arm = run(onArm("fwimage", {image}));
    const ProgramRun native = run({binPath("fwimage"), image});
    EXPECT_EQ(arm.status, 0);
    EXPECT_EQ(arm.output, native.output);
}

const std::string kUnits = "1:tx:9600,2:rx:57600";
const std::vector<std::string> kUnitVersion = {"--version", "1.0.4 XC7A35 1.6 1"};

// The shipping tool, at the real timing of its search, one port at a time.
TEST(ArmPrograms, ListFindsATxAndAnRxUnit) {
    PortDir ports;
    SimUnit units(ports.path(), {"--units", kUnits, kUnitVersion[0], kUnitVersion[1]});
    ASSERT_TRUE(units.ready()) << units.startupText();
    const struct {
        int port;
        const char* variant;
        int baud;
    } expected[] = {{1, "TX", 9600}, {2, "RX", 57600}};
    for (const auto& unit : expected) {
        SCOPED_TRACE(unit.port);
        const ProgramRun list = run(
            onArm("KestraneFwUpgrade", {"--list", "--port", std::to_string(unit.port), "--json"}), {ports.envEntry()});
        EXPECT_EQ(list.status, 0) << list.output << list.errors;
        const std::vector<Json> events = jsonLines(list.output);
        const std::vector<Json> identified = eventsOfPort(events, "unit_identified", unit.port);
        ASSERT_EQ(identified.size(), 1u) << list.output;
        EXPECT_EQ(identified[0].value("variant", ""), unit.variant);
        EXPECT_EQ(identified[0].value("baud", 0), unit.baud);
        EXPECT_EQ(identified[0].value("firmware", ""), "1.0.4");
        EXPECT_EQ(identified[0].value("fpga_model", ""), "XC7A35");
        EXPECT_EQ(resultOf(events, unit.port).value("result", ""), "listed");
        EXPECT_TRUE(heardOnlySearchAndIdentification(units.events("recv", unit.port))) << units.log(unit.port);
    }
}

// Whether this kernel starts an ARM program itself, through qemu-user's entry in
// binfmt_misc (Debian's qemu-user-binfmt).
bool kernelRunsArmPrograms() {
    return fileContents("/proc/sys/fs/binfmt_misc/qemu-aarch64").rfind("enabled\n", 0) == 0;
}

// --list of every port starts one process of the tool per port (the program itself, again):
// under qemu-user that takes a kernel that starts ARM programs itself.
TEST(ArmPrograms, ListOfEveryPortFindsATxAndAnRxUnit) {
    if (!kernelRunsArmPrograms())
        GTEST_SKIP() << "this kernel starts no ARM program itself (binfmt_misc has no qemu-aarch64 entry), and --list "
                        "starts the tool again per port; --list --port is shown instead";
    PortDir ports;
    SimUnit units(ports.path(), {"--units", kUnits, kUnitVersion[0], kUnitVersion[1]});
    ASSERT_TRUE(units.ready()) << units.startupText();
    const ProgramRun list = run(onArm("KestraneFwUpgrade", {"--list"}), {ports.envEntry()});
    EXPECT_EQ(list.status, 0) << list.output << list.errors;
    for (const char* unit : {"\n       TX unit at 9600 baud, firmware 1.0.4, FPGA XC7A35 1.6 (device 1)\n",
                             "\n       RX unit at 57600 baud, firmware 1.0.4, FPGA XC7A35 1.6 (device 1)\n"})
        EXPECT_NE(list.output.find(unit), std::string::npos) << list.output << list.errors;
}

TEST(ArmPrograms, AWholeUpgradeGivesTheUnitBothImagesExactly) {
    PortDir ports;
    std::vector<std::string> options = {"--port", "3", "--rate", "9600", "--variant", "tx"};
    for (const std::string& option : testTimeOptions()) options.push_back(option);
    SimUnit unit(ports.path(), options);
    ASSERT_TRUE(unit.ready()) << unit.startupText();
    TerminalProcess tool(onArm("KestraneFwUpgrade-testtime", {}), {{ports.envEntry()}, true, ""});
    ASSERT_TRUE(tool.waitForOutput("Press any key to exit", 300000)) << visible(tool.output()) << tool.errors();
    ASSERT_TRUE(tool.pressKeyUntilExit());
    EXPECT_EQ(tool.exitStatus(), 0) << tool.errors();
    EXPECT_EQ(visible(tool.output()),
              visible(banner() + found(3, 9600) + versionLines("1.00.06", "XC7A35 1.06  device:1") + productTx() +
                      fpgaPhase(kTxLength) + firmwarePhase(kMcuLength) + reboot(true) + endOk()));
    const std::string fpga = flatImageOfSample(kSampleTxFpga);
    const std::string mcu = flatImageOfSample(kSampleMcu);
    EXPECT_EQ(fpga.size(), static_cast<size_t>(kTxLength));
    EXPECT_TRUE(unit.saved("fpga.bin") == fpga);
    EXPECT_TRUE(unit.saved("mcu.bin") == mcu);
}

}  // namespace
