// The real-driver suite: the tool in a virtual machine with Debian's kernel, whose own
// ftdi_sio driver serves QEMU's FTDI adapters, the other end of which is the simulator on
// this machine (tests/support/RealDriverGuest.h). It shows what a pseudo-terminal hides: a
// USB identity in sysfs, modem lines that the driver really sets, an adapter pulled out.
// Where this machine cannot run QEMU the tests are skipped, saying why.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "FleetRun.h"
#include "PtyPort.h"
#include "RealDriverGuest.h"
#include "SimUnit.h"
#include "TestPaths.h"

namespace {

// In the guest: the tool of the suite, which opens the adapters there, and the test-time
// and shipping tools, which must not.
const char* const kGuestTool = "KestraneFwUpgrade-testtime-real-driver";
const char* const kUnits = "/tmp/units";
// What runs in the guest at the test-time tool's pace takes seconds there; an emulated
// machine on a busy host takes many times as long.
const int kRunMs = 240000;

std::vector<std::string> unitsOptions(const std::string& units) {
    std::vector<std::string> options = {"--units", units, "--version", "1.0.4 XC7A35 1.6 1", "--version-after",
                                        "1.0.6 XC7A35 1.6 1"};
    for (const std::string& option : testTimeOptions()) options.push_back(option);
    return options;
}

// "1:tx:9600,2:rx:57600,...": count units of both variants at every rate a unit runs at.
std::string unitList(int count, std::vector<int>& rates) {
    const int everyRate[] = {9600, 57600, 115200, 4800, 2400, 1200};
    std::string list;
    for (int n = 1; n <= count; ++n) {
        rates.push_back(everyRate[(n - 1) % 6]);
        list += (n > 1 ? "," : "") + std::to_string(n) + (n % 2 ? ":tx:" : ":rx:") + std::to_string(rates.back());
    }
    return list;
}

// A command line for the guest: the adapters linked as COM1... by their serial numbers,
// then the tool with them as its ports.
std::string withUnits(const std::string& tool) {
    return std::string("link-adapters ") + kUnits + " && COM_PORT_DIR=" + kUnits + " " + tool;
}

// The changes of the modem lines that the driver asked the adapters for (the FTDI request
// SET_MODEM_CTRL in QEMU's trace), in their order, each written once however often it was
// asked in a row: "DTR+RTS up", "DTR+RTS down", or the one line that changed.
std::vector<std::string> modemLineChanges(const std::string& trace) {
    std::vector<std::string> changes;
    std::istringstream lines(trace);
    std::string line;
    const std::string request = "got control 0x4001, value 0x";
    while (std::getline(lines, line)) {
        const size_t at = line.find(request);
        if (at == std::string::npos) continue;
        const unsigned value = static_cast<unsigned>(std::strtoul(line.c_str() + at + request.size(), nullptr, 16));
        const unsigned asked = value >> 8;
        std::string change;
        if ((asked & 3) == 3 && (value & 3) == 3) change = "DTR+RTS up";
        else if ((asked & 3) == 3 && (value & 3) == 0) change = "DTR+RTS down";
        else if (asked & 1) change = value & 1 ? "DTR up" : "DTR down";
        else if (asked & 2) change = value & 2 ? "RTS up" : "RTS down";
        if (!change.empty() && (changes.empty() || changes.back() != change)) changes.push_back(change);
    }
    return changes;
}

// The text with every run of white space made one space.
std::string spacesJoined(const std::string& text) {
    std::string joinedText;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) == 0) joinedText += c;
        else if (joinedText.empty() || joinedText.back() != ' ') joinedText += ' ';
    }
    return joinedText;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The lines of QEMU's trace that name a control request to an adapter.
int controlRequests(const std::string& trace) {
    int count = 0;
    for (size_t at = trace.find("usb_serial_handle_control"); at != std::string::npos;
         at = trace.find("usb_serial_handle_control", at + 1))
        ++count;
    return count;
}

// Waits until the simulated unit on COM<port> has logged `text`.
bool waitForLog(const SimUnit& units, int port, const std::string& text, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (units.log(port).find(text) != std::string::npos) return true;
        usleep(50000);
    }
    return false;
}

