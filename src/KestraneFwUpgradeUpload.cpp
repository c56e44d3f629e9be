// The upgrade: identification, then the FPGA configuration and the microcontroller
// firmware uploaded the same way, then the wait for the unit's reboot.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ComPortAPI.h"
#include "KestraneFwUpgrade.h"
#include "Platform.h"

#define UPLOAD_BAUD_RATE 115200
#define TRANSFER_TIMEOUT_MS 1000
#define PROMPT_READ_TIMEOUT_MS 11000
#define REBOOT_STEPS 46
#define REBOOT_STEP_MS 3000

struct UploadPhase {
    const char* invalidImageLine;
    const char* preparingLabel;
    const char* commandHead;
    int readyTimeoutMs;
    const char* sendingLabel;
};

static const UploadPhase kProgrammableLogic = {
    "\r\nERROR: Programmable Logic data is not valid !\r\n",
    "Preparing to Upload Programmable Logic ............ ",
    "%fw -l ",
    10000,
    "Sending Programmable Logic data ................... ",
};

static const UploadPhase kFirmware = {
    "\r\nERROR: uC Firmware data is not valid !\r\n",
    "Preparing to Upload Firmware ...................... ",
    "%fw -h ",
    5000,
    "Sending data ...................................... ",
};

BOOL gRebootPromptSeen = FALSE;
int gImageTransfersBegun = 0;

// The microcontroller image, assembled and checked before the first upload command: a
// failure to prepare it (a text that is not valid, a heap that cannot supply a block, or
// the split's end of the run) must come while the unit has received nothing, never after
// it holds a new FPGA configuration that the old firmware would then run with. Its bytes
// 0 to length - 1 wait in a block of their own while the FPGA image fills gDataConcatenated.
struct PreparedImage {
    uint8_t* bytes;
    int32_t length;
    uint32_t checkSum;
};
static PreparedImage gPreparedFirmware = {nullptr, 0, 0};

static void releasePreparedFirmware() {
    free(gPreparedFirmware.bytes);
    gPreparedFirmware = PreparedImage{nullptr, 0, 0};
}

static BOOL prepareFirmware() {
    releasePreparedFirmware();
    if (!ValidateFwAndConcatenateData(gHexFirmware)) {
        fputs(kFirmware.invalidImageLine, stdout);
        return FALSE;
    }
    const size_t length = static_cast<size_t>(gDataConcatenatedLenght);
    gPreparedFirmware.bytes = static_cast<uint8_t*>(malloc(length > 0 ? length : 1));
    if (!gPreparedFirmware.bytes) {
        fputs("Not enough memory for the microcontroller image: it is not prepared\n", stderr);
        fputs(kFirmware.invalidImageLine, stdout);
        return FALSE;
    }
    memcpy(gPreparedFirmware.bytes, gDataConcatenated, length);
    gPreparedFirmware.length = gDataConcatenatedLenght;
    gPreparedFirmware.checkSum = imageChecksum(gDataConcatenated, gDataConcatenatedLenght);
    return TRUE;
}

// The prepared image back in gDataConcatenated, with its length and checksum, as its
// assembly left them: the flat image of phase 2 replaces that of phase 1.
static void restorePreparedFirmware() {
    memset(gDataConcatenated, 0xFF, CONCAT_BUFFER_SIZE);
    memcpy(gDataConcatenated, gPreparedFirmware.bytes, static_cast<size_t>(gPreparedFirmware.length));
    gDataConcatenatedLenght = gPreparedFirmware.length;
    gDataConcatenatedCheckSum = gPreparedFirmware.checkSum;
    releasePreparedFirmware();
}

static BOOL assembleProgrammableLogic() {
    if (!ValidateFwAndConcatenateData(gHexFPGA_Code)) {
        fputs(kProgrammableLogic.invalidImageLine, stdout);
        return FALSE;
    }
    gDataConcatenatedCheckSum = imageChecksum(gDataConcatenated, gDataConcatenatedLenght);
    return TRUE;
}

