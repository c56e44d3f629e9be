/*
 * Gives the full paths of the build's programs and tells whether a path is one of the wrappers
 * that start a Windows program under Wine. The target comes from KESTRANE_TEST_TARGET, read anew
 * on every call.
 */
#include "TestPaths.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

// Only these names get a wrapper under the Windows target; any other program, the simulator among
// them, keeps its path in the build directory.
static const char* const kWindowsPrograms[] = {"KestraneFwUpgrade",
                                               "KestraneFwUpgrade-testtime",
                                               "KestraneFwUpgrade-testtime-firmware-dir",
                                               "fwimage",
                                               "web-package",
                                               "serial-driver",
                                               "console-driver"};

static std::string windowsWrapperDir() { return std::string(KESTRANE_BIN_DIR) + "/windows-programs"; }

bool testsWindowsPrograms() {
    const char* const target = getenv("KESTRANE_TEST_TARGET");
    return target && strcmp(target, "windows") == 0;
}

std::string binPath(const char* program) {
    if (testsWindowsPrograms()) {
        for (const char* windows : kWindowsPrograms)
            if (strcmp(program, windows) == 0) return windowsWrapperDir() + "/" + program;
    }
    return std::string(KESTRANE_BIN_DIR) + "/" + program;
}

// rfind with a start position of 0 only matches at the beginning, so this is a prefix test.
bool isWindowsProgram(const std::string& path) { return path.rfind(windowsWrapperDir() + "/", 0) == 0; }

void stopWineIn(const std::string& portDir) {
    const std::string prefix = portDir + "/.wine";
    // Without a prefix no Wine program ran in this port directory, and no shell is started.
    if (access(prefix.c_str(), F_OK) != 0) return;
    const std::string command = "WINEPREFIX='" + prefix +
                                "' sh -c '$(command -v wineserver || echo /usr/lib/wine/wineserver64) -k' "
                                ">/dev/null 2>&1";
    // The exit status is not needed: a nonzero one only means that no server was running.
    if (system(command.c_str()) != 0) {
        // Nothing to stop: the server had already gone.
    }
}
