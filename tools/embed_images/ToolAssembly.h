// The tool's own assembly of an image text, run at build time, so that the length and the
// checksum a program reports for its embedded images are those it announces to a unit.
#ifndef KESTRANE_TOOL_ASSEMBLY_H
#define KESTRANE_TOOL_ASSEMBLY_H

#include <cstdint>
#include <string>

struct AnnouncedImage {
    int32_t length = 0;
    uint32_t checksum = 0;
};

enum class AssemblyResult { Done, Refused, OutOfMemory };

// Assembles a heap copy of text (followed by the spare zero bytes, as the tool's copies
// are) with ValidateFwAndConcatenateData and computes the checksum as the tool does.
AssemblyResult assembleAsTheTool(const std::string& text, AnnouncedImage* image);

#endif
