// The image texts of the page's engine. The page carries them once, packed (a text of hex
// digits sent as text is twice the size of its bytes), and writes them into each engine
// instance before its run; the engine checks that what it got is, byte for byte, the text
// the build checked and embedded (its SHA-256, ImageDigests.h), before the page may use
// it. The system's modules read them through AUTOGEN_FILES as ever.
#include <emscripten.h>

#include <cstdint>

#include "firmware/BinImage.h"
#include "firmware/ImageDigests.h"
#include "firmware/PageImageSizes.h"

namespace {

constexpr int32_t kLengths[AUTOGEN_FILES_COUNT] = PAGE_IMAGE_TEXT_LENGTHS;
// Each text is followed by a zero byte, as a string literal is.
char gMcuText[kLengths[0] + 1];
char gTxText[kLengths[1] + 1];
char gRxText[kLengths[2] + 1];
char* const kTexts[AUTOGEN_FILES_COUNT] = {gMcuText, gTxText, gRxText};
const char* const kDigests[AUTOGEN_FILES_COUNT] = AUTOGEN_IMAGE_SHA256;

}  // namespace

const autogen_files AUTOGEN_FILES[AUTOGEN_FILES_COUNT] = {
    {"T284619_MCU_6G-SDI_61_1_06.hex", 30, gMcuText, kLengths[0]},
    {"T284619_TX_XC7A35_1_06.mcs", 26, gTxText, kLengths[1]},
    {"T284619_RX_XC7A35_1_06.mcs", 26, gRxText, kLengths[2]},
};

extern "C" {

EMSCRIPTEN_KEEPALIVE int kestrane_image_count() { return AUTOGEN_FILES_COUNT; }
// Where the page writes text `index`, and how long it must be.
EMSCRIPTEN_KEEPALIVE char* kestrane_image_text(int index) { return kTexts[index]; }
EMSCRIPTEN_KEEPALIVE int kestrane_image_length(int index) { return AUTOGEN_FILES[index].fileDataLength; }
EMSCRIPTEN_KEEPALIVE const char* kestrane_image_name(int index) { return AUTOGEN_FILES[index].filePath; }
// The SHA-256 of text `index` as the build embedded it, in hexadecimal.
EMSCRIPTEN_KEEPALIVE const char* kestrane_image_sha256(int index) { return kDigests[index]; }
}
