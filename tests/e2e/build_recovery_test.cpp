// The Makefile recovers by itself from a configure that failed: the cache it left behind
// does not stop the next make, which configures again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TerminalProcess.h"
#include "TestPaths.h"
#include "firmware/BinImage.h"

namespace {

struct MakeRun {
    int status;
    std::string output;
};

MakeRun runMake(const std::vector<std::string>& arguments) {
    // Not the settings of a make that runs the tests.
    std::vector<std::string> argv = {"/usr/bin/env",  "-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL",
                                     "/usr/bin/make", "--no-print-directory", "-C", KESTRANE_SOURCE_DIR};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    TerminalProcess make(argv, {{}, false, ""});
    if (!make.waitForExit(300000)) make.kill();
    return {make.exitStatus(), make.output() + make.errors()};
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A configure that fails (here: FIRMWARE_DIR without the image files) leaves CMakeCache.txt
// and no Makefile; once the cause is gone, the next make configures again instead of
// calling a build that has no Makefile.
TEST(BuildRecovery, AFailedConfigureIsRepeatedByTheNextMake) {
#ifdef KESTRANE_SANITIZE_BUILD
    GTEST_SKIP() << "the Makefile is the same for every build: shown in the normal one";
#endif
    TempDir dir("kestrane-configure");
    const std::string build = dir.file("build");
    const std::string images = dir.file("images");
    ASSERT_EQ(mkdir(images.c_str(), 0755), 0);
    const std::vector<std::string> configure = {"BUILD_DIR=" + build, "CMAKE_FLAGS=-DFIRMWARE_DIR=" + images,
                                                build + "/CMakeCache.txt"};

    const MakeRun failed = runMake(configure);
    EXPECT_NE(failed.status, 0) << failed.output;
    ASSERT_TRUE(exists(build + "/CMakeCache.txt")) << failed.output;
    ASSERT_FALSE(exists(build + "/Makefile")) << failed.output;

    // The cause is mended: the image files are there now.
    for (int index = 0; index < AUTOGEN_FILES_COUNT; ++index) {
        const std::string name = AUTOGEN_FILES[index].filePath;
        const std::string copy = "cp '" + std::string(KESTRANE_SAMPLE_IMAGE_DIR) + "/" + name + "' '" + images + "/'";
        ASSERT_EQ(system(copy.c_str()), 0) << copy;
    }
    const MakeRun mended = runMake(configure);
    EXPECT_EQ(mended.status, 0) << mended.output;
    EXPECT_TRUE(exists(build + "/Makefile")) << mended.output;
    EXPECT_NE(mended.output.find("Embedding the image files of " + images), std::string::npos) << mended.output;
}

}  // namespace
