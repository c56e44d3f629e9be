// The command line of --list, --port, --all and their options, in-process: what each
// accepted form asks for, and that every other form is refused with its reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Options.h"

using fleet::Command;
using fleet::Mode;
using fleet::parseCommand;

namespace {

// Keeps the port numbers of a parsed list in their order, duplicates included, so a whole list can
// be compared with one plain vector.
std::vector<int> numbersOf(const std::vector<fleet::PortChoice>& ports) {
    std::vector<int> numbers;
    for (const fleet::PortChoice& port : ports) numbers.push_back(port.number);
    return numbers;
}

}  // namespace

// Each case names the mode, --json, the port number and the baud it expects; 0 stands for "not
// given". The cases show that the COM prefix is taken in any case ("com12") and in the "\\.\COM21"
// form, that 99999999 is still a port number, and that a help flag gives Help even after an
// unknown argument.
TEST(FleetOptions, AcceptedFormsSayWhatToDo) {
    const struct {
        std::vector<std::string> arguments;
        Mode mode;
        bool json;
        int port;
        int baud;
    } cases[] = {
        {{"--list"}, Mode::List, false, 0, 0},
        {{"--list", "--json"}, Mode::List, true, 0, 0},
        {{"--json", "--list", "--port", "com12"}, Mode::List, true, 12, 0},
        {{"--port", "3"}, Mode::Port, false, 3, 0},
        {{"--port=COM7", "--baud=57600", "--json"}, Mode::Port, true, 7, 57600},
        {{"--port", "\\\\.\\COM21", "--baud", "1200"}, Mode::Port, false, 21, 1200},
        {{"--port", "99999999"}, Mode::Port, false, 99999999, 0},
        {{"--all"}, Mode::All, false, 0, 0},
        {{"--json", "--all"}, Mode::All, true, 0, 0},
        {{"--all", "--bogus", "-h"}, Mode::Help, false, 0, 0},
        {{"--version"}, Mode::Version, false, 0, 0},
    };
    for (const auto& c : cases) {
        // The first argument names the case in a failure.
        SCOPED_TRACE(c.arguments.front());
        const Command command = parseCommand(c.arguments);
        // Streaming whyRefused makes an unexpected refusal show its reason.
        EXPECT_EQ(command.mode, c.mode) << command.whyRefused;
        EXPECT_EQ(command.json, c.json);
        EXPECT_EQ(command.port.number, c.port);
        EXPECT_EQ(command.baud, c.baud);
    }
}

TEST(FleetOptions, PortListsRetriesForceAndTheLogAreTakenWhereTheyBelong) {
    // Ranges are expanded in place: "5-7" gives 5, 6, 7 and "COM10-COM11" gives 10, 11.
    const Command all = parseCommand({"--all", "--ports", "1,COM3,5-7,COM10-COM11", "--exclude=6", "--retry", "2",
                                      "--force", "--log", "units.jsonl"});
    ASSERT_EQ(all.mode, Mode::All) << all.whyRefused;
    // Port 6 stays in the list although it is also excluded: the parser keeps the two lists apart.
    EXPECT_EQ(numbersOf(all.ports), (std::vector<int>{1, 3, 5, 6, 7, 10, 11}));
    EXPECT_EQ(numbersOf(all.excluded), (std::vector<int>{6}));
    EXPECT_EQ(all.retries, 2);
    EXPECT_TRUE(all.force);
    EXPECT_EQ(all.logPath, "units.jsonl");

    // --exclude is taken with --list, but --retry is not.
    const Command list = parseCommand({"--list", "--exclude", "COM2", "--retry=0"});
    EXPECT_EQ(list.mode, Mode::Refused) << "--retry belongs to --all";
    const Command port = parseCommand({"--port", "4", "--force", "--log=run.jsonl"});
    ASSERT_EQ(port.mode, Mode::Port) << port.whyRefused;
    EXPECT_TRUE(port.force);
    EXPECT_EQ(port.logPath, "run.jsonl");
#ifndef _WIN32
    // Outside Windows a device path is taken as a port by its path, and numbered entries may
    // follow it in the same list.
    const Command paths = parseCommand({"--list", "--ports", "/dev/serial/by-id/usb-FTDI_A-if00-port0,COM2"});
    ASSERT_EQ(paths.mode, Mode::List) << paths.whyRefused;
    ASSERT_EQ(paths.ports.size(), 2u);
    EXPECT_EQ(paths.ports[0].path, "/dev/serial/by-id/usb-FTDI_A-if00-port0");
    EXPECT_EQ(paths.ports[1].number, 2);
#endif
}

