// A heap that cannot supply a block. The assembly must fail rather than leave a record out
// (the unit would take the image, whose checksum matches what was sent, as whole), and the
// build's image check must need no block at all.
//
// This program is linked with --wrap=malloc: every malloc of the modules comes here first.
// It also replaces the global operator new, which the standard library's containers use.
// Both fail the allocations a test names and pass all others on.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "ComPortAPI.h"
#include "HexRecord.h"
#include "ImageCheck.h"
#include "KestraneFwUpgrade.h"
#include "PtyPort.h"
#include "StdoutCapture.h"
#include "TempDir.h"
#include "firmware/BinImage.h"

namespace {

// Fails allocations of `size` bytes (any size when 0), from the `nth` such one on, `count`
// of them; whatever else is allocated meanwhile is served.
struct AllocationFault {
    bool armed = false;
    size_t size = 0;
    int nth = 1;
    int count = 1;
    int seen = 0;
    int failed = 0;
};
AllocationFault fault;

bool failThisAllocation(size_t size) {
    if (!fault.armed || (fault.size != 0 && size != fault.size)) return false;
    ++fault.seen;
    if (fault.seen < fault.nth || fault.failed >= fault.count) return false;
    ++fault.failed;
    return true;
}

void failAllocations(size_t size, int nth, int count) {
    fault = AllocationFault();
    fault.size = size;
    fault.nth = nth;
    fault.count = count;
    fault.armed = true;
}

int stopFailing() {
    fault.armed = false;
    return fault.failed;
}

}  // namespace

extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size) { return failThisAllocation(size) ? nullptr : __real_malloc(size); }

// Blocks of operator new come from malloc here, so free is their release: the compiler,
// which knows only the usual pairs, is told so.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    void* const block = failThisAllocation(size) ? nullptr : __real_malloc(size > 0 ? size : 1);
    if (!block) throw std::bad_alloc();
    return block;
}
void operator delete(void* block) noexcept { free(block); }
void operator delete(void* block, size_t) noexcept { free(block); }
#pragma GCC diagnostic pop

namespace {

std::string data(int address, const std::vector<int>& bytes) { return hexRecord(0x00, address, bytes); }
std::string extendedLinear(int upper) { return hexRecord(0x04, 0, {(upper >> 8) & 0xFF, upper & 0xFF}); }

// The data arrays of its records have sizes of their own: 2 for the upper address, 3 and
// 5 for the data records, 1 for the filler that marks the end.
const std::string kUpperAddress = extendedLinear(0x0001);
const std::string kThreeBytes = data(0x0010, {0x11, 0x22, 0x33});
const std::string kFiveBytes = data(0x0013, {0x44, 0x55, 0x66, 0x77, 0x88});
const std::string kText = kUpperAddress + "\r\n" + data(0x0000, {0xAA, 0xBB, 0xCC}) + "\r\n" + kThreeBytes +
                          "\r\n" + kFiveBytes + "\r\n" + data(0x0020, {0xFF}) + "\r\n:00000001FF\r\n";

char* heapCopy(const std::string& text) {
    char* const copy = static_cast<char*>(calloc(text.size() + SPARE_BYTES, 1));
    memcpy(copy, text.data(), text.size());
    return copy;
}

struct Assembly {
    BOOL ok;
    std::string output;
    std::string errors;
};

// Assembles a heap copy of the text while the allocation named fails.
Assembly assembleFailing(const std::string& text, size_t size, int nth) {
    char* const copy = heapCopy(text);
    StdoutCapture errors(2);
    StdoutCapture output;
    failAllocations(size, nth, 1);
    const BOOL ok = ValidateFwAndConcatenateData(copy);
    const int failed = stopFailing();
    Assembly result = {ok, output.finish(), errors.finish()};
    free(copy);
    EXPECT_EQ(failed, 1) << "the allocation named was never made";
    return result;
}

class AllocationFailure : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(allocateSharedBuffers()); }
    void TearDown() override {
        stopFailing();
        releaseSharedBuffers();
    }
};

}  // namespace