const std::string kUpgradeFailedEnd =
    "FAILED\r\n\n\rERROR: The update was not successful.\r\n\r\nPress any key to exit";
// The reboot wait's countdown ran to its end; the prompt did not come.
const std::string kRebootWaitEnd = " 97%\b\b\b\b100%\b\b\b\b100%\r\nPress any key to exit";

// In the guest: a port directory /tmp/one with the adapter of COM<port> alone, as COM1, for
// the console run, which searches every port it has.
std::string onePortDirectory(int port) {
    return std::string("link-adapters ") + kUnits + " && mkdir -p /tmp/one && ln -sf $(readlink " + kUnits + "/COM" +
           std::to_string(port) + ") /tmp/one/COM1 && readlink /tmp/one/COM1";
}

// The result of --port 2 --json whose adapter was pulled out: in the stage it went away in,
// with what the unit got, and the port no longer present.
void expectRemovedResult(const GuestRun& run, const char* stage, const char* uploaded, const std::string& verdict) {
    EXPECT_EQ(run.status, 1) << run.errors;
    const std::vector<Json> events = jsonLines(run.output);
    const Json result = resultOf(events, 2);
    EXPECT_EQ(result.value("result", ""), "adapter_removed") << result.dump();
    EXPECT_EQ(result.value("stage", ""), stage);
    EXPECT_EQ(result.value("uploaded", ""), uploaded);
    EXPECT_FALSE(result.value("present", true));
    EXPECT_EQ(result.value("usb_serial", ""), "KST02") << "the adapter that went away";
    EXPECT_EQ(result.value("verdict", ""), verdict);
    EXPECT_EQ(result["error"].value("code", ""), "adapter_removed");
    EXPECT_EQ(result["error"].value("message", ""), std::string("the adapter of COM2 went away during ") +
                                                        (std::string(stage) == "fpga" ? "FPGA image" : stage) +
                                                        ": it was unplugged, or lost power");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value("failed", 0), 1) << events.back().dump();
}

std::string removedLine(const std::string& device, const std::string& during, const std::string& consequence) {
    return "\nCOM1 (/tmp/one/COM1 -> " + device + ") went away during " + during +
           ": its USB adapter was unplugged, or lost power. " + consequence + "\n";
}

}  // namespace

// Sixteen FTDI cables behind USB hubs: --list, which takes every serial device the system
// has (ttyUSB0-7 as COM1-COM8, the others by name), finds every unit, each with the USB
// identity that the driver's sysfs gives (the vendor and product of the FT232, the serial
// number), and each unit hears only the search and the identification. The guest has no
// udev, so no /dev/serial/by-id; its own two serial ports (its console and the suite's
// command line, COM17 and COM18) are left out.
TEST(RealDriver, ListFindsSixteenUnitsWithTheUsbIdentityOfTheirAdapters) {
    PortDir ports;
    std::vector<int> rates;
    SimUnit units(ports.path(), unitsOptions(unitList(16, rates)));
    ASSERT_TRUE(units.ready()) << units.startupText();
    RealDriverGuest guest(adaptersFor(ports.path(), 16));
    BOOT_GUEST_OR_SKIP(guest);
    printf("the guest booted in %.1f s\n", guest.bootSeconds());

    const std::string list = std::string(kGuestTool) + " --list --exclude COM17,COM18";
    const GuestRun text = guest.run(list, kRunMs);
    ASSERT_TRUE(text.finished) << guest.console();
    printf("--list over sixteen adapters in the guest:\n%s", text.output.c_str());
    EXPECT_EQ(text.status, 0) << text.errors;

    const GuestRun json = guest.run(list + " --json", kRunMs);
    ASSERT_TRUE(json.finished) << guest.console();
    EXPECT_EQ(json.status, 0) << json.errors;
    std::map<std::string, Json> bySerial;
    for (const Json& result : eventsNamed(jsonLines(json.output), "result"))
        if (result["usb_serial"].is_string()) bySerial[result["usb_serial"].get<std::string>()] = result;
    EXPECT_EQ(bySerial.size(), 16u);
    for (int adapter = 1; adapter <= 16; ++adapter) {
        char serial[16];
        snprintf(serial, sizeof serial, "KST%02d", adapter);
        SCOPED_TRACE(serial);
        const Json& result = bySerial[serial];
        EXPECT_EQ(result.value("result", ""), "listed") << result.dump();
        EXPECT_EQ(result.value("baud", 0), rates[adapter - 1]);
        EXPECT_EQ(result.value("variant", ""), adapter % 2 ? "TX" : "RX");
        EXPECT_EQ(result.value("firmware_before", ""), "1.0.4");
        const Json usb = result.value("usb", Json());
        ASSERT_TRUE(usb.is_object()) << result.dump();
        EXPECT_EQ(usb.value("vendor_id", ""), "0403");
        EXPECT_EQ(usb.value("product_id", ""), "6001");
        EXPECT_EQ(usb.value("serial", ""), serial);
        EXPECT_TRUE(heardOnlySearchAndIdentification(units.events("recv", adapter))) << units.log(adapter);
    }
}

