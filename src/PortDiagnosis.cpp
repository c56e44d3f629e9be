// The explanations of PortDiagnosis.h, put together from what the system said
// (SerialDevice.h). Texts are assembled in one buffer and written at once.
#include "PortDiagnosis.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ComPortRecords.h"
#include "Platform.h"
#include "PortList.h"
#include "SerialDevice.h"
#include "VisibleText.h"

#ifndef KESTRANE_SAMPLE_IMAGES
#define KESTRANE_SAMPLE_IMAGES 0
#endif

#define SEARCHED_PORTS 32
#define MAX_LISTED_PORTS 256
#define LINE_SIZE (2 * SERIAL_DEVICE_NAME_SIZE)
#define PIECE_SIZE 1024
// An open that takes longer is named while it goes on: a port that connects to a device
// first (a paired Bluetooth device's) may take many seconds, or never end.
#define SLOW_OPEN_MS 1000

// What the search met on one port.
struct PortNote {
    BOOL probed;
    SerialOutcome probe;        // SERIAL_OPENED, or why the probe failed
    int32_t probeError;
    int32_t ratesOpened;        // rates at which the port opened and the unit was asked
    SerialOutcome openFailure;  // why the last open at a rate failed
    int32_t openError;
    char refusal[SERIAL_REASON_SIZE];  // the device a build for simulated units refused
};

static PortNote gPortNotes[SEARCHED_PORTS + 1];
static BOOL gSampleRuleExplained = FALSE;
static char gLine[LINE_SIZE];
static char gOutput[LINE_SIZE + PIECE_SIZE];
// Every byte of gOutput may take four characters to show.
static char gVisibleOutput[4 * sizeof gOutput];
static char gSlowNotice[PIECE_SIZE];

// lead, text and tail as one write to standard error, in the console's own characters.
// Much of a line comes from outside the tool (a device's path and names, a USB adapter's
// descriptor strings, a process's name, which that process chose): its control characters
// are shown, never obeyed. The tool's own texts have none but their line ends.
static void writeError(const char* lead, const char* text, const char* tail) {
    snprintf(gOutput, sizeof gOutput, "%s%s%s", lead, text, tail);
    VisibleText_Copy(gOutput, strlen(gOutput), gVisibleOutput, sizeof gVisibleOutput);
    Platform_WriteError(gVisibleOutput);
}

static void append(char* text, size_t size, const char* piece) {
    const size_t used = strlen(text);
    if (used + 1 < size) snprintf(text + used, size - used, "%s", piece);
}

// Ends a sentence with a full stop unless it has one (the system's own texts differ).
static void appendSentence(char* text, size_t size, const char* sentence) {
    append(text, size, sentence);
    const size_t used = strlen(text);
    if (used > 0 && text[used - 1] != '.') append(text, size, ".");
}

static void explainSampleRuleOnce(const char* lead) {
    if (gSampleRuleExplained) return;
    gSampleRuleExplained = TRUE;
    char rule[PIECE_SIZE];
    char system[PIECE_SIZE];
    if (KESTRANE_SAMPLE_IMAGES) {
        snprintf(rule, sizeof rule, "%s", "This build carries the synthetic sample images and ");
    } else {
        snprintf(rule, sizeof rule, "This test-time build (its pauses and time-outs divided by %d) ",
                 Platform_TimeDivisor());
    }
    SerialDevice_SampleRule(system, sizeof system);
    append(rule, sizeof rule, system);
    writeError(lead, rule, "\n");
}

// "refused the line settings (9600 baud): <the system's reason>"; the search's report
// gives no rate, since it tried them all.
static void settingsRefused(BOOL atEveryRate, int64_t rate, int32_t systemError, char* text, size_t size) {
    char reason[PIECE_SIZE];
    SerialDevice_ErrorText(SERIAL_SETTINGS_REFUSED, systemError, reason, sizeof reason);
    if (atEveryRate) {
        snprintf(text, size, "%s", "refused the line settings at every rate");
    } else {
        snprintf(text, size, "refused the line settings (%lld baud)", static_cast<long long>(rate));
    }
    if (reason[0]) {
        append(text, size, ": ");
        append(text, size, reason);
    }
}

