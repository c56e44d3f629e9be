// The typed core of --list, --port and --all, in-process: each event survives its JSON
// conversion both ways; a unit's state machine ends truthfully however its process ends
// (a stop in each stage, a crash, a lost result line), decides what --all does after the
// search and whether --retry may mend an ending, and its result says what to do next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Events.h"
#include "Display.h"
#include "UnitState.h"
#include "Verdict.h"

using namespace fleet;

namespace {

// Fills each field a port row uses. The COM name serves as both the argument and the stable
// argument, and the port is present with no USB device.
PortInfo comPort(int number) {
    PortInfo port;
    port.number = number;
    port.name = "COM" + std::to_string(number);
    port.argument = port.name;
    port.stableArgument = port.name;
    port.device = "/tmp/units/" + port.name;
    port.present = true;
    port.usbNote = "a pseudo-terminal, no USB device";
    return port;
}

// A TX unit at 9600 baud on the supported XC7A35; only the firmware and whether it needs an
// upgrade vary.
UnitIdentified identified(const PortKey& key, const char* firmware, bool needsUpgrade) {
    UnitIdentified unit;
    unit.port = key;
    unit.baud = 9600;
    unit.variant = "TX";
    unit.firmware = firmware;
    unit.fpgaModel = "XC7A35";
    unit.fpgaVersion = "1.6";
    unit.fpgaDevice = 1;
    unit.supported = true;
    unit.needsUpgrade = needsUpgrade;
    return unit;
}

// A unit of --all, searched, found and upgraded as far as stage (None: only found).
UnitState upgradedUpTo(Stage stage, int percent = 40) {
    // Runs the --all path: search, answer, identification, then, unless stage is None or
    // Identifying, one attempt through the stages up to stage.
    UnitState unit(comPort(3), RunMode::All);
    const PortKey key = keyOf(unit.port);
    // A running clock, raised with each event, so that every event comes later than the one
    // before.
    double at = 0;
    unit.apply(StageBegun{key, Stage::Searching}, at += 0.1);
    unit.apply(UnitAnswered{key, 9600}, at += 0.1);
    unit.apply(StageBegun{key, Stage::Identifying}, at += 0.1);
    unit.apply(identified(key, "1.0.4", true), at += 0.1);
    // Identifying returns the same unit as None: found and identified, with no attempt begun.
    if (stage == Stage::None || stage == Stage::Identifying) return unit;
    // Without --force, a unit identified as needing an upgrade must be chosen for one.
    EXPECT_TRUE(unit.needsUpgradeAfterSearch(false, at));
    unit.beginAttempt(at);
    // Each earlier stage gets its Progress at 100, and the stage asked for gets percent. Only
    // image stages and Rebooting get a Progress. For Stage::Firmware this yields Identifying, Fpga
    // at 100, then Firmware at 40.
    for (const Stage next : {Stage::Identifying, Stage::Fpga, Stage::Firmware, Stage::Rebooting, Stage::Verifying}) {
        unit.apply(StageBegun{key, next}, at += 1);
        if (sendsImage(next) || next == Stage::Rebooting) unit.apply(Progress{key, next, next == stage ? percent : 100}, at += 1);
        if (next == stage) break;
    }
    return unit;
}

}  // namespace

