// Drives the console layer of the Windows build for the tests that show it under Wine,
// where nothing else can: each argument pair is one step.
//
//   console-driver STEP VALUE...
//     message ERROR   writes the system's text for ERROR to standard error as the tool
//                     writes a reason; prints "cp=N text=HEX" on standard output: the code
//                     page a file or pipe gets, and the system's wide text as UTF-16 code
//                     units in hex, for the test to compare
//     slow MS         arms the notice of a slow call (one second) around a call of MS
//                     milliseconds, with standard error going to FILE=$KESTRANE_NOTICE_FILE;
//                     prints "during=0|1 after=0|1": whether the notice was there before
//                     the call ended, and once it had
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform.h"
#include "SerialDevice.h"
#include "WindowsApi.h"

static void messageStep(DWORD error) {
    char text[1024];
    SerialDevice_ErrorText(SERIAL_OTHER_FAILURE, static_cast<int32_t>(error), text, sizeof text);
    Platform_WriteError(text);
    Platform_WriteError("\n");
    wchar_t wide[1024];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        wide, sizeof wide / sizeof wide[0], nullptr);
    const UINT codePage = GetConsoleOutputCP() != 0 ? GetConsoleOutputCP() : GetOEMCP();
    printf("cp=%u text=", codePage);
    for (DWORD i = 0; i < length; ++i) printf("%04X", static_cast<unsigned>(wide[i]));
    printf("\n");
}

static bool fileHolds(const char* path, const char* text) {
    FILE* const file = fopen(path, "rb");
    if (!file) return false;
    char content[4096];
    const size_t got = fread(content, 1, sizeof content - 1, file);
    fclose(file);
    content[got] = '\0';
    return strstr(content, text) != nullptr;
}

static int slowStep(int ms) {
    const char* const path = getenv("KESTRANE_NOTICE_FILE");
    if (!path || !freopen(path, "w", stderr)) return 66;
    setvbuf(stderr, nullptr, _IONBF, 0);
    static const char kNotice[] = " -- the call is slow\n";
    static const char kWords[] = " -- the call is slow";  // the file has the line end in text mode
    Platform_BeginSlowNotice(kNotice, 1000);
    Sleep(static_cast<DWORD>(ms));
    const bool during = fileHolds(path, kWords);
    Platform_EndSlowNotice();
    const bool after = fileHolds(path, kWords);
    printf("during=%d after=%d\n", during ? 1 : 0, after ? 1 : 0);
    return 0;
}

int main(int argc, char** argv) {
    Platform_InitConsole();
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* const step = argv[i];
        const long value = strtol(argv[i + 1], nullptr, 10);
        if (strcmp(step, "message") == 0) {
            messageStep(static_cast<DWORD>(value));
        } else if (strcmp(step, "slow") == 0) {
            const int status = slowStep(static_cast<int>(value));
            if (status != 0) return status;
        } else {
            fprintf(stderr, "console-driver: unknown step %s\n", step);
            return 64;
        }
    }
    return 0;
}
