// The serial device in the browser: the one port the page granted to this engine instance,
// reached through Web Serial by the page's line object (WebSerialLine.mjs), whose promises
// the engine waits on through ASYNCIFY. The line keeps the time-out rule of the other
// systems; what it cannot do as they do (change the rate of an open port) it does by
// closing and opening the port again.
#include "SerialDevice.h"

#include <emscripten.h>

#include <cstdio>
#include <cstring>

#include "Platform.h"

// Each call returns a SerialOutcome, or a count (negative: the line is lost).
EM_ASYNC_JS(int, webLineOpen, (int port, int rate, int cts), {
    return await Module.kestraneHost.open(port, rate, cts !== 0);
});
EM_ASYNC_JS(void, webLineClose, (), { await Module.kestraneHost.close(); });
EM_ASYNC_JS(int, webLineConfigure, (int rate, int cts), {
    return await Module.kestraneHost.configure(rate, cts !== 0);
});
EM_JS(void, webLinePurge, (), { Module.kestraneHost.purge(); });
EM_ASYNC_JS(void, webLineRaiseSignals, (), { await Module.kestraneHost.raiseSignals(); });
EM_ASYNC_JS(int, webLineRead, (unsigned char* buffer, int count, double timeoutMs), {
    const bytes = await Module.kestraneHost.read(count, timeoutMs);
    if (bytes === null) return -1;
    HEAPU8.set(bytes, buffer);
    return bytes.length;
});
EM_ASYNC_JS(int, webLineWrite, (const unsigned char* buffer, int count, double limitMs), {
    // Copied first: the engine's memory may move while the write waits.
    return await Module.kestraneHost.write(HEAPU8.slice(buffer, buffer + count), limitMs) ? 1 : 0;
});
EM_JS(int, webLineLost, (), { return Module.kestraneHost.lost() ? 1 : 0; });
EM_ASYNC_JS(int, webLineWatch, (double ms), { return await Module.kestraneHost.watch(ms) ? 1 : 0; });
EM_JS(int, webLineIsSimulated, (int port), { return Module.kestraneHost.isSimulated(port) ? 1 : 0; });
EM_JS(void, webLineText, (int what, int port, int outcome, int code, char* text, int size), {
    stringToUTF8(Module.kestraneHost.text(what, port, outcome, code), text, size);
});

// What webLineText is asked for.
enum LineText { TEXT_ERROR = 0, TEXT_DEVICE = 1, TEXT_PORTS = 2 };

static void lineText(LineText what, int port, int outcome, int code, char* text, size_t size) {
    if (size == 0) return;
    text[0] = '\0';
    webLineText(what, port, outcome, code, text, static_cast<int>(size));
}

#ifdef KESTRANE_SIMULATED_PORTS_ONLY
static const bool kSimulatedPortsOnly = true;
#else
static const bool kSimulatedPortsOnly = false;
#endif

// Web Serial opens a port at a rate: the open takes the rate and flow control the stored
// line settings hold, which the serial module applies next anyway.
ComHandle SerialDevice_Open(int nId, const char* /*szCOM*/) {
    lineText(TEXT_DEVICE, nId, 0, 0, g_serialDeviceStatus.device, sizeof g_serialDeviceStatus.device);
    if (kSimulatedPortsOnly && !webLineIsSimulated(nId)) {
        SerialDevice_NoteOutcome(SERIAL_SAMPLE_RULE, 0);
        return INVALID_HANDLE_VALUE;
    }
    const int rate = g_dcb.BaudRate == 0 || g_dcb.BaudRate > 0x7fffffffu ? 9600 : static_cast<int>(g_dcb.BaudRate);
    const int outcome = webLineOpen(nId, rate, g_dcb.fOutxCtsFlow);
    SerialDevice_NoteOutcome(static_cast<SerialOutcome>(outcome), 0);
    return outcome == SERIAL_OPENED ? nId : INVALID_HANDLE_VALUE;
}

