// The tool's assembly (the image library: src/KestraneFwUpgradeImage.cpp and the readers
// under it, with the image's globals), run by the generator on a buffer set up as the
// tool sets its own.
#include "ToolAssembly.h"

#include <cstdlib>
#include <cstring>

#include "KestraneFwUpgrade.h"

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
