// --version of every program, on Linux and under Wine: the source's version as the build
// read it, the firmware carried, and for each embedded image the length and checksum that
// fwimage gives for the same text and the SHA-256 of the text; whether the images are the
// sample set; the system it was built for. The tool's request touches no port.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DefinedValue.h"
#include "KestraneFwUpgrade.h"
#include "PtyPort.h"
#include "SimUnit.h"
#include "TerminalProcess.h"
#include "TestPaths.h"
#include "firmware/BinImage.h"

namespace {

struct ProgramRun {
    int status;
    std::string output;
    std::string errors;
};

ProgramRun run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    TerminalProcess program(argv, {env, false, ""});
    if (!program.waitForExit(60000)) program.kill();
    return {program.exitStatus(), program.output(), program.errors()};
}

// The build folder of the programs under test: its version header says what it read.
std::string programsBuildDir() {
    return testsWindowsPrograms() ? std::string(KESTRANE_WINDOWS_BIN_DIR) : std::string(KESTRANE_BIN_DIR);
}

std::string sampleText(int index) { return std::string(KESTRANE_SAMPLE_IMAGE_DIR) + "/" + AUTOGEN_FILES[index].filePath; }

std::string sha256Of(const std::string& path) {
    const std::string command = "sha256sum '" + path + "'";
    FILE* const pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    char digest[65] = "";
    const int read = fscanf(pipe, "%64s", digest);
    pclose(pipe);
    return read == 1 ? digest : "";
}

// "    length: N\n    checksum: N\n" as fwimage of the same system shows the text.
std::string announcedByFwimage(const std::string& text) {
    const ProgramRun fwimage = run({binPath("fwimage"), text});
    EXPECT_EQ(fwimage.status, 0) << fwimage.errors;
    const size_t figures = fwimage.output.find("\nlength: ");
    long length = 0;
    unsigned long checksum = 0;
    if (figures == std::string::npos ||
        sscanf(fwimage.output.c_str() + figures, "\nlength: %ld\nchecksum: %lu", &length, &checksum) != 2) {
        ADD_FAILURE() << "fwimage gave no figures: " << fwimage.output;
        return "";
    }
    return "    length: " + std::to_string(length) + "\n    checksum: " + std::to_string(checksum) + "\n";
}

// The whole text but the compiler's line, from what the build recorded and from fwimage.
std::string expectedText(const char* program) {
    const std::string header = programsBuildDir() + "/version/BuildVersion.h";
    const std::string version = definedString(fileContents(header), "KESTRANE_TOOL_VERSION");
    EXPECT_FALSE(version.empty()) << "no version in " << header;
    const bool modified = definedValue(fileContents(header), "KESTRANE_TOOL_VERSION_MODIFIED") == "1";
    std::string text = std::string(program) + " " + version +
                       (modified ? " (built from a tree with changes not committed)" : "") + "\n" +
                       "firmware version: " FIRMWARE_VERSION_TO_UPLOAD "\n" + "sample build: " +
                       (AUTOGEN_IS_SAMPLE_SET ? "yes: SYNTHETIC SAMPLE images, for the tests and the demo only" : "no") +
                       "\n" + "images (length and checksum as announced to a unit):\n";
    for (int i = 0; i < AUTOGEN_FILES_COUNT; ++i) {
        text += std::string("  ") + AUTOGEN_FILES[i].filePath + "\n";
        text += announcedByFwimage(sampleText(i));
        text += "    sha256: " + sha256Of(sampleText(i)) + "\n";
    }
    text += testsWindowsPrograms() ? "target: Windows x86_64\n" : "target: Linux x86_64\n";
    return text;
}

TEST(Version, EveryProgramShowsItsVersionAndImagesAsFwimageSeesThem) {
    if (!AUTOGEN_IS_SAMPLE_SET) GTEST_SKIP() << "the texts compared are those of the sample set";
    for (const char* program : {"KestraneFwUpgrade", "fwimage", "web-package"}) {
        SCOPED_TRACE(program);
        const ProgramRun shown = run({binPath(program), "--version"});
        EXPECT_EQ(shown.status, 0);
        EXPECT_EQ(shown.errors, "");
        const size_t compiler = shown.output.rfind("compiler: GCC ");
        ASSERT_NE(compiler, std::string::npos) << shown.output;
        EXPECT_EQ(shown.output.substr(0, compiler), expectedText(program));
        EXPECT_EQ(shown.output.find('\n', compiler), shown.output.size() - 1) << "the compiler's line ends the text";
    }
}

// A request for the version must not probe the machine's serial devices: a unit answering
// at the first rate of the search hears nothing.
TEST(Version, VersionAloneTouchesNoPort) {
    PortDir ports;
    std::vector<std::string> unitOptions = {"--port", "1", "--rate", "115200", "--fault", "silent"};
    for (const std::string& option : testTimeOptions()) unitOptions.push_back(option);
    SimUnit unit(ports.path(), unitOptions);
    ASSERT_TRUE(unit.ready()) << unit.startupText();
    const ProgramRun shown = run({binPath("KestraneFwUpgrade-testtime"), "--version"}, {ports.envEntry()});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.output.rfind("KestraneFwUpgrade ", 0), 0u) << shown.output;
    EXPECT_EQ(unit.events("recv").size() + unit.events("noise").size(), 0u) << unit.log();

    // Beside an argument the tool does not know, it is refused like any other run with
    // that argument: status 2, before any port is opened.
    const ProgramRun refused = run({binPath("KestraneFwUpgrade-testtime"), "--version", "extra"}, {ports.envEntry()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.output.find("firmware version:"), std::string::npos) << refused.output;
    EXPECT_EQ(unit.events("recv").size() + unit.events("noise").size(), 0u) << unit.log();
}

}  // namespace