void SerialDevice_Close(ComHandle) { webLineClose(); }

// The browser sizes its own buffers.
void SerialDevice_RequestQueues(ComHandle, uint32_t, uint32_t) {}

// The read deadline is taken from g_cto at each read.
BOOL SerialDevice_ApplyTimeouts(ComHandle, const COMMTIMEOUTS&) { return TRUE; }

// 8N1 is all Web Serial is asked for; the rate and CTS flow control are the line's.
BOOL SerialDevice_ApplyLineSettings(ComHandle, const DCB& line) {
    const int outcome = webLineConfigure(static_cast<int>(line.BaudRate), line.fOutxCtsFlow);
    if (outcome == SERIAL_OPENED) return TRUE;
    SerialDevice_NoteOutcome(static_cast<SerialOutcome>(outcome), 0);
    if (webLineLost()) g_serialDeviceStatus.removed = TRUE;  // unplugged while it was reopened
    return FALSE;
}

void SerialDevice_Purge(ComHandle) { webLinePurge(); }

// Best effort: a port may refuse the signals.
void SerialDevice_RaiseDtr(ComHandle) { webLineRaiseSignals(); }

BOOL SerialDevice_Read(ComHandle, void* buffer, int bytesToRead, int* bytesRead) {
    const int64_t timeoutMs = Platform_ScaledReadMs(g_cto.ReadTotalTimeoutConstant);
    const int got = webLineRead(static_cast<unsigned char*>(buffer), bytesToRead, static_cast<double>(timeoutMs));
    *bytesRead = got > 0 ? got : 0;
    if (got >= 0) return TRUE;
    // A read fails only when the port is lost: its adapter was unplugged.
    g_serialDeviceStatus.removed = TRUE;
    return FALSE;
}

BOOL SerialDevice_Write(ComHandle, const void* buffer, int bytesToWrite, int* bytesWritten, uint32_t limitMs) {
    if (!webLineWrite(static_cast<const unsigned char*>(buffer), bytesToWrite, static_cast<double>(limitMs))) {
        if (webLineLost()) g_serialDeviceStatus.removed = TRUE;
        return FALSE;
    }
    *bytesWritten = bytesToWrite;
    return TRUE;
}

// The page's line knows when its port is lost (unplugged, or gone otherwise); the wait ends
// then.
BOOL SerialDevice_Watch(ComHandle, uint32_t ms) {
    if (webLineWatch(static_cast<double>(ms))) return TRUE;
    g_serialDeviceStatus.removed = TRUE;
    return FALSE;
}

void SerialDevice_ErrorText(SerialOutcome outcome, int32_t systemError, char* text, size_t size) {
    lineText(TEXT_ERROR, 0, outcome, systemError, text, size);
}

// The browser names no other program.
BOOL SerialDevice_Holder(int, char*, size_t) { return FALSE; }

BOOL SerialDevice_PermissionAdvice(int, char* text, size_t size) {
    snprintf(text, size, "Grant the page the port again with \"Add units\".");
    return TRUE;
}

void SerialDevice_Describe(int nId, char* text, size_t size) { lineText(TEXT_DEVICE, nId, 0, 0, text, size); }

// The page's engine reaches the one port it was given.
int SerialDevice_ListPorts(int32_t* numbers, int capacity) {
    char text[32];
    lineText(TEXT_PORTS, 0, 0, 0, text, sizeof text);
    int port = 0;
    if (capacity < 1 || sscanf(text, "%d", &port) != 1 || port <= 0) return 0;
    numbers[0] = port;
    return 1;
}

void SerialDevice_SampleRule(char* text, size_t size) {
    snprintf(text, size, "opens only the page's simulated units: it never opens a real port.");
}

void SerialDevice_NoPortAdvice(char* text, size_t size) {
    snprintf(text, size, "The page has no port: add one with \"Add units\" and pick the unit's adapter.");
}