static void heldAdvice(int nId, char* text, size_t size) {
    char holder[PIECE_SIZE];
    if (SerialDevice_Holder(nId, holder, sizeof holder)) {
        snprintf(text, size, "%s", "Another program holds the port: ");
        append(text, size, holder);
        append(text, size, "; close it and try again.");
    } else {
        snprintf(text, size, "%s", "Another program holds the port: close it and try again.");
    }
}

// " -- <device>: " in gLine: the device the last open noted, else the port's number.
static void startLine(int nId) {
    snprintf(gLine, sizeof gLine, " -- ");
    if (g_serialDeviceStatus.device[0]) {
        append(gLine, sizeof gLine, g_serialDeviceStatus.device);
    } else {
        char number[32];
        snprintf(number, sizeof number, "COM%d", nId);
        append(gLine, sizeof gLine, number);
    }
    append(gLine, sizeof gLine, ": ");
}

void PortDiagnosis_ExplainFailedOpen(int nId) {
    const SerialDeviceStatus& status = g_serialDeviceStatus;
    if (status.outcome == SERIAL_OPENED) return;
    if (status.outcome == SERIAL_SAMPLE_RULE && !status.reason[0]) {
        explainSampleRuleOnce(" -- ");
        return;
    }
    if (status.outcome == SERIAL_SAMPLE_RULE) {
        startLine(nId);
        appendSentence(gLine, sizeof gLine, status.reason);
        writeError("", gLine, gSampleRuleExplained ? "\n" : "");
        explainSampleRuleOnce(" ");
        return;
    }
    char reason[PIECE_SIZE];
    char advice[PIECE_SIZE] = "";
    startLine(nId);
    switch (status.outcome) {
    case SERIAL_NO_SUCH_PORT:
        snprintf(reason, sizeof reason, "%s", "no device stands for this number");
        snprintf(advice, sizeof advice, "%s", "\"KestraneFwUpgrade --help\" shows the port numbers.");
        break;
    case SERIAL_SETTINGS_REFUSED:
        settingsRefused(FALSE, g_dcb.BaudRate, status.systemError, reason, sizeof reason);
        break;
    default: SerialDevice_ErrorText(status.outcome, status.systemError, reason, sizeof reason); break;
    }
    switch (status.outcome) {
    case SERIAL_NO_DEVICE:
        snprintf(advice, sizeof advice, "Is the adapter plugged in, and is COM%d its number?", nId);
        break;
    case SERIAL_PERMISSION_DENIED:
        if (!SerialDevice_PermissionAdvice(nId, advice, sizeof advice)) advice[0] = '\0';
        break;
    case SERIAL_HELD: heldAdvice(nId, advice, sizeof advice); break;
    default: break;
    }
    appendSentence(gLine, sizeof gLine, reason[0] ? reason : "failed");
    if (advice[0]) {
        append(gLine, sizeof gLine, " ");
        append(gLine, sizeof gLine, advice);
    }
    writeError("", gLine, "\n");
}

void PortDiagnosis_ExplainRefusedRate(int nId, int rate) {
    char reason[PIECE_SIZE];
    startLine(nId);
    settingsRefused(FALSE, rate, g_serialDeviceStatus.systemError, reason, sizeof reason);
    if (rate <= 0) append(reason, sizeof reason, ": no line runs at that rate");
    appendSentence(gLine, sizeof gLine, reason);
    append(gLine, sizeof gLine,
           " Run the tool again and enter the rate the unit runs at (the search tries 115200, 9600, 57600, "
           "4800, 2400 and 1200).");
    writeError("", gLine, "\n");
}