// --all over four FTDI cables: each unit upgraded, both images byte for byte as on a
// pseudo-terminal, the new firmware confirmed after the reboot.
TEST(RealDriver, AllUpgradesFourUnitsExactly) {
    PortDir ports;
    std::vector<int> rates;
    SimUnit units(ports.path(), unitsOptions(unitList(4, rates)));
    ASSERT_TRUE(units.ready()) << units.startupText();
    RealDriverGuest guest(adaptersFor(ports.path(), 4));
    BOOT_GUEST_OR_SKIP(guest);

    const GuestRun run = guest.run(withUnits(std::string(kGuestTool) + " --all --json"), kRunMs);
    ASSERT_TRUE(run.finished) << guest.console();
    EXPECT_EQ(run.status, 0) << run.errors;
    const std::vector<Json> events = jsonLines(run.output);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value("upgraded", 0), 4) << events.back().dump();
    const std::string mcuImage = flatImageOfSample(kSampleMcu);
    for (int port = 1; port <= 4; ++port) {
        SCOPED_TRACE(port);
        const bool rx = port % 2 == 0;
        const Json result = resultOf(events, port);
        EXPECT_EQ(result.value("result", ""), "upgraded") << result.dump();
        EXPECT_EQ(result.value("baud", 0), rates[port - 1]);
        EXPECT_EQ(result.value("firmware_after", ""), "1.0.6");
        EXPECT_EQ(result.value("usb_serial", ""), "KST0" + std::to_string(port));
        EXPECT_TRUE(units.saved(port, "fpga.bin") == flatImageOfSample(rx ? kSampleRxFpga : kSampleTxFpga));
        EXPECT_TRUE(units.saved(port, "mcu.bin") == mcuImage);
    }
}

// A sample build, and the test-time build, refuse the adapter, whatever link leads to it:
// before the open, so that the driver sends it nothing at all (not even the line settings
// or the raise of DTR that an open makes), and the unit hears nothing. The reason names the
// driver.
TEST(RealDriver, BuildsForSimulatedUnitsLeaveTheAdapterAlone) {
    PortDir ports;
    std::vector<int> rates;
    SimUnit units(ports.path(), unitsOptions(unitList(1, rates)));
    ASSERT_TRUE(units.ready()) << units.startupText();
    RealDriverGuest guest(adaptersFor(ports.path(), 1));
    BOOT_GUEST_OR_SKIP(guest);
    ASSERT_TRUE(guest.run(std::string("link-adapters ") + kUnits, kRunMs).finished);
    const int requestsAtBoot = controlRequests(guest.trace());

    const std::string refusal = "(character device 188:0, driver ftdi_sio) is no pseudo-terminal";
    const struct {
        const char* what;
        std::string command;
        int status;
        const char* console;
    } runs[] = {
        {"the console run of the sample build, the port entered by hand",
         "printf '1\\n' | COM_PORT_DIR=/tmp/units KestraneFwUpgrade", 255, "ERROR: Opening COM1 failed !"},
        {"--port of the test-time build", "COM_PORT_DIR=/tmp/units KestraneFwUpgrade-testtime --port 1", 5, ""},
        {"--list of the test-time build", "COM_PORT_DIR=/tmp/units KestraneFwUpgrade-testtime --list", 5, ""},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        const GuestRun run = guest.run(r.command, kRunMs);
        ASSERT_TRUE(run.finished) << guest.console();
        EXPECT_EQ(run.status, r.status) << run.output << run.errors;
        EXPECT_NE(run.output.find(r.console), std::string::npos) << run.output;
        // The table of --list wraps its words to the terminal's width.
        EXPECT_NE(spacesJoined(run.output + run.errors).find("/dev/ttyUSB0 " + refusal),
                  std::string::npos)
            << run.output << run.errors;
    }
    EXPECT_EQ(controlRequests(guest.trace()), requestsAtBoot) << "the driver talked to the adapter:\n"
                                                              << guest.trace();
    EXPECT_TRUE(units.events("recv").empty() && units.events("noise").empty()) << units.log();
}

