// The version text. Its figures come from the build: the source's version from git
// (version/BuildVersion.h), the length and checksum of each image from the tool's own
// assembly run by the image generator (firmware/ImageFacts.h), the SHA-256 of each text
// (firmware/ImageDigests.h), the target and compiler from the build's configuration.
#include "Version.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "KestraneFwUpgrade.h"
#include "firmware/BinImage.h"
#include "firmware/ImageDigests.h"
#include "firmware/ImageFacts.h"
#include "version/BuildVersion.h"

namespace {

const int32_t kImageLengths[AUTOGEN_FILES_COUNT] = AUTOGEN_IMAGE_LENGTHS;
const uint32_t kImageChecksums[AUTOGEN_FILES_COUNT] = AUTOGEN_IMAGE_CHECKSUMS;
const char* const kImageDigests[AUTOGEN_FILES_COUNT] = AUTOGEN_IMAGE_SHA256;

}  // namespace

bool Version_IsRequest(int argc, const char* const* argv) {
    return argc == 2 && argv && argv[1] && strcmp(argv[1], "--version") == 0;
}

void Version_Print(const char* program) {
    printf("%s %s%s\n", program, KESTRANE_TOOL_VERSION,
           KESTRANE_TOOL_VERSION_MODIFIED ? " (built from a tree with changes not committed)" : "");
    printf("firmware version: %s\n", FIRMWARE_VERSION_TO_UPLOAD);
    printf("sample build: %s\n",
           AUTOGEN_IS_SAMPLE_SET ? "yes: SYNTHETIC SAMPLE images, for the tests and the demo only" : "no");
    printf("images (length and checksum as announced to a unit):\n");
    for (int i = 0; i < AUTOGEN_FILES_COUNT; ++i) {
        printf("  %s\n", AUTOGEN_FILES[i].filePath);
        printf("    length: %" PRId32 "\n", kImageLengths[i]);
        printf("    checksum: %" PRIu32 "\n", kImageChecksums[i]);
        printf("    sha256: %s\n", kImageDigests[i]);
    }
    printf("target: %s\n", KESTRANE_TARGET_SYSTEM);
    printf("compiler: %s\n", KESTRANE_COMPILER);
}
