// The console run: one upgrade of one unit, from the banner to the last key press.
#include <cstdio>

#include "ComPortAPI.h"
#include "KestraneFwUpgrade.h"
#include "Platform.h"
#include "PortDiagnosis.h"
#include "Usage.h"
#include "Version.h"
#include "fleet/Fleet.h"

static const char* const kNotADecimalNumber = "\r\nERROR: A decimal number was expected !\r\n";

// The console run listens to the engine for one report only: its port going away, which
// it names on standard error before the last message. Its console text stays as it is.
static int gStageOfRemoval = -1;

static void notePortRemoved(void*, int stage) {
    if (gStageOfRemoval < 0) gStageOfRemoval = stage;
}

static const EngineReportSink kConsoleRunSink = {nullptr, nullptr, notePortRemoved, nullptr};

// What the unit has got, by the stage the port went away in and whether its image transfer
// had begun.
static void explainRemovedPort() {
    static const char* const kDuring[UPGRADE_STAGE_COUNT] = {"the identification", "the FPGA image",
                                                             "the firmware image", "the reboot wait"};
    if (gStageOfRemoval < 0 || gStageOfRemoval >= UPGRADE_STAGE_COUNT) return;
    const char* consequence = "Nothing was uploaded: plug the adapter in again and run the tool again.";
    if (gStageOfRemoval == UPGRADE_STAGE_REBOOT) {
        consequence = "Both images went through; whether the unit came back could not be seen.";
    } else if (gStageOfRemoval == UPGRADE_STAGE_FIRMWARE) {
        consequence = "The FPGA image went through, the firmware image did not: plug the adapter in again and "
                      "upgrade the unit again.";
    } else if (gStageOfRemoval == UPGRADE_STAGE_PROGRAMMABLE_LOGIC && gImageTransfersBegun > 0) {
        consequence = "The FPGA image did not go through: plug the adapter in again and upgrade the unit again.";
    }
    PortDiagnosis_ExplainRemovedPort(gComPortNumber, kDuring[gStageOfRemoval], consequence);
}

// The fallback when no unit answered the port search: the user names port and rate.
static BOOL setUpLinkByHand() {
    fputs("FAILED", stdout);
    PortDiagnosis_ReportSearch();
    fputs("\n\r\n\rEnter the COM port number : ", stdout);
    if (!Platform_ReadDecimalInt(&gComPortNumber)) {
        fputs(kNotADecimalNumber, stdout);
        dipsplayLastMessageToUserBeforeExit("");
        return FALSE;
    }
    printf("\r\nOpening COM%d....................", gComPortNumber);
    if (!ComPortAPI_OpenCOM(gComPortNumber)) {
        dipsplayLastMessageToUserBeforeExit("");
        return FALSE;
    }
    fputs("OK\r\n", stdout);
    fputs("\n\r\n\rEnter the BAUD RATE       : ", stdout);
    if (!Platform_ReadDecimalInt(&gBaudRate)) {
        ComPortAPI_CloseCOM();
        fputs(kNotADecimalNumber, stdout);
        dipsplayLastMessageToUserBeforeExit("");
        return FALSE;
    }
    printf("\r\nSetting baud rate at %d..........", gBaudRate);
    if (!ComPortAPI_SetBaudRate(gBaudRate)) {
        PortDiagnosis_ExplainRefusedRate(gComPortNumber, gBaudRate);
        ComPortAPI_CloseCOM();
        dipsplayLastMessageToUserBeforeExit("");
        return FALSE;
    }
    fputs("OK\r\n", stdout);
    return TRUE;
}

int main(int argc, char** argv) {
    // First: a port opened later must never take the number of a closed standard output.
    if (!Platform_OpenStandardDescriptors()) return EXIT_NO_STANDARD_DESCRIPTORS;
    if (Usage_IsHelpRequest(argc, argv)) {
        Usage_Print();
        Fleet_PrintUsage(stdout);
        return EXIT_USAGE_SHOWN;
    }
    if (Version_IsRequest(argc, argv)) {
        Version_Print("KestraneFwUpgrade");
        return EXIT_USAGE_SHOWN;
    }
    if (argc > 1) return Fleet_Main(argc, argv);
    Platform_InitConsole();
    if (!allocateSharedBuffers()) {
        fputs("KestraneFwUpgrade: not enough memory for the upgrade's buffers\n", stderr);
        return EXIT_OUT_OF_MEMORY;
    }
    printf("\n\rYou are about to upload the firmware version %s", FIRMWARE_VERSION_TO_UPLOAD);
    fputs("\n\r\n\rDetecting COM port and Baud Rate..................", stdout);

    // The search and a manual open both start with CTS flow control off.
    ComPortAPI_SetHardwareFlowControl(FALSE);
    if (detectComPortAndBaudrate()) {
        fputs("OK\r\n", stdout);
        printf("COM PORT Number : %d", gComPortNumber);
        printf("\r\nBaud rate       : %d \r\n\r\n", gBaudRate);
    } else if (!setUpLinkByHand()) {
        releaseSharedBuffers();
        return EXIT_LINK_UNUSABLE;
    }
    ComPortAPI_SetHardwareFlowControl(TRUE);

    Platform_SetEngineReportSink(&kConsoleRunSink);
    const BOOL upgraded = updateFirmware();
    explainRemovedPort();
    ComPortAPI_CloseCOM();
    dipsplayLastMessageToUserBeforeExit(upgraded ? "" : "\n\rERROR: The update was not successful.\r\n");
    releaseSharedBuffers();
    return upgraded ? EXIT_UPGRADE_DONE : EXIT_UPGRADE_FAILED;
}
