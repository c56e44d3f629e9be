// Any text through the build's image check, and what the check accepts through the tool's
// own assembly: the check must never read outside the text, must name a line of it when it
// refuses one, and must accept nothing that the assembly would refuse (a build that embeds
// such a text would make a tool that cannot upload it).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ImageCheck.h"
#include "KestraneFwUpgrade.h"

static bool setUp() {
    // The diagnostics of refused records would drown the fuzzer's own output.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    return allocateSharedBuffers();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setUp();
    if (!ready) abort();
    // A copy of exactly the input's size, so that a read past its end is seen.
    char* const text = static_cast<char*>(malloc(size > 0 ? size : 1));
    if (!text) return 0;
    memcpy(text, data, size);
    ImageTextFault fault;
    const bool accepted = checkImageText(text, size, &fault);
    const size_t lines = 1 + static_cast<size_t>(std::count(text, text + size, '\n')) +
                         static_cast<size_t>(std::count(text, text + size, '\r'));
    if (!accepted && (fault.reason[0] == '\0' || fault.line > lines)) abort();
    if (accepted) {
        char* const copy = static_cast<char*>(calloc(size + SPARE_BYTES, 1));
        if (copy) {
            memcpy(copy, text, size);
            if (!ValidateFwAndConcatenateData(copy) && !imageAssemblyLackedMemory()) abort();
            free(copy);
        }
    }
    free(text);
    return 0;
}
