// The web-package program as a user runs it: the package in the current directory, the
// key wait on a terminal, and an exit status that says whether the package was written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "StdoutCapture.h"
#include "TempDir.h"
#include "TerminalProcess.h"
#include "TestPaths.h"

namespace {

const char* const kPackage = "FwToUpload.bin";

class WebPackageProgram : public ::testing::Test {
protected:
    TerminalProcess::Options options(bool onTerminal) const { return {{}, onTerminal, dir_.path()}; }
    std::string package() const { return fileContents(dir_.file(kPackage)); }
    bool packageExists() const { return std::filesystem::exists(dir_.file(kPackage)); }

    TempDir dir_{"kestrane-webpkg-e2e"};
};

}  // namespace

TEST_F(WebPackageProgram, OnATerminalItWritesThePackageAndWaitsForAKey) {
    TerminalProcess program({binPath("web-package")}, options(true));
    ASSERT_TRUE(program.waitForOutput("\r\nPress any key to exit", 20000)) << visible(program.output());
    EXPECT_FALSE(program.waitForExit(300));
    ASSERT_TRUE(program.pressKeyUntilExit("x"));
    EXPECT_EQ(program.exitStatus(), 0) << program.errors();
    EXPECT_EQ(program.output().rfind("\r\n Firmware data is valid !\r\n\r\n Firmware CheckSum = ", 0), 0U)
        << visible(program.output());
    EXPECT_NE(program.output().find("\r\n Firmware data length = 117648 !\r\n\r\nPress any key to exit"),
              std::string::npos)
        << visible(program.output());
    EXPECT_EQ(program.terminal().find('x'), std::string::npos) << visible(program.terminal());
    const std::string file = package();
    EXPECT_EQ(file.rfind("TavRix\r\n284619\r\n1.0.6\r\n", 0), 0U);
    EXPECT_NE(file.find("\r\n117648\r\n"), std::string::npos);
    EXPECT_NE(file.back(), '\n');
}

TEST_F(WebPackageProgram, WithoutATerminalItEndsAtOnce) {
    TerminalProcess program({binPath("web-package")}, options(false));
    ASSERT_TRUE(program.waitForExit(20000)) << visible(program.output());
    EXPECT_EQ(program.exitStatus(), 0) << program.errors();
    EXPECT_NE(program.output().find("Press any key to exit"), std::string::npos);
    EXPECT_TRUE(packageExists());
}

TEST_F(WebPackageProgram, APackageThatCannotBeCreatedEndsWithANonZeroStatus) {
    std::filesystem::create_directory(dir_.file(kPackage));
    TerminalProcess program({binPath("web-package")}, options(false));
    ASSERT_TRUE(program.waitForExit(20000)) << visible(program.output());
    EXPECT_EQ(program.exitStatus(), 1);
    EXPECT_NE(program.output().find("ERROR: File does not exists\n"), std::string::npos) << visible(program.output());
    EXPECT_TRUE(std::filesystem::is_directory(dir_.file(kPackage)));
    // The console repeats its not-opened line for every step; standard error says why, once.
    const std::string cause =
        "web-package: cannot write FwToUpload.bin: it is a directory, not a regular file: it is left as it is\n";
    const std::string& errors = program.errors();
    EXPECT_NE(errors.find(cause), std::string::npos) << errors;
    EXPECT_EQ(errors.find(cause), errors.rfind(cause)) << errors;
}

// A disk that fills up, a file-size limit that the program meets half way through the
// body: before, the earlier package was cut short, or deleted by the limit's signal. Now it
// stays as it was, and nothing else is left in the directory.
TEST_F(WebPackageProgram, APackageThatCannotBeWrittenWholeLeavesTheEarlierOneAsItWas) {
    SKIP_UNDER_WINE("a file-size limit (ulimit -f) stops Wine's own server before the program's write");
    const std::string earlier = "the earlier package";
    FILE* const file = fopen(dir_.file(kPackage).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fputs(earlier.c_str(), file);
    fclose(file);
    TerminalProcess program({"/bin/sh", "-c", "ulimit -f 64 && exec \"$0\"", binPath("web-package")},
                            options(false));
    ASSERT_TRUE(program.waitForExit(20000)) << visible(program.output());
    EXPECT_EQ(program.exitStatus(), 1);
    EXPECT_NE(program.errors().find("web-package: cannot write FwToUpload.bin: File too large\n"), std::string::npos)
        << program.errors();
    EXPECT_EQ(package(), earlier);
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) entries += entry.is_regular_file() ? 1 : 2;
    EXPECT_EQ(entries, 1) << "only the earlier package is there";
}

// A package name that is a device: left alone, never written into or replaced (before, a
// failed write of fwimage or web-package could delete it, /dev/full included, as root).
TEST_F(WebPackageProgram, APackageNameThatIsADeviceIsLeftAlone) {
    SKIP_UNDER_WINE("a Unix device node is no Windows device");
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    ASSERT_EQ(mknod(dir_.file(kPackage).c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);  // as /dev/full
    TerminalProcess program({binPath("web-package")}, options(false));
    ASSERT_TRUE(program.waitForExit(20000)) << visible(program.output());
    EXPECT_EQ(program.exitStatus(), 1);
    EXPECT_NE(program.errors().find("cannot write FwToUpload.bin: it is a device, not a regular file: it is left as "
                                    "it is\n"),
              std::string::npos)
        << program.errors();
    struct stat node;
    ASSERT_EQ(lstat(dir_.file(kPackage).c_str(), &node), 0);
    EXPECT_TRUE(S_ISCHR(node.st_mode));
    EXPECT_EQ(node.st_rdev, makedev(1, 7));
}

TEST_F(WebPackageProgram, HelpAndUnknownArgumentsWriteNoPackage) {
    const struct {
        const char* argument;
        int status;
        const char* shown;
    } cases[] = {{"--help", 0, "Usage: web-package"}, {"-h", 0, "Usage: web-package"}, {"--bogus", 64, "--help"}};
    for (const auto& c : cases) {
        TerminalProcess program({binPath("web-package"), c.argument}, options(false));
        ASSERT_TRUE(program.waitForExit(10000)) << c.argument;
        EXPECT_EQ(program.exitStatus(), c.status) << c.argument;
        EXPECT_NE((program.output() + program.errors()).find(c.shown), std::string::npos) << c.argument;
        EXPECT_FALSE(packageExists()) << c.argument;
    }
}
