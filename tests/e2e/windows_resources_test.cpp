// What Windows reads from an .exe of the Windows build before running it: the version
// resource (Explorer's Properties > Details) and the application manifest (no elevation,
// the supported Windows versions), read back from the PE file as Windows finds them, and
// a header without a link time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "DefinedValue.h"
#include "KestraneFwUpgrade.h"
#include "TempDir.h"
#include "firmware/BinImage.h"

namespace {

// ---- a reader of the resource tree of a PE32+ file ----

uint32_t le(const std::string& bytes, size_t at, int width) {
    // Little-endian read of width bytes starting at at, built from the last byte down to the
    // first: the bytes 0B 02 read with width 2 give 0x020B. A read that would run past the end
    // gives 0, so a cut-short file yields zeros instead of out-of-range access.
    uint32_t value = 0;
    if (at + static_cast<size_t>(width) > bytes.size()) return 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// Fields that readPe fills from the PE headers; only the fields from a file with valid set are
// meaningful.
struct PeFile {
    std::string bytes;
    // The COFF header's time stamp, checked to be zero by NoTimeInTheHeaderOrTheResources.
    uint32_t linkTime = 0;
    // The time stamp of the root resource directory, the second 32-bit word of that directory.
    uint32_t resourceTime = 0;
    size_t resourceStart = 0;  // file offset of the resource section
    // The resource section's RVA from the optional header, used to turn the data entries' RVAs
    // into file offsets.
    uint32_t resourceRva = 0;
    bool valid = false;
};

// Follows the DOS header's pointer at 0x3C to the PE signature, then the COFF header, then the
// PE32+ optional header, and finds the section that holds the resource RVA. Any failed check
// returns early with valid still false.
PeFile readPe(const std::string& path) {
    PeFile pe;
    pe.bytes = fileContents(path);
    const std::string& b = pe.bytes;
    const size_t header = le(b, 0x3C, 4);
    if (b.compare(0, 2, "MZ") != 0 || b.compare(header, 4, std::string("PE\0\0", 4)) != 0) return pe;
    const size_t coff = header + 4;
    // Number of sections is the COFF field at offset 2; the link time is at offset 4.
    const uint32_t sections = le(b, coff + 2, 2);
    pe.linkTime = le(b, coff + 4, 4);
    const size_t optional = coff + 20;
    // 0x20B is the PE32+ magic; a PE32 file has other offsets for its data directories, so it is
    // refused here.
    if (le(b, optional, 2) != 0x20B) return pe;  // PE32+
    // Data directories start 112 bytes into a PE32+ optional header, 8 bytes each; index 2 is the
    // resource table, whose first word is its RVA.
    pe.resourceRva = le(b, optional + 112 + 2 * 8, 4);
    // The section table follows the optional header, whose size is the COFF field at offset 16.
    const size_t sectionTable = optional + le(b, coff + 16, 2);
    for (uint32_t i = 0; i < sections; ++i) {
        // Each section header is 40 bytes: RVA at 12, raw size at 16, file offset of the raw data
        // at 20.
        const size_t section = sectionTable + 40 * i;
        const uint32_t rva = le(b, section + 12, 4);
        const uint32_t size = le(b, section + 16, 4);
        if (pe.resourceRva >= rva && pe.resourceRva < rva + size) {
            // File offset of the resource root = section's raw-data offset plus the distance of
            // the resource RVA into that section.
            pe.resourceStart = le(b, section + 20, 4) + (pe.resourceRva - rva);
            pe.valid = pe.resourceRva != 0;
        }
    }
    // Read even when no section matched; SetUp stops such a file through valid before its time is
    // checked.
    pe.resourceTime = le(b, pe.resourceStart + 4, 4);
    return pe;
}

// The entries of a resource directory: id -> offset in the section (high bit: a directory).
std::map<uint32_t, uint32_t> directoryEntries(const PeFile& pe, uint32_t offset) {
    // A resource directory is a 16-byte header followed by 8-byte entries; named entries come
    // before id entries.
    std::map<uint32_t, uint32_t> entries;
    const size_t at = pe.resourceStart + offset;
    const uint32_t named = le(pe.bytes, at + 12, 2);
    const uint32_t ids = le(pe.bytes, at + 14, 2);
    // Starting at named skips the named entries, so only numeric ids are returned, in ascending
    // order as the map keeps them.
    for (uint32_t i = named; i < named + ids; ++i) {
        const size_t entry = at + 16 + 8 * i;
        entries[le(pe.bytes, entry, 4)] = le(pe.bytes, entry + 4, 4);
    }
    return entries;
}

// Every resource of one type: its id -> its bytes (the first language of each).
std::map<uint32_t, std::string> resourcesOfType(const PeFile& pe, uint32_t type) {
    // Walks the three levels of the tree: type, then id, then language. A set high bit marks an
    // offset to a further directory; a clear one, a data entry.
    std::map<uint32_t, std::string> found;
    const std::map<uint32_t, uint32_t> types = directoryEntries(pe, 0);
    const auto typeEntry = types.find(type);
    // An absent type, or a type entry that is not a directory, gives an empty map.
    if (typeEntry == types.end() || !(typeEntry->second & 0x80000000u)) return found;
    for (const auto& [id, nameOffset] : directoryEntries(pe, typeEntry->second & 0x7FFFFFFFu)) {
        if (!(nameOffset & 0x80000000u)) continue;
        const std::map<uint32_t, uint32_t> languages = directoryEntries(pe, nameOffset & 0x7FFFFFFFu);
        // Only the language with the lowest id is taken, and it must lead to a data entry, not to
        // another directory.
        if (languages.empty() || (languages.begin()->second & 0x80000000u)) continue;
        const size_t dataEntry = pe.resourceStart + languages.begin()->second;
        const uint32_t rva = le(pe.bytes, dataEntry, 4);
        const uint32_t size = le(pe.bytes, dataEntry + 4, 4);
        // The data entry holds an RVA, not a section offset, so it is rebased against the resource
        // RVA; data that would end past the file is skipped.
        const size_t at = pe.resourceStart + (rva - pe.resourceRva);
        if (at + size <= pe.bytes.size()) found[id] = pe.bytes.substr(at, size);
    }
    return found;
}

// ---- the version resource: blocks of length, value length, type, key, value, children ----

struct VersionBlock {
    // A block of the version resource: its key and value, and the nested blocks that follow them.
    std::string key;
    // A text value's length is counted in 16-bit units, a binary one's in bytes; parseBlock keeps
    // raw bytes either way.
    std::string value;  // raw bytes; for a text value, UTF-16LE
    bool isText = false;
    std::vector<VersionBlock> children;
};

// Rounds up to a multiple of 4: 13 gives 16, 16 stays 16. Keys, values and children each start on
// such a boundary.
size_t align4(size_t offset) { return (offset + 3) & ~size_t{3}; }

// Keeps the UTF-16LE text up to its first NUL, turning each unit above 0x7F into '?'; every string
// compared in this file is ASCII.
std::string narrow(const std::string& utf16) {
    std::string text;
    for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
        const uint32_t unit = le(utf16, i, 2);
        if (unit == 0) break;
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return text;
}

// Reads one block at at: length, value length and type (1 for text) in the first three 16-bit
// words, then the NUL-ended key, the value and the children, each 4-aligned. end is clamped to the
// data, so a length that overstates stops at the buffer's end.
VersionBlock parseBlock(const std::string& data, size_t at) {
    VersionBlock block;
    const size_t length = le(data, at, 2);
    const size_t valueLength = le(data, at + 2, 2);
    block.isText = le(data, at + 4, 2) == 1;
    const size_t end = std::min(at + length, data.size());
    size_t offset = at + 6;
    std::string key;
    while (offset + 1 < end && le(data, offset, 2) != 0) {
        key += data.substr(offset, 2);
        offset += 2;
    }
    block.key = narrow(key);
    // The +2 steps over the key's terminating NUL before aligning.
    offset = align4(offset + 2);
    const size_t valueBytes = block.isText ? 2 * valueLength : valueLength;
    block.value = data.substr(offset, std::min(valueBytes, end - std::min(end, offset)));
    offset = align4(offset + valueBytes);
    // At least a child's 6-byte header must fit before end; a child length of 0 ends the loop,
    // which otherwise could not advance.
    while (offset + 6 < end && length > 0) {
        const size_t childLength = le(data, offset, 2);
        if (childLength == 0) break;
        block.children.push_back(parseBlock(data, offset));
        offset = align4(offset + childLength);
    }
    return block;
}

// The parts of the fixed file information that the tests check, plus every string of
// StringFileInfo by key.
struct VersionInfo {
    uint32_t signature = 0;
    uint32_t fileVersion[2] = {0, 0};
    uint32_t productVersion[2] = {0, 0};
    uint32_t fileFlags = 0;
    uint32_t fileType = 0;
    std::map<std::string, std::string> strings;
};

// Needs the root key VS_VERSION_INFO and a value of at least 52 bytes, the size of the fixed part;
// otherwise every field stays zero and strings stays empty.
VersionInfo readVersionInfo(const std::string& resource) {
    VersionInfo info;
    const VersionBlock root = parseBlock(resource, 0);
    if (root.key != "VS_VERSION_INFO" || root.value.size() < 52) return info;
    info.signature = le(root.value, 0, 4);
    info.fileVersion[0] = le(root.value, 8, 4);
    info.fileVersion[1] = le(root.value, 12, 4);
    info.productVersion[0] = le(root.value, 16, 4);
    info.productVersion[1] = le(root.value, 20, 4);
    // The flags word at 28 counts only where the mask word at 24 has its bits set.
    info.fileFlags = le(root.value, 28, 4) & le(root.value, 24, 4);
    info.fileType = le(root.value, 36, 4);
    // Strings come from every table under StringFileInfo; a key seen in a later table replaces the
    // earlier one.
    for (const VersionBlock& child : root.children)
        if (child.key == "StringFileInfo")
            for (const VersionBlock& table : child.children)
                for (const VersionBlock& entry : table.children) info.strings[entry.key] = narrow(entry.value);
    return info;
}

// ---- what the build recorded ----

std::string windowsBuild() { return KESTRANE_WINDOWS_BIN_DIR; }

// A macro's value from the header that the Windows build wrote.
std::string recorded(const std::string& name) {
    return definedValue(fileContents(windowsBuild() + "/version/BuildVersion.h"), name);
}

// Packs two 16-bit halves into one word: high(1, 2) is 0x00010002.
uint32_t high(uint32_t a, uint32_t b) { return a << 16 | b; }

class WindowsResources : public testing::TestWithParam<const char*> {
protected:
    // Every test reads the .exe named by the parameter; a file with no resource section fails
    // here, before any test body.
    void SetUp() override {
        if (windowsBuild().empty()) GTEST_SKIP() << "no Windows build to read";
        pe_ = readPe(windowsBuild() + "/" + GetParam() + ".exe");
        ASSERT_TRUE(pe_.valid) << GetParam() << ".exe: no PE32+ file with a resource section";
    }
    PeFile pe_;
};

TEST_P(WindowsResources, VersionResourceNamesTheSourceTheFirmwareAndTheSampleSet) {
    // Exactly one version resource is expected, whatever its id.
    const std::map<uint32_t, std::string> versions = resourcesOfType(pe_, 16);  // RT_VERSION
    ASSERT_EQ(versions.size(), 1u);
    const VersionInfo info = readVersionInfo(versions.begin()->second);
    EXPECT_EQ(info.signature, 0xFEEF04BDu);
    EXPECT_EQ(info.fileType, 1u) << "an application";

    const std::string toolVersion =
        definedString(fileContents(windowsBuild() + "/version/BuildVersion.h"), "KESTRANE_TOOL_VERSION");
    ASSERT_FALSE(toolVersion.empty());
    EXPECT_EQ(info.strings.at("FileVersion"), toolVersion);
    unsigned numbers[4] = {};
    ASSERT_EQ(sscanf(recorded("KESTRANE_TOOL_VERSION_NUMBERS").c_str(), "%u,%u,%u,%u", &numbers[0], &numbers[1],
                     &numbers[2], &numbers[3]),
              4);
    // The version numbers a,b,c,d are stored as two words, a.b in the high one and c.d in the low.
    EXPECT_EQ(info.fileVersion[0], high(numbers[0], numbers[1]));
    EXPECT_EQ(info.fileVersion[1], high(numbers[2], numbers[3]));

    unsigned firmware[3] = {};
    // A firmware version of 1.0.6 gives the product words high(1,0) = 0x00010000 and high(6,0) =
    // 0x00060000.
    ASSERT_EQ(sscanf(FIRMWARE_VERSION_TO_UPLOAD, "%u.%u.%u", &firmware[0], &firmware[1], &firmware[2]), 3);
    EXPECT_EQ(info.productVersion[0], high(firmware[0], firmware[1]));
    EXPECT_EQ(info.productVersion[1], high(firmware[2], 0));
    EXPECT_EQ(info.strings.at("FirmwareVersion"), FIRMWARE_VERSION_TO_UPLOAD);
    EXPECT_EQ(info.strings.at("ProductName"), "KestraneFwUpgrade");
    EXPECT_EQ(info.strings.at("OriginalFilename"), std::string(GetParam()) + ".exe");

    const std::string& description = info.strings.at("FileDescription");
    if (AUTOGEN_IS_SAMPLE_SET) {
        EXPECT_EQ(info.strings.at("ProductVersion"), FIRMWARE_VERSION_TO_UPLOAD " SAMPLE");
        EXPECT_NE(description.find("SAMPLE build"), std::string::npos) << description;
        // Bit 0x20 is set only in a sample build, together with a SpecialBuild string.
        EXPECT_EQ(info.fileFlags & 0x20u, 0x20u) << "VS_FF_SPECIALBUILD";
        EXPECT_NE(info.strings.at("SpecialBuild").find("SAMPLE"), std::string::npos);
    } else {
        EXPECT_EQ(info.strings.at("ProductVersion"), FIRMWARE_VERSION_TO_UPLOAD);
        EXPECT_EQ(description.find("SAMPLE"), std::string::npos) << description;
        EXPECT_EQ(info.fileFlags & 0x20u, 0u);
    }
    const bool modified = recorded("KESTRANE_TOOL_VERSION_MODIFIED") == "1";
    // Bit 0x8 and a PrivateBuild string go together, both only when the build recorded changes not
    // committed.
    EXPECT_EQ((info.fileFlags & 0x8u) != 0, modified) << "VS_FF_PRIVATEBUILD when the tree had changes";
    EXPECT_EQ(info.strings.count("PrivateBuild"), modified ? 1u : 0u);
}

TEST_P(WindowsResources, ManifestRunsAsInvokerOnEveryWindowsFromVista) {
    // RT_MANIFEST must hold a single manifest, with id 1.
    const std::map<uint32_t, std::string> manifests = resourcesOfType(pe_, 24);  // RT_MANIFEST
    ASSERT_EQ(manifests.size(), 1u) << "one manifest, the one a process is created with";
    ASSERT_EQ(manifests.begin()->first, 1u) << "CREATEPROCESS_MANIFEST_RESOURCE_ID";
    const std::string& manifest = manifests.begin()->second;
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos)
        << manifest;
    EXPECT_EQ(manifest.find("requireAdministrator"), std::string::npos);
    // Each of these supportedOS entries must be present in the manifest.
    for (const char* windows : {"{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + windows + "\"/>"), std::string::npos) << windows;
}

// Two links of the same sources give the same file: neither the linker nor the resource
// compiler writes the time.
TEST_P(WindowsResources, NoTimeInTheHeaderOrTheResources) {
    // Both stamps must be zero for two links of the same sources to give the same bytes.
    EXPECT_EQ(pe_.linkTime, 0u);
    EXPECT_EQ(pe_.resourceTime, 0u);
}

// Test names may not contain '-', so KestraneFwUpgrade-testtime appears as
// KestraneFwUpgrade_testtime.
INSTANTIATE_TEST_SUITE_P(EveryProgram, WindowsResources,
                         testing::Values("KestraneFwUpgrade", "KestraneFwUpgrade-testtime", "fwimage", "web-package"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