// Only the start of each reason is checked, so a reason may go on with more text, such as the list
// of bauds after "--baud takes one of".
TEST(FleetOptions, EveryOtherFormIsRefusedWithItsReason) {
    const struct {
        std::vector<std::string> arguments;
        const char* why;
    } cases[] = {
        {{"/?"}, "unknown argument \"/?\""},
        {{""}, "unknown argument \"\""},
        {{"--List"}, "unknown argument \"--List\""},
        {{"--port"}, "--port needs a value"},
        {{"--port", "03"}, "--port takes a COM number"},
        {{"--port", "+3"}, "--port takes a COM number"},
        {{"--port", "100000000"}, "--port takes a COM number"},
        {{"--port", "COM3x"}, "--port takes a COM number"},
        {{"--port", "3", "--baud", "9601"}, "--baud takes one of"},
        {{"--port", "3", "--baud", "09600"}, "--baud takes one of"},
        {{"--port", "3", "--baud"}, "--baud needs a value"},
        {{"--port", "3", "--baud", "9600", "--baud", "9600"}, "--baud is given twice"},
        {{"--json", "--json", "--all"}, "--json is given twice"},
        {{"--all=1"}, "--all takes no value"},
        {{"--all", "--baud", "9600"}, "--baud goes with --port"},
        {{"--list", "--baud", "9600"}, "--baud goes with --port"},
        {{"--all", "--list"}, "--list and --all do not go together"},
        {{"--json"}, "--json goes with --list, --port or --all"},
        {{"--log", "x"}, "--log goes with --list, --port or --all"},
        {{"--all", "--log="}, "--log needs a file name"},
        {{"--force"}, "--force goes with --port or --all"},
        {{"--list", "--force"}, "--force goes with --port or --all"},
        {{"--port", "3", "--ports", "4"}, "--ports goes with --list or --all"},
        {{"--exclude", "4"}, "--exclude goes with --list or --all"},
        {{"--all", "--ports", "3,,4"}, "--ports takes ports separated by commas"},
        {{"--all", "--ports", "COM8-COM2"}, "--ports takes ports separated by commas"},
        {{"--all", "--exclude", "modem"}, "--exclude takes ports separated by commas"},
        {{"--all", "--retry", "10"}, "--retry takes a number of retries from 0 to 9"},
        {{"--all", "--retry", "-1"}, "--retry takes a number of retries from 0 to 9"},
        {{"--port", "3", "--retry", "1"}, "--retry goes with --all"},
        {{"--all", "--retry", "1", "--retry", "2"}, "--retry is given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Command command = parseCommand(c.arguments);
        EXPECT_EQ(command.mode, Mode::Refused);
        // rfind(why, 0) is 0 only when whyRefused begins with why.
        EXPECT_EQ(command.whyRefused.rfind(c.why, 0), 0u) << command.whyRefused;
    }
}

// Builds worker command lines and parses them back, so the two stay in step. A search (first
// argument true) comes back as --list with --json and never --force. An upgrade comes back as
// --port with its number, its baud and --force.
TEST(FleetOptions, AWorkerIsStartedWithTheFormsTheParserTakes) {
    const Command list = parseCommand(fleet::workerArguments(true, "COM5", 0, true));
    EXPECT_EQ(list.mode, Mode::List) << list.whyRefused;
    EXPECT_TRUE(list.json);
    EXPECT_FALSE(list.force) << "a search uploads nothing";
    EXPECT_EQ(list.port.number, 5);
    const Command upgrade = parseCommand(fleet::workerArguments(false, "17", 2400, true));
    EXPECT_EQ(upgrade.mode, Mode::Port);
    EXPECT_EQ(upgrade.port.number, 17);
    EXPECT_EQ(upgrade.baud, 2400);
    EXPECT_TRUE(upgrade.force);
}