TEST(FleetEvents, EveryEventComesBackFromItsJsonAsItWent) {
    PortInfo usb = comPort(7);
    usb.hasUsb = true;
    usb.usb = {"0403", "6001", "A50285BI", "FT232R USB UART", "FTDI", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
    UnitState done = upgradedUpTo(Stage::Fpga);
    // Ends the process with status 130 during the FPGA image, so that the result has a stop to
    // carry.
    done.processEnded(false, 130, 0, "", 9);
    ResultEvent result = resultOf(done, "1.0.6");
    // The port is swapped for one with USB details, so that the USB fields go through the
    // conversion too.
    result.port = usb;
    Summary summary;
    summary.mode = RunMode::All;
    summary.ports = 32;
    summary.units = 16;
    summary.upgraded = 15;
    summary.stopped = 1;
    summary.exitStatus = 130;
    // One event of each kind. The ErrorEvent without a port and with Stage::None covers the empty
    // optional fields.
    const std::vector<Event> events = {
        RunStarted{RunMode::List, "1.0.6", "linux", "rack-pc-1", true},
        PortFound{usb},
        StageBegun{{0, "ttyUSB12"}, Stage::Firmware},
        Progress{{7, "COM7"}, Stage::Rebooting, 45},
        UnitAnswered{{7, "COM7"}, 57600},
        identified({7, "COM7"}, "1.0.4", true),
        ErrorEvent{PortKey{7, "COM7"}, Stage::Searching,
                   Problem{code::kPortHeld, "COM7 is held by another program: picocom (process 42)", "/dev/ttyUSB0: busy",
                           "picocom (process 42)", "Close picocom (process 42), then run the tool again."}},
        ErrorEvent{std::nullopt, Stage::None, Problem{code::kNoPort, "No serial port found", {}, {}, {}}},
        result,
        summary,
    };
    for (const Event& event : events) {
        SCOPED_TRACE(eventName(event));
        const Json json = toJson(event);
        EXPECT_EQ(json.value("event", ""), eventName(event));
        // The event goes through text and back, so the parsing of the dumped string is tested and
        // not only the JSON tree.
        const std::optional<Event> back = eventFromJson(Json::parse(json.dump()));
        ASSERT_TRUE(back.has_value());
        // Events are compared by their JSON, field for field, since this is how both sides are
        // written.
        EXPECT_EQ(toJson(*back), json);
    }
    // What is none of ours is no event.
    for (const char* line : {"[]", "{}", "{\"schema\":2,\"event\":\"result\"}", "{\"schema\":1,\"event\":\"bogus\"}"})
        EXPECT_FALSE(eventFromJson(Json::parse(line)).has_value()) << line;
    // A field of another type keeps its default.
    const std::optional<Event> odd = eventFromJson(
        Json::parse("{\"schema\":1,\"event\":\"progress\",\"port\":\"3\",\"stage\":5,\"percent\":1e99}"));
    // Fields of the wrong type do not reject the event: the string "3" leaves the port number at
    // 0, and stage 5 leaves the stage at None.
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(std::get<Progress>(*odd).port.number, 0);
    EXPECT_EQ(std::get<Progress>(*odd).stage, Stage::None);
}

// However a unit's process ends, its state says where it was and what it was sent.
TEST(FleetUnitState, AProcessThatEndedWithoutAResultEndsItsUnitTruthfully) {
    // The statuses follow the shell's 128 plus signal number: 129 is SIGHUP, 130 SIGINT, 134
    // SIGABRT and 143 SIGTERM. The signal statuses count as a stop and 134 counts as a crash.
    const struct {
        const char* name;
        Stage stage;
        int status;      // the process's exit status
        int stop;        // the stop the parent knows of
        Outcome outcome;
        Uploaded uploaded;
        const char* verdict;
    } cases[] = {
        {"Ctrl-C to the group while it is identified", Stage::Identifying, 130, 0, Outcome::Stopped, Uploaded::Nothing,
         "stopped during identifying: nothing uploaded"},
        {"Ctrl-C in the FPGA image", Stage::Fpga, 130, 0, Outcome::Stopped, Uploaded::Part,
         "stopped during FPGA image: upload cut off, upgrade this unit again"},
        {"SIGTERM from the parent in the firmware image", Stage::Firmware, 143, 130, Outcome::Stopped, Uploaded::Part,
         "stopped during firmware: upload cut off, upgrade this unit again"},
        {"a closed terminal in the reboot", Stage::Rebooting, 129, 0, Outcome::Stopped, Uploaded::All,
         "stopped during rebooting: both images sent, new firmware not confirmed"},
        {"a crash in the FPGA image", Stage::Fpga, 134, 0, Outcome::Failed, Uploaded::Part,
         "FAILED during FPGA image: the process for COM3 ended without a result (exit status 134)"},
        {"a lost result line of a process that ended well", Stage::Verifying, 0, 0, Outcome::Upgraded, Uploaded::All,
         "upgraded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnitState unit = upgradedUpTo(c.stage);
        // Only a process that ended while identifying is treated as a search.
        const bool listing = c.stage == Stage::Identifying;
        // The captured error text and the end time are passed for each case; only a failure is
        // expected to carry the text as its detail.
        unit.processEnded(listing, c.status, c.stop, "terminate called after throwing", 30);
        ASSERT_TRUE(unit.done());
        EXPECT_EQ(unit.outcome, c.outcome);
        EXPECT_EQ(unit.uploaded(), c.uploaded);
        EXPECT_EQ(verdictOf(unit, "1.0.6"), c.verdict);
        const ResultEvent result = resultOf(unit, "1.0.6");
        // The result keeps the exit status it was given, whatever the outcome.
        EXPECT_EQ(result.exitStatus, c.status);
        if (c.outcome == Outcome::Stopped) {
            EXPECT_EQ(unit.problem->code, code::kStopped);
            EXPECT_EQ(unit.endStage, c.stage);
            // A limit of 5 would leave room for more attempts, yet a stop is never retried.
            EXPECT_FALSE(unit.retryable(5)) << "a stop is the user's";
        }
        if (c.outcome == Outcome::Failed) {
            EXPECT_EQ(unit.problem->detail.value_or(""), "terminate called after throwing");
            // With one attempt made, a limit of 2 leaves a retry and a limit of 1 does not.
            EXPECT_TRUE(unit.retryable(2));
            EXPECT_FALSE(unit.retryable(1)) << "its one attempt was the last";
        }
    }
    // A search that crashed is a port that could not be searched, not an empty one.
    UnitState crashed(comPort(5), RunMode::List);
    crashed.apply(StageBegun{keyOf(crashed.port), Stage::Searching}, 1);
    // A search that crashed makes the port unusable, with kWorkerFailed, rather than reporting
    // that no unit was found.
    crashed.processEnded(true, 134, 0, "", 2);
    EXPECT_EQ(crashed.outcome, Outcome::PortUnusable);
    EXPECT_EQ(crashed.problem->code, code::kWorkerFailed);
    // --all: a search stopped before a unit answered leaves no unit to report.
    UnitState empty(comPort(6), RunMode::All);
    empty.apply(StageBegun{keyOf(empty.port), Stage::Searching}, 1);
    // The stop status 130 is known to the parent here, and with no unit answering the state ends
    // with no outcome at all.
    empty.processEnded(true, 130, 130, "", 2);
    EXPECT_EQ(empty.outcome, Outcome::None);
}

TEST(FleetUnitState, AfterTheSearchAUnitIsUpgradedLeftAloneOrRefused) {
    UnitState older = upgradedUpTo(Stage::None);
    EXPECT_TRUE(older.needsUpgradeAfterSearch(false, 1));

    UnitState current(comPort(4), RunMode::All);
    current.apply(UnitAnswered{keyOf(current.port), 9600}, 1);
    current.apply(identified(keyOf(current.port), "1.0.6", false), 2);
    // The copy is taken before the check, because the check sets AlreadyCurrent on current; forced
    // stays undecided for the --force case.
    UnitState forced = current;
    EXPECT_FALSE(current.needsUpgradeAfterSearch(false, 3));
    EXPECT_EQ(current.outcome, Outcome::AlreadyCurrent);
    EXPECT_TRUE(current.ok());
    EXPECT_EQ(verdictOf(current, "1.0.6"), "already at 1.0.6: nothing uploaded");
    EXPECT_EQ(resultOf(current, "1.0.6").uploaded, Uploaded::Nothing);
    EXPECT_TRUE(forced.needsUpgradeAfterSearch(true, 3));

    UnitState other(comPort(9), RunMode::All);
    UnitIdentified unit = identified(keyOf(other.port), "1.0.4", true);
    unit.supported = false;
    unit.unsupported = "the unit's FPGA device (code 2) is not the supported XC7A35";
    other.apply(UnitAnswered{keyOf(other.port), 9600}, 1);
    other.apply(unit, 2);
    // An unsupported unit is refused even with --force. Its advice names --exclude with its port,
    // and its JSON result reads "failed".
    EXPECT_FALSE(other.needsUpgradeAfterSearch(true, 3)) << "not even with --force";
    EXPECT_EQ(other.outcome, Outcome::Unsupported);
    EXPECT_EQ(adviceOf(other, "1.0.6"),
              "This tool upgrades XC7A35 units of the TX and RX kind only: leave it out with --exclude COM9");
    EXPECT_EQ(toJson(resultOf(other, "1.0.6")).value("result", ""), "failed");
}

// --retry mends an upload that failed or was cut off, and the row says how often it took.
TEST(FleetUnitState, ARetryBeginsAfreshAndItsRowCountsTheAttempts) {
    UnitState unit = upgradedUpTo(Stage::Fpga);
    ResultEvent failed;
    failed.outcome = Outcome::Failed;
    failed.stage = Stage::Fpga;
    failed.uploaded = Uploaded::Part;
    failed.problem = Problem{code::kFpgaFailed, "the FPGA image transfer failed", {}, {}, {}};
    // The worker's failed result decides the outcome, and the advice repeats the command with the
    // unit's port and baud.
    unit.apply(failed, 10);
    EXPECT_EQ(unit.outcome, Outcome::Failed);
    EXPECT_EQ(adviceOf(unit, "1.0.6"), "Upgrade it again: KestraneFwUpgrade --port COM3 --baud 9600");
    ASSERT_TRUE(unit.retryable(2));

    // A new attempt clears the ending and the upload record, so the attempt starts as if nothing
    // had been sent.
    unit.beginAttempt(13);
    EXPECT_FALSE(unit.done());
    EXPECT_EQ(unit.uploaded(), Uploaded::Nothing);
    const PortKey key = keyOf(unit.port);
    // The retry's own search finds nothing at first: the adapter is not back yet.
    ResultEvent gone;
    gone.outcome = Outcome::NoUnit;
    gone.stage = Stage::Searching;
    gone.problem = Problem{code::kNoUnit, "no unit answered on COM3 at 9600 baud", {}, {}, {}};
    // NoUnit during a retry reads as Unreachable, since the unit had answered before. The verdict
    // counts the attempts made so far: 2.
    unit.apply(gone, 14);
    EXPECT_EQ(unit.outcome, Outcome::Unreachable);
    EXPECT_EQ(verdictOf(unit, "1.0.6"), "stopped answering: no unit answered on COM3 at 9600 baud (2 attempts)");
    ASSERT_TRUE(unit.retryable(3));

    unit.beginAttempt(17);
    // The retry's stages carry no identification, so firmwareBefore below still comes from the
    // first attempt.
    for (const Stage next : {Stage::Identifying, Stage::Fpga, Stage::Firmware, Stage::Rebooting, Stage::Verifying})
        unit.apply(StageBegun{key, next}, 18);
    ResultEvent upgraded;
    upgraded.outcome = Outcome::Upgraded;
    upgraded.uploaded = Uploaded::All;
    upgraded.firmwareAfter = "1.0.6";
    upgraded.promptAfterReboot = false;
    unit.apply(upgraded, 30);
    EXPECT_EQ(unit.attempts, 3);
    EXPECT_EQ(unit.firmwareBefore.value_or(""), "1.0.4");
    // The verdict counts retries as attempts minus one: 3 attempts give "2 retries".
    EXPECT_EQ(verdictOf(unit, "1.0.6"), "upgraded, no prompt after the reboot (after 2 retries)");
    // Once upgraded, no limit allows a retry, and no advice is given.
    EXPECT_FALSE(unit.retryable(9));
    EXPECT_EQ(adviceOf(unit, "1.0.6"), "");
}

// An adapter pulled out mid-image: the unit ends as its worker said, its port no longer
// present, and no retry is made on a port that is gone.
TEST(FleetUnitState, AnAdapterPulledOutEndsItsUnitWithThePortGone) {
    UnitState unit = upgradedUpTo(Stage::Fpga);
    ResultEvent removed;
    removed.outcome = Outcome::AdapterRemoved;
    removed.stage = Stage::Fpga;
    removed.uploaded = Uploaded::Part;
    removed.problem = Problem{code::kAdapterRemoved, "the adapter of COM3 went away during FPGA image", {}, {}, {}};
    // The worker's AdapterRemoved result ends the unit. The JSON marks its port as no longer
    // present, and no retry is made even with a limit of 3.
    unit.apply(removed, 10);
    EXPECT_EQ(unit.outcome, Outcome::AdapterRemoved);
    EXPECT_EQ(verdictOf(unit, "1.0.6"), "adapter removed during FPGA image: upload cut off, upgrade this unit again");
    const Json result = toJson(resultOf(unit, "1.0.6"));
    EXPECT_EQ(result.value("result", ""), "adapter_removed");
    EXPECT_FALSE(result.value("present", true));
    EXPECT_FALSE(unit.retryable(3));

    // Plugged in again and upgraded again (the page's "Upgrade all"): the port is back.
    unit.beginAttempt(20);
    // An answer after a new attempt shows the port as present again.
    unit.apply(UnitAnswered{keyOf(unit.port), 9600}, 21);
    EXPECT_TRUE(toJson(resultOf(unit, "1.0.6")).value("present", false));
}

// The next steps name the ways they are given (in the web page, its buttons): none of
// them names a command line of its own.
TEST(FleetUnitState, NextStepsNameTheWaysTheyAreGiven) {
    // The three next steps in order: upgrade again, list, and leave out. Each callback returns a
    // marker, so the advice shows which one it used.
    const NextSteps steps = {[](const UnitState&) { return std::string("UPGRADE"); },
                             [](const UnitState&) { return std::string("LIST"); },
                             [](const UnitState&) { return std::string("LEAVE"); }};
    struct Case {
        Outcome outcome;
        Stage stage;
        const char* expected;
    };
    const Case cases[] = {
        {Outcome::Failed, Stage::Fpga, "Upgrade it again: UPGRADE"},
        {Outcome::NotUpgraded, Stage::Verifying,
         "Switch the unit off and on, then list it: LIST; if it still runs another version, upgrade it again: UPGRADE"},
        {Outcome::Unreachable, Stage::Searching, "Check the unit's power and cable, then: UPGRADE"},
        {Outcome::Unsupported, Stage::Identifying, "This tool upgrades XC7A35 units of the TX and RX kind only: LEAVE"},
        {Outcome::Stopped, Stage::Fpga, "Its upload was cut off: upgrade it again now: UPGRADE"},
        {Outcome::Stopped, Stage::Verifying, "List it to see whether it runs the new firmware: LIST"},
    };
    for (const Case& c : cases) {
        // The Identifying case keeps the unit as found, with no attempt begun.
        UnitState unit = upgradedUpTo(c.stage == Stage::Identifying ? Stage::None : c.stage);
        // With the images marked as sent, a stop in Verifying advises listing the unit instead of
        // upgrading it again.
        if (c.stage == Stage::Verifying) unit.imagesSent = true;
        // The same problem serves every case, so the advice depends only on the outcome and the
        // stage.
        unit.finish(c.outcome, c.stage, Problem{code::kFpgaFailed, "why", {}, {}, {}}, 40);
        EXPECT_EQ(adviceOf(unit, "1.0.6", steps), c.expected) << entryOf(c.outcome).name;
        EXPECT_EQ(resultOf(unit, "1.0.6", steps).advice.value_or(""), c.expected);
    }
}

// A notice said after the table keeps to the terminal's width, however narrow, and loses no word.
TEST(FleetDisplay, ANoticeAfterTheTableFitsTheTerminal) {
    const std::string notice =
        "KestraneFwUpgrade: COM13: the port takes long to open (a Bluetooth device?); waiting.";
    // Widths down to 24, far narrower than the notice, which must then take several lines.
    for (const int width : {80, 40, 24}) {
        SCOPED_TRACE(width);
        const std::string lines = fleet::noticeLines(notice, width);
        std::string words;
        size_t from = 0;
        // Walks the text one newline-ended line at a time; from ends just past the last newline.
        for (size_t end; (end = lines.find('\n', from)) != std::string::npos; from = end + 1) {
            const std::string line = lines.substr(from, end - from);
            EXPECT_LE(line.size(), static_cast<size_t>(width)) << line;
            const size_t text = line.find_first_not_of(' ');
            // The first line starts at column 0 and every further line is indented by two spaces.
            EXPECT_EQ(text, from == 0 ? 0u : 2u) << line;
            // Joining the lines' text with single spaces must rebuild the notice, so no word is
            // lost or split across lines.
            words += (words.empty() ? "" : " ") + line.substr(text);
        }
        // from equal to the length shows that the last line also ends with a newline.
        EXPECT_EQ(from, lines.size()) << "every line ends";
        EXPECT_EQ(words, notice);
    }
}
