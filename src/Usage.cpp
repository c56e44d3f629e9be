// The usage text. Written before anything else happens in a run: a request for help must
// never send a probe to a serial device.
#include "Usage.h"

#include <cstdio>
#include <cstring>

#include "KestraneFwUpgrade.h"
#include "Platform.h"
#include "SystemUsage.h"
#include "firmware/BinImage.h"

// Steps 1 to 3 of the run; Usage_Print adds step 4 itself, because its reboot wait depends on the
// build's time divisor, and then kAfterTheWait supplies step 5.
static const char* const kWhatItDoes =
    "Usage: KestraneFwUpgrade\n"
    "       KestraneFwUpgrade --help | --version\n"
    "       KestraneFwUpgrade --list | --all | --port P [options]   (below)\n"
    "\n"
    "Upgrades one 6G SDI extender over fiber, a TX or an RX unit, over a serial port to\n"
    "firmware version " FIRMWARE_VERSION_TO_UPLOAD ", which this program carries. Without arguments,\n"
    "one run:\n"
    "\n"
    "1. It searches ports COM1 to COM32 at 115200, 9600, 57600, 4800, 2400 and 1200 baud\n"
    "   for a unit that answers; when none does, it asks for a port number and a baud rate.\n"
    "2. It reads the unit's firmware and FPGA versions, accepts only the XC7A35 FPGA device\n"
    "   and tells TX from RX by the unit's product text.\n"
    "3. It uploads the FPGA configuration, then the microcontroller firmware.\n";

// Step 4 gives the reboot wait of this build.
#define REBOOT_WAIT_MS 138000

static const char* const kAfterTheWait =
    "5. It waits for a key (not when standard input is no terminal).\n"
    "\n";

static const char* const kSampleSet = "This build carries the SYNTHETIC SAMPLE images, for the tests and the demo only.\n";

BOOL Usage_IsHelpRequest(int argc, const char* const* argv) {
    // Any command line other than exactly one argument is not a help request, and a null argv or
    // argv[1] is treated as no request rather than read.
    if (argc != 2 || !argv || !argv[1]) return FALSE;
    return strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ? TRUE : FALSE;
}

// "138", or "13.8" in the test-time build.
static void rebootWaitSeconds(char* text, size_t size) {
    // Platform_ScaledMs divides by the build's divisor: with divisor 1, 138000 ms is a whole
    // number of seconds and prints "138"; with divisor 10 it becomes 13800 ms.
    const long long ms = static_cast<long long>(Platform_ScaledMs(REBOOT_WAIT_MS));
    if (ms % 1000 == 0) {
        snprintf(text, size, "%lld", ms / 1000);
    } else {
        // Only tenths are shown: 13800 gives 13 and 800/100 = 8, so "13.8"; any milliseconds below
        // a tenth are dropped.
        snprintf(text, size, "%lld.%lld", ms / 1000, ms % 1000 / 100);
    }
}

void Usage_Print() {
    char seconds[32];
    rebootWaitSeconds(seconds, sizeof seconds);
    fputs(kWhatItDoes, stdout);
    printf("4. It waits %s seconds for the unit to reboot and checks its prompt.\n", seconds);
    fputs(kAfterTheWait, stdout);
    // The test-time note goes before the Ports paragraph and already lists the simulated ports.
    if (Platform_TimeDivisor() > 1) {
        printf("This is the TEST-TIME build, for the tests only: every pause and time-out is divided\n"
               "by %d (a read still lasts at least 250 ms), whatever images it carries.\n",
               Platform_TimeDivisor());
        fputs(SystemUsage_SimulatedPorts(), stdout);
        fputs("\n", stdout);
    }
    fputs(SystemUsage_Ports(), stdout);
    if (AUTOGEN_IS_SAMPLE_SET) {
        fputs(kSampleSet, stdout);
        // The simulated ports are printed only once: when the test-time branch above has shown
        // them, the sample-set note leaves them out.
        if (Platform_TimeDivisor() <= 1) fputs(SystemUsage_SimulatedPorts(), stdout);
        fputs("\n", stdout);
    }
    // The exit statuses come last, followed by the pointer to --version and README.txt.
    fputs(SystemUsage_ExitStatus(), stdout);
    fputs("\n"
          "--version says which program and which firmware images this copy carries.\n"
          "README.txt beside this program (in the release archive) tells all of this at length.\n"
          "\n",
          stdout);
}