TEST_F(AllocationFailure, ARecordWhoseDataTheHeapCannotSupplyFailsTheAssembly) {
    const struct {
        const char* what;
        size_t arraySize;
        int nth;
        const std::string& record;
    } cases[] = {
        {"the upper address", 2, 1, kUpperAddress},
        {"the first data record", 3, 1, data(0x0000, {0xAA, 0xBB, 0xCC})},
        {"a data record in the middle", 3, 2, kThreeBytes},
        {"the last data record before the filler", 5, 1, kFiveBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Assembly a = assembleFailing(kText, c.arraySize, c.nth);
        EXPECT_FALSE(a.ok);
        EXPECT_TRUE(imageAssemblyLackedMemory());
        // Standard output keeps the caller's ending alone; the reason names the record.
        EXPECT_EQ(a.output, "") << visible(a.output);
        EXPECT_EQ(a.errors, "Not enough memory for the data of the record " + c.record +
                                ": the image is not assembled\n");
    }
    // Without a failure the same text is whole, and a record that is not valid is still
    // told apart from one without memory.
    char* const copy = heapCopy(kText);
    EXPECT_TRUE(ValidateFwAndConcatenateData(copy));
    free(copy);
    EXPECT_FALSE(imageAssemblyLackedMemory());
    EXPECT_EQ(gDataConcatenatedLenght, 0x10020);
    EXPECT_EQ(std::vector<uint8_t>(gDataConcatenated + 0x10010, gDataConcatenated + 0x10018),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    const Assembly invalid = assembleFailing(kText + ":0100000000FE\r\n" + data(0x30, {1}), 1, 2);
    EXPECT_FALSE(invalid.ok);
    EXPECT_FALSE(imageAssemblyLackedMemory());
    EXPECT_EQ(invalid.output, "\r\n intel_hex_line_is_valid \r\n:0100000000FE\r\n");
}

// The web package writer is one caller of the assembly: it ends with its own "data is not
// valid" line and leaves the package it wrote before as it was.
TEST_F(AllocationFailure, TheWebPackageEndsAsForAnImageThatIsNotValid) {
    TempDir dir("kestrane-alloc");
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    FILE* const earlier = fopen(FIRMWARE_FILE_NAME_FOR_WEB, "wb");
    fputs("an earlier package", earlier);
    fclose(earlier);
    free(gHexFirmware);
    gHexFirmware = heapCopy(kText);

    StdoutCapture errors(2);
    StdoutCapture output;
    failAllocations(3, 2, 1);
    const BOOL written = createFirmwareFileForWeb();
    stopFailing();
    const std::string shown = output.finish();
    const std::string reasons = errors.finish();
    std::filesystem::current_path(saved);

    EXPECT_FALSE(written);
    EXPECT_TRUE(imageAssemblyLackedMemory());
    EXPECT_EQ(shown, "\r\nERROR: Firmware data is not valid !\r\n") << visible(shown);
    EXPECT_NE(reasons.find(kThreeBytes), std::string::npos) << reasons;
    EXPECT_EQ(fileContents(dir.file(FIRMWARE_FILE_NAME_FOR_WEB)), "an earlier package");
}

// The upgrade prepares both images before the first upload command: when the heap cannot
// supply what the microcontroller image needs (a record's data, or the block that keeps
// it while the FPGA image goes out), the run ends with that image's "data is not valid"
// line and the unit has received nothing. Before, the FPGA image went out first and the
// unit was left with a new FPGA configuration and its old firmware.
TEST_F(AllocationFailure, TheFirmwareImageIsPreparedBeforeTheUnitReceivesAnything) {
    // The length of the microcontroller image: the size of the block that keeps it.
    char* const reference = newCopyOfEmbeddedText(IMAGE_INDEX_MCU);
    ASSERT_TRUE(ValidateFwAndConcatenateData(reference));
    free(reference);
    const size_t imageLength = static_cast<size_t>(gDataConcatenatedLenght);
    const struct {
        const char* what;
        size_t size;
    } cases[] = {
        // Its one record of 8 data bytes: the FPGA texts have none of that length.
        {"a record of the microcontroller text", 8},
        {"the block that keeps the microcontroller image", imageLength},
    };
    PortDir ports;
    ports.useInThisProcess();
    PtyPort unit(ports, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        free(gHexFirmware);
        gHexFirmware = newCopyOfEmbeddedText(IMAGE_INDEX_MCU);
        free(gHexFPGA_Code);
        gHexFPGA_Code = newCopyOfEmbeddedText(IMAGE_INDEX_TX_FPGA);
        ASSERT_TRUE(ComPortAPI_OpenCOM(1));
        StdoutCapture errors(2);
        StdoutCapture output;
        failAllocations(c.size, 1, 1);
        const BOOL done = runUpgradeStage(UPGRADE_STAGE_PROGRAMMABLE_LOGIC);
        const int failed = stopFailing();
        const std::string shown = output.finish();
        const std::string reasons = errors.finish();
        ComPortAPI_CloseCOM();
        EXPECT_EQ(failed, 1) << "the allocation named was never made";
        EXPECT_FALSE(done);
        EXPECT_EQ(shown, "\r\nERROR: uC Firmware data is not valid !\r\n") << visible(shown);
        EXPECT_NE(reasons.find("Not enough memory"), std::string::npos) << reasons;
        EXPECT_EQ(unit.read(200), "") << "the unit heard an upload command";
    }
}

// The check reads 3 MB texts record by record: it must give its verdict with no block of
// memory to spare, not end the build or fwimage with an uncaught std::bad_alloc.
TEST(ImageCheckWithoutMemory, GivesItsVerdictWithoutTakingAnythingFromTheHeap) {
    const autogen_files& tx = AUTOGEN_FILES[IMAGE_INDEX_TX_FPGA];
    const std::string broken = kText + data(0x30, {1, 2}) + "\r\n:0100000000FE\r\n";
    ImageTextFault accepted;
    ImageTextFault refused;
    bool txAccepted = false;
    bool brokenAccepted = true;
    failAllocations(0, 1, INT_MAX);
    try {
        txAccepted = checkImageText(tx.fileData, static_cast<size_t>(tx.fileDataLength), &accepted);
        brokenAccepted = checkImageText(broken.data(), broken.size(), &refused);
    } catch (const std::bad_alloc&) {
        stopFailing();
        FAIL() << "the check asked the heap for memory";
    }
    const int failed = stopFailing();
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(txAccepted);
    EXPECT_FALSE(brokenAccepted);
    EXPECT_EQ(refused.line, 8u);
    EXPECT_EQ(std::string(refused.reason), "checksum does not match");
}