// What the unit sees of the modem lines: DTR and RTS raised from the open on, and both
// dropped at every close, as closing the port does on Windows, also where the port was left
// without HUPCL.
TEST(RealDriver, DtrAndRtsAreRaisedAfterEachOpenAndDroppedAtEachClose) {
    PortDir ports;
    SimUnit units(ports.path(), unitsOptions("1:tx:9600"));
    ASSERT_TRUE(units.ready()) << units.startupText();
    RealDriverGuest guest(adaptersFor(ports.path(), 1));
    BOOT_GUEST_OR_SKIP(guest);
    const GuestRun unhooked = guest.run("stty -F /dev/ttyUSB0 -hupcl && link-adapters /tmp/units", kRunMs);
    ASSERT_TRUE(unhooked.finished && unhooked.status == 0) << unhooked.errors;
    const size_t before = guest.trace().size();

    // The search opens the port at 115200, where the unit does not answer, closes it, and
    // opens it again at 9600, where it does; the run ends with the last close.
    const GuestRun run = guest.run(withUnits(std::string(kGuestTool) + " --list --port 1"), kRunMs);
    ASSERT_TRUE(run.finished) << guest.console();
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(joined(modemLineChanges(guest.trace().substr(before))),
              "DTR+RTS up, DTR+RTS down, DTR+RTS up, DTR+RTS down")
        << guest.trace().substr(before);
}

// An adapter pulled out in the middle of the FPGA image: the console run fails as a failed
// transfer always has, with its texts and status, and standard error names the port and
// the adapter that went away.
TEST(RealDriver, AnAdapterPulledOutMidImageIsNamedAsSuch) {
    PortDir ports;
    SimUnit units(ports.path(), unitsOptions("1:tx:9600,2:rx:9600"));
    ASSERT_TRUE(units.ready()) << units.startupText();
    RealDriverGuest guest(adaptersFor(ports.path(), 2));
    BOOT_GUEST_OR_SKIP(guest);

    const GuestRun linked = guest.run(onePortDirectory(1), kRunMs);
    ASSERT_TRUE(linked.finished && linked.status == 0) << linked.errors;
    const std::string device = linked.output.substr(0, linked.output.find('\n'));
    guest.start(std::string("COM_PORT_DIR=/tmp/one ") + kGuestTool);
    ASSERT_TRUE(waitForLog(units, 1, "state receiving image l", kRunMs)) << units.log(1);
    EXPECT_EQ(guest.unplug("adapter1"), "");
    const GuestRun run = guest.finish(kRunMs);
    ASSERT_TRUE(run.finished) << guest.console();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("Sending Programmable Logic data ................... 1%"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - std::min(run.output.size(), kUpgradeFailedEnd.size())),
              kUpgradeFailedEnd)
        << run.output;
    EXPECT_EQ(run.errors, removedLine(device, "the FPGA image",
                                      "The FPGA image did not go through: plug the adapter in again and upgrade "
                                      "the unit again."));

    // --port --json ends the unit at once as an adapter removed, with what was uploaded.
    guest.start(withUnits(std::string(kGuestTool) + " --port 2 --json"));
    ASSERT_TRUE(waitForLog(units, 2, "state receiving image l", kRunMs)) << units.log(2);
    EXPECT_EQ(guest.unplug("adapter2"), "");
    const GuestRun json = guest.finish(kRunMs);
    ASSERT_TRUE(json.finished) << guest.console();
    expectRemovedResult(json, "fpga", "part", "adapter removed during FPGA image: upload cut off, upgrade this unit again");
}