void PortDiagnosis_ExplainRemovedPort(int nId, const char* during, const char* consequence) {
    char device[SERIAL_DEVICE_NAME_SIZE];
    SerialDevice_Describe(nId, device, sizeof device);
    snprintf(gLine, sizeof gLine, "COM%d", nId);
    if (device[0]) {
        append(gLine, sizeof gLine, " (");
        append(gLine, sizeof gLine, device);
        append(gLine, sizeof gLine, ")");
    }
    append(gLine, sizeof gLine, " went away during ");
    append(gLine, sizeof gLine, during);
    append(gLine, sizeof gLine, ": its USB adapter was unplugged, or lost power. ");
    append(gLine, sizeof gLine, consequence);
    writeError("\n", gLine, "\n");
}

void PortDiagnosis_BeginOpen(int nId) {
    snprintf(gSlowNotice, sizeof gSlowNotice, " -- COM%d: the port takes long to open (a Bluetooth device?); waiting.\n",
             nId);
    Platform_BeginSlowNotice(gSlowNotice, SLOW_OPEN_MS);
}

void PortDiagnosis_EndOpen() { Platform_EndSlowNotice(); }

void PortDiagnosis_NoteProbe(int nId, BOOL opened) {
    if (nId < 1 || nId > SEARCHED_PORTS) return;
    PortNote& note = gPortNotes[nId];
    note = PortNote{};
    note.probed = TRUE;
    note.probe = opened ? SERIAL_OPENED : g_serialDeviceStatus.outcome;
    note.probeError = opened ? 0 : g_serialDeviceStatus.systemError;
    snprintf(note.refusal, sizeof note.refusal, "%s", opened ? "" : g_serialDeviceStatus.reason);
}

void PortDiagnosis_NoteOpen(int nId, BOOL opened) {
    if (nId < 1 || nId > SEARCHED_PORTS || !gPortNotes[nId].probed) return;
    PortNote& note = gPortNotes[nId];
    if (opened) {
        ++note.ratesOpened;
    } else {
        note.openFailure = g_serialDeviceStatus.outcome;
        note.openError = g_serialDeviceStatus.systemError;
    }
}

static BOOL probeFoundADevice(const PortNote& note) {
    return note.probed && note.probe != SERIAL_NO_DEVICE && note.probe != SERIAL_NO_SUCH_PORT &&
                   (note.probe != SERIAL_SAMPLE_RULE || note.refusal[0])
               ? TRUE
               : FALSE;
}

// The few words that say why port nId could not be used.
static void failureWords(int nId, SerialOutcome outcome, int32_t systemError, char* text, size_t size) {
    char holder[PIECE_SIZE];
    switch (outcome) {
    case SERIAL_HELD:
        if (SerialDevice_Holder(nId, holder, sizeof holder)) {
            snprintf(text, size, "%s", "held by another program: ");
            append(text, size, holder);
        } else {
            snprintf(text, size, "%s", "held by another program");
        }
        break;
    case SERIAL_PERMISSION_DENIED: snprintf(text, size, "%s", "permission denied"); break;
    case SERIAL_NO_DEVICE: snprintf(text, size, "%s", "the device is not there (unplugged?)"); break;
    case SERIAL_NO_SUCH_PORT: snprintf(text, size, "%s", "no device stands for this number"); break;
    case SERIAL_SETTINGS_REFUSED: settingsRefused(TRUE, 0, systemError, text, size); break;
    default: SerialDevice_ErrorText(outcome, systemError, text, size); break;
    }
    // Words within a line, not a sentence: the system's full stop goes.
    const size_t length = strlen(text);
    if (length > 0 && text[length - 1] == '.') text[length - 1] = '\0';
}

