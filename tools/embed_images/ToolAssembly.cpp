// Links the tool's assembly (src/KestraneFwUpgradeImage.cpp and the readers under it) into
// the generator. The tool's image buffer lives in its main module, which also holds the
// embedded texts this generator is about to write: the generator keeps its own.
#include "ToolAssembly.h"

#include <cstdlib>
#include <cstring>

#include "KestraneFwUpgrade.h"

uint8_t* gDataConcatenated = nullptr;
int32_t gDataConcatenatedLenght = 0;

AssemblyResult assembleAsTheTool(const std::string& text, AnnouncedImage* image) {
    // As the tool sets the buffer up: every byte zero, then the image's own bytes 0xFF.
    gDataConcatenated = static_cast<uint8_t*>(calloc(CONCAT_BUFFER_SIZE + SPARE_BYTES, 1));
    char* const copy = static_cast<char*>(calloc(text.size() + SPARE_BYTES, 1));
    AssemblyResult result = AssemblyResult::OutOfMemory;
    if (gDataConcatenated && copy) {
        memset(gDataConcatenated, 0xFF, CONCAT_BUFFER_SIZE);
        memcpy(copy, text.data(), text.size());
        result = AssemblyResult::Refused;
        if (ValidateFwAndConcatenateData(copy)) {
            image->length = gDataConcatenatedLenght;
            image->checksum = imageChecksum(gDataConcatenated, gDataConcatenatedLenght);
            result = AssemblyResult::Done;
        }
    }
    free(copy);
    free(gDataConcatenated);
    gDataConcatenated = nullptr;
    return result;
}
