// A tool started with standard output or standard error closed (">&-", a service manager,
// a careless script): the port it opens must not take the free number, or the console
// text goes down the serial line and the diagnosis into whatever the port is. The unit
// hears only the protocol, and a file behind a port link keeps its bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PtyPort.h"
#include "SimUnit.h"
#include "StdoutCapture.h"
#include "TerminalProcess.h"
#include "TestPaths.h"

namespace {

const char* const kTool = "KestraneFwUpgrade-testtime";

// What the unit heard that is not a command of the tool's ("%%%" and the command), one
// line per "recv" event of its log.
std::vector<std::string> notProtocol(const SimUnit& unit) {
    std::vector<std::string> other;
    for (const std::string& heard : unit.events("recv")) {
        // "recv <speed> <bytes, escaped>"
        const size_t bytes = heard.find(' ', heard.find(' ') + 1);
        if (bytes == std::string::npos || heard.compare(bytes + 1, 3, "%%%") != 0) other.push_back(heard);
    }
    return other;
}

TEST(StandardDescriptors, AClosedOneIsNeverTakenByThePortOrAFileBehindIt) {
    const struct {
        const char* name;
        const char* close;
    } cases[] = {{"standard output closed", ">&-"}, {"standard error closed", "2>&-"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortDir ports;
        // A file where a port link should be: it opens like a device and refuses the line
        // settings, and the search says why on standard error while it is open.
        const std::string precious = "a file that must keep its bytes\n";
        FILE* const file = fopen(ports.file("COM1").c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs(precious.c_str(), file);
        fclose(file);
        std::vector<std::string> options = {"--port", "3", "--rate", "9600", "--variant", "tx", "--fault", "no-ready"};
        for (const std::string& option : testTimeOptions()) options.push_back(option);
        SimUnit unit(ports.path(), options);
        ASSERT_TRUE(unit.ready()) << unit.startupText();
        TerminalProcess tool({"/bin/sh", "-c", std::string("exec \"$0\" ") + c.close, binPath(kTool)},
                             {{ports.envEntry()}, false, ""});
        ASSERT_TRUE(tool.waitForExit(60000)) << visible(tool.output()) << tool.errors();
        EXPECT_EQ(tool.exitStatus(), 1) << "the unit did not answer \"Ready\"";
        EXPECT_EQ(notProtocol(unit), std::vector<std::string>()) << unit.log();
        EXPECT_FALSE(unit.events("recv").empty()) << unit.log();
        EXPECT_EQ(fileContents(ports.file("COM1")), precious);
    }
}

}  // namespace