static void portWords(int nId, char* text, size_t size) {
    if (nId > SEARCHED_PORTS || !gPortNotes[nId].probed) {
        snprintf(text, size, "%s", "not searched (the search covers COM1 to COM32): enter its number below");
        return;
    }
    const PortNote& note = gPortNotes[nId];
    if (note.probe == SERIAL_SAMPLE_RULE && note.refusal[0]) {
        snprintf(text, size, "refused: %s", note.refusal);
    } else if (note.probe != SERIAL_OPENED) {
        failureWords(nId, note.probe, note.probeError, text, size);
    } else if (note.ratesOpened > 0) {
        snprintf(text, size, "%s", "no unit answered at any rate");
    } else {
        failureWords(nId, note.openFailure, note.openError, text, size);
    }
}

// The outcome that kept port nId from use, as portWords judged it.
static SerialOutcome portOutcome(int nId) {
    if (nId > SEARCHED_PORTS || !gPortNotes[nId].probed) return SERIAL_OPENED;
    const PortNote& note = gPortNotes[nId];
    if (note.probe != SERIAL_OPENED) return note.probe;
    return note.ratesOpened > 0 ? SERIAL_OPENED : note.openFailure;
}

static void reportPort(int nId) {
    char label[16];
    char device[SERIAL_DEVICE_NAME_SIZE];
    char words[PIECE_SIZE];
    snprintf(label, sizeof label, "COM%d", nId);
    SerialDevice_Describe(nId, device, sizeof device);
    portWords(nId, words, sizeof words);
    if (device[0]) {
        snprintf(gLine, sizeof gLine, "  %-6s %s: %s", label, device, words);
    } else {
        snprintf(gLine, sizeof gLine, "  %s: %s", label, words);
    }
    writeError("", gLine, "\n");
}

// The ports the system lists, and those whose probe met a device, ascending, once each.
static int portsToReport(int32_t* ports, int capacity) {
    int32_t listed[MAX_LISTED_PORTS];
    const int listedCount = SerialDevice_ListPorts(listed, MAX_LISTED_PORTS);
    int count = 0;
    for (int i = 0; i < listedCount; ++i) PortList_Insert(listed[i], ports, &count, capacity);
    for (int nId = 1; nId <= SEARCHED_PORTS; ++nId)
        if (probeFoundADevice(gPortNotes[nId])) PortList_Insert(nId, ports, &count, capacity);
    return count;
}

void PortDiagnosis_ReportSearch() {
    BOOL refusedADevice = FALSE;
    for (int nId = 1; nId <= SEARCHED_PORTS; ++nId) {
        const PortNote& note = gPortNotes[nId];
        if (!note.probed || note.probe != SERIAL_SAMPLE_RULE) continue;
        // No COM_PORT_DIR: the rule refused every port, and says it all.
        if (!note.refusal[0]) {
            explainSampleRuleOnce("\n");
            return;
        }
        refusedADevice = TRUE;
    }
    int32_t ports[MAX_LISTED_PORTS + SEARCHED_PORTS];
    const int count = portsToReport(ports, MAX_LISTED_PORTS + SEARCHED_PORTS);
    if (count == 0) {
        char advice[PIECE_SIZE];
        SerialDevice_NoPortAdvice(advice, sizeof advice);
        writeError("\nNo serial port found: ", advice, "\n");
        return;
    }
    Platform_WriteError("\nNo unit answered. The serial ports of this machine:\n");
    int firstHeld = 0;
    int firstDenied = 0;
    for (int i = 0; i < count; ++i) {
        reportPort(ports[i]);
        const SerialOutcome outcome = portOutcome(ports[i]);
        if (outcome == SERIAL_HELD && !firstHeld) firstHeld = ports[i];
        if (outcome == SERIAL_PERMISSION_DENIED && !firstDenied) firstDenied = ports[i];
    }
    if (firstHeld) Platform_WriteError("Close the program that holds the port, then run the tool again.\n");
    if (refusedADevice) explainSampleRuleOnce("");
    char advice[PIECE_SIZE];
    if (firstDenied && SerialDevice_PermissionAdvice(firstDenied, advice, sizeof advice))
        writeError("", advice, "\n");
}
