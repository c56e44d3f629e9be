// The command line of --list, --port, --all and --json, in-process: what each accepted
// form asks for, and that every other form is refused with its reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Options.h"

using fleet::Command;
using fleet::Mode;
using fleet::parseCommand;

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
        SCOPED_TRACE(c.arguments.front());
        const Command command = parseCommand(c.arguments);
        EXPECT_EQ(command.mode, c.mode) << command.whyRefused;
        EXPECT_EQ(command.json, c.json);
        EXPECT_EQ(command.portNumber, c.port);
        EXPECT_EQ(command.baud, c.baud);
    }
}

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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Command command = parseCommand(c.arguments);
        EXPECT_EQ(command.mode, Mode::Refused);
        EXPECT_EQ(command.whyRefused.rfind(c.why, 0), 0u) << command.whyRefused;
    }
}

TEST(FleetOptions, AWorkerIsStartedWithTheFormsTheParserTakes) {
    const Command list = parseCommand(fleet::workerArguments(true, 5, 0));
    EXPECT_EQ(list.mode, Mode::List);
    EXPECT_TRUE(list.json);
    EXPECT_EQ(list.portNumber, 5);
    const Command upgrade = parseCommand(fleet::workerArguments(false, 17, 2400));
    EXPECT_EQ(upgrade.mode, Mode::Port);
    EXPECT_EQ(upgrade.portNumber, 17);
    EXPECT_EQ(upgrade.baud, 2400);
}