// Announces the flat image of gDataConcatenated with its checksum and length, waits for
// "Ready" and streams it at 115200 baud. The rate stays at 115200 afterwards.
static BOOL uploadImage(const UploadPhase& phase) {
    fputs(phase.preparingLabel, stdout);
    char commandToSend[100];
    snprintf(commandToSend, sizeof commandToSend, "%s%u %d", phase.commandHead, gDataConcatenatedCheckSum,
             gDataConcatenatedLenght);
    ComPortAPI_SetReadingTimeoutInMs(phase.readyTimeoutMs);
    if (!sendCommand(commandToSend, FALSE, TRUE, "Ready")) {
        fputs("FAILED [Unit not ready]\r\n", stdout);
        return FALSE;
    }
    fputs("OK\r\n", stdout);
    fputs(phase.sendingLabel, stdout);
    ComPortAPI_SetBaudRate(UPLOAD_BAUD_RATE);
    ComPortAPI_SetReadingTimeoutInMs(TRANSFER_TIMEOUT_MS);
    fflush(stdout);
    ++gImageTransfersBegun;
    if (!sendData(gDataConcatenated, gDataConcatenatedLenght, TRUE, "SUCCESS")) {
        fputs("FAILED\r\n", stdout);
        return FALSE;
    }
    return TRUE;
}

// A unit that has rebooted prints its prompt: a text that begins with '[' and ends ">>".
static bool isPrompt(const char* text) {
    const size_t length = strlen(text);
    return length >= 2 && text[0] == '[' && text[length - 2] == '>' && text[length - 1] == '>';
}

static void waitForReboot() {
    ComPortAPI_SetBaudRate(gBaudRate);
    fputs(" OK\n\r\n\r", stdout);
    fputs("Please wait while the unit is rebooting ........... ", stdout);
    // The port is watched while the unit reboots: an adapter pulled out ends the wait at
    // once, the countdown's text running through to its end.
    const int max_cnt = REBOOT_STEPS;
    BOOL portThere = TRUE;
    for (int i = 0; i < max_cnt; ++i) {
        printf("%3d%%", i * 100 / max_cnt);
        Platform_ReportProgress(i * 100 / max_cnt);
        if (portThere) portThere = ComPortAPI_WaitWatchingPort(REBOOT_STEP_MS);
        fputs("\b\b\b\b", stdout);
    }
    printf("%3d%%", max_cnt * 100 / max_cnt);
    fflush(stdout);

    // The first read takes whatever the unit printed while it booted; only what comes
    // after it is looked at.
    int nBytesRead = 0;
    ComPortAPI_ReadCOM(gDataBuffer, DATA_BUFFER_SIZE - 1, &nBytesRead);
    ComPortAPI_SetReadingTimeoutInMs(PROMPT_READ_TIMEOUT_MS);
    ComPortAPI_ReadCOM(gDataBuffer, DATA_BUFFER_SIZE - 1, &nBytesRead);
    gDataBuffer[nBytesRead] = '\0';
    fputs("\b\b\b\b", stdout);
    fputs("100%", stdout);
    Platform_ReportProgress(100);
    gRebootPromptSeen = isPrompt(gDataBuffer) ? TRUE : FALSE;
    if (gRebootPromptSeen) fputs("\n\r\n\rThe update was successful, the unit is now operational\r\n", stdout);
}

static BOOL runStage(int stage) {
    switch (stage) {
    case UPGRADE_STAGE_IDENTIFY: return identifyUnit();
    case UPGRADE_STAGE_PROGRAMMABLE_LOGIC:
        // Both images are ready before the first upload command goes out.
        if (!prepareFirmware()) return FALSE;
        if (!assembleProgrammableLogic() || !uploadImage(kProgrammableLogic)) {
            releasePreparedFirmware();
            return FALSE;
        }
        fputs("OK\r\n", stdout);
        return TRUE;
    case UPGRADE_STAGE_FIRMWARE:
        // A run of this stage alone prepares its image here.
        if (!gPreparedFirmware.bytes && !prepareFirmware()) return FALSE;
        restorePreparedFirmware();
        return uploadImage(kFirmware);
    case UPGRADE_STAGE_REBOOT: waitForReboot(); return TRUE;
    default: return FALSE;
    }
}

// A port that went away is reported by the stage it ended: one that failed, or the reboot
// wait. A stage that got its whole reply just before (the unit's "SUCCESS") went through;
// the next one then fails at once and is the one reported.
BOOL runUpgradeStage(int stage) {
    Platform_ReportStageBegun(stage);
    const BOOL done = runStage(stage);
    if (ComPortAPI_PortRemoved() && (!done || stage == UPGRADE_STAGE_REBOOT)) Platform_ReportPortRemoved(stage);
    return done;
}

BOOL updateFirmware() {
    for (int stage = 0; stage < UPGRADE_STAGE_COUNT; ++stage) {
        if (!runUpgradeStage(stage)) return FALSE;
    }
    return TRUE;
}