// An adapter pulled out while the unit reboots: the wait, which watches the port, ends at
// once (long before the 13.8 s it lasts in the test-time build), its countdown's text running through to the end as
// when no prompt comes; the status is that of an upload that went through, and standard
// error names the port and the adapter that went away.
TEST(RealDriver, AnAdapterPulledOutDuringTheRebootWaitEndsTheWaitAtOnce) {
    PortDir ports;
    SimUnit units(ports.path(), unitsOptions("1:tx:9600,2:rx:9600"));
    ASSERT_TRUE(units.ready()) << units.startupText();
    RealDriverGuest guest(adaptersFor(ports.path(), 2));
    BOOT_GUEST_OR_SKIP(guest);

    const GuestRun linked = guest.run(onePortDirectory(1), kRunMs);
    ASSERT_TRUE(linked.finished && linked.status == 0) << linked.errors;
    const std::string device = linked.output.substr(0, linked.output.find('\n'));
    // The unit is in its reboot once it has said SUCCESS; the tool, once it has read that.
    guest.start(RealDriverGuest::sayingWhenShown("unit is rebooting",
                                                 std::string("COM_PORT_DIR=/tmp/one ") + kGuestTool));
    ASSERT_TRUE(waitForLog(units, 1, "state reboot", kRunMs)) << units.log(1);
    ASSERT_TRUE(guest.waitUntilShown("unit is rebooting", kRunMs)) << guest.console();
    EXPECT_EQ(guest.unplug("adapter1"), "");
    const auto unplugged = std::chrono::steady_clock::now();
    const GuestRun run = guest.finish(kRunMs);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - unplugged).count();
    ASSERT_TRUE(run.finished) << guest.console();
    // A wait that slept on would end the whole 13.8 s after its start, at most a moment
    // before the unplug; one that watches ends within a moment of it.
    EXPECT_LT(seconds, 138.0 / KESTRANE_TEST_TIME_DIVISOR / 2) << "the wait slept on without its port";
    printf("the run ended %.1f s after the adapter was pulled out\n", seconds);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.substr(run.output.size() - std::min(run.output.size(), kRebootWaitEnd.size())),
              kRebootWaitEnd)
        << run.output;
    EXPECT_EQ(run.errors, removedLine(device, "the reboot wait",
                                      "Both images went through; whether the unit came back could not be seen."));

    // --port --json: the unit's run ends there, both images sent; its reboot stage ended at
    // once (a blind wait lasts all of its 13.8 s, and its reads more).
    guest.start(RealDriverGuest::sayingWhenShown("\"stage\":\"rebooting\"",
                                                 withUnits(std::string(kGuestTool) + " --port 2 --json")));
    ASSERT_TRUE(waitForLog(units, 2, "state reboot", kRunMs)) << units.log(2);
    ASSERT_TRUE(guest.waitUntilShown("\"stage\":\"rebooting\"", kRunMs)) << guest.console();
    EXPECT_EQ(guest.unplug("adapter2"), "");
    const GuestRun json = guest.finish(kRunMs);
    ASSERT_TRUE(json.finished) << guest.console();
    expectRemovedResult(json, "rebooting", "all",
                        "adapter removed during rebooting: both images sent, new firmware not confirmed");
    const Json result = resultOf(jsonLines(json.output), 2);
    EXPECT_LT(result["durations"].value("rebooting", 99.0), 138.0 / KESTRANE_TEST_TIME_DIVISOR) << result.dump();
    EXPECT_TRUE(result["firmware_after"].is_null());
}
