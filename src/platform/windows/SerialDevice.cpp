// The serial device on Windows: the thin layer over the communications interface. The
// system itself keeps a port for one process (share mode 0) and ends each read by the
// time-outs applied with SetCommTimeouts.
#include "SerialDevice.h"

#include <cstdio>
#include <cstdlib>

#include "Platform.h"

#ifndef KESTRANE_SIMULATED_PORTS_ONLY
#define KESTRANE_SIMULATED_PORTS_ONLY 0
#endif

// A build with the synthetic sample images must never reach a real unit, nor must the
// test-time build, whose pauses and time-outs are a tenth of what a unit needs. They open
// ports only under Wine, and only when COM_PORT_DIR names the directory of simulated ports
// that the Wine prefix maps COM1 to COM32 into: on Windows itself they open none.
static bool mayOpenPorts() {
    if (!KESTRANE_SIMULATED_PORTS_ONLY) return true;
    const char* const dir = getenv("COM_PORT_DIR");
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return dir && *dir && ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Under Wine a COM port is a link to a Unix device, which Wine opens in its server: what
// the link leads to cannot be seen before the open. Once open, a pseudo-terminal has no
// modem lines to report, while every real serial port (a USB adapter, a port on the
// board) has: such a device is closed again before any setting or byte reaches it.
static bool hasModemLines(HANDLE handle) {
    DWORD lines = 0;
    return GetCommModemStatus(handle, &lines) != 0;
}

// Windows answers ERROR_ACCESS_DENIED for a port that another process has open: a COM
// port is for one process at a time (share mode 0).
static SerialOutcome outcomeOfOpenError(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST: return SERIAL_NO_DEVICE;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return SERIAL_HELD;
    default: return SERIAL_OTHER_FAILURE;
    }
}

ComHandle SerialDevice_Open(int /*nId*/, const char* szCOM) {
    snprintf(g_serialDeviceStatus.device, sizeof g_serialDeviceStatus.device, "%s", szCOM);
    if (!mayOpenPorts()) {
        SerialDevice_NoteOutcome(SERIAL_SAMPLE_RULE, 0);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = CreateFileA(szCOM, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_SYSTEM, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        SerialDevice_NoteOutcome(outcomeOfOpenError(error), static_cast<int32_t>(error));
        return handle;
    }
    if (KESTRANE_SIMULATED_PORTS_ONLY && hasModemLines(handle)) {
        CloseHandle(handle);
        snprintf(g_serialDeviceStatus.reason, sizeof g_serialDeviceStatus.reason,
                 "%s shows modem lines: a real serial port, no pseudo-terminal", szCOM);
        SerialDevice_NoteOutcome(SERIAL_SAMPLE_RULE, 0);
        return INVALID_HANDLE_VALUE;
    }
    SerialDevice_NoteOutcome(SERIAL_OPENED, 0);
    return handle;
}

void SerialDevice_Close(ComHandle handle) { CloseHandle(handle); }

void SerialDevice_RequestQueues(ComHandle handle, uint32_t receiveBytes, uint32_t transmitBytes) {
    SetupComm(handle, receiveBytes, transmitBytes);
}

// The write limit the port has now (WriteTotalTimeoutConstant of its time-outs).
static DWORD s_writeLimitMs = 0;

// What the driver gets: the stored time-outs, whose write fields stay 0, with the reads
// divided in the test-only build, and the write limit of the serial module.
static COMMTIMEOUTS deviceTimeouts(const COMMTIMEOUTS& stored, DWORD writeLimitMs) {
    COMMTIMEOUTS applied = stored;
    applied.ReadIntervalTimeout = static_cast<DWORD>(Platform_ScaledReadMs(stored.ReadIntervalTimeout));
    applied.ReadTotalTimeoutConstant = static_cast<DWORD>(Platform_ScaledReadMs(stored.ReadTotalTimeoutConstant));
    applied.WriteTotalTimeoutMultiplier = 0;
    applied.WriteTotalTimeoutConstant = writeLimitMs;
    return applied;
}

// The driver times the reads and the writes.
BOOL SerialDevice_ApplyTimeouts(ComHandle handle, const COMMTIMEOUTS& timeouts) {
    COMMTIMEOUTS applied = deviceTimeouts(timeouts, s_writeLimitMs);
    if (SetCommTimeouts(handle, &applied)) return TRUE;
    SerialDevice_NoteOutcome(SERIAL_SETTINGS_REFUSED, static_cast<int32_t>(GetLastError()));
    return FALSE;
}

BOOL SerialDevice_ApplyLineSettings(ComHandle handle, const DCB& line) {
    DCB applied = line;
    if (SetCommState(handle, &applied)) return TRUE;
    SerialDevice_NoteOutcome(SERIAL_SETTINGS_REFUSED, static_cast<int32_t>(GetLastError()));
    return FALSE;
}

void SerialDevice_Purge(ComHandle handle) {
    PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
}

void SerialDevice_RaiseDtr(ComHandle handle) { EscapeCommFunction(handle, SETDTR); }

// ---- a device that goes away while open ----

#define WATCH_SLICE_MS 250

// What the USB-serial drivers answer once their adapter is unplugged (the FTDI driver says
// ERROR_BAD_COMMAND, usbser ERROR_DEVICE_REMOVED or ERROR_GEN_FAILURE on some versions;
// the last is too general to count).
static bool isRemoval(DWORD error) {
    return error == ERROR_DEVICE_REMOVED || error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_NOT_CONNECTED;
}

static void noteIfRemoved(DWORD error) {
    if (isRemoval(error)) g_serialDeviceStatus.removed = TRUE;
}

// ClearCommError asks the driver for the port's state, which a driver whose adapter has
// gone can no longer give. The deadline is kept on the precise clock (the tick count moves
// in steps of some 16 ms), so that the slices add up to the wait a single Sleep would make.
BOOL SerialDevice_Watch(ComHandle handle, uint32_t ms) {
    const int64_t deadline = Platform_MonotonicUs() + static_cast<int64_t>(ms) * 1000;
    for (;;) {
        DWORD errors = 0;
        COMSTAT status;
        if (!ClearCommError(handle, &errors, &status)) noteIfRemoved(GetLastError());
        if (g_serialDeviceStatus.removed) return FALSE;
        const int64_t remainingMs = (deadline - Platform_MonotonicUs() + 999) / 1000;
        if (remainingMs <= 0) return TRUE;
        Sleep(static_cast<DWORD>(remainingMs < WATCH_SLICE_MS ? remainingMs : WATCH_SLICE_MS));
    }
}

BOOL SerialDevice_Read(ComHandle handle, void* buffer, int bytesToRead, int* bytesRead) {
    DWORD got = 0;
    const BOOL done = ReadFile(handle, buffer, static_cast<DWORD>(bytesToRead), &got, nullptr);
    if (!done) noteIfRemoved(GetLastError());
    *bytesRead = static_cast<int>(got);
    return done ? TRUE : FALSE;
}

// A synchronous WriteFile returns when the port has taken every byte, or at the write
// time-out with fewer: a short count is a failed write. The limit goes to the driver only
// when it differs from the one it has.
BOOL SerialDevice_Write(ComHandle handle, const void* buffer, int bytesToWrite, int* bytesWritten, uint32_t limitMs) {
    *bytesWritten = 0;
    if (limitMs != s_writeLimitMs) {
        COMMTIMEOUTS applied = deviceTimeouts(g_cto, limitMs);
        if (!SetCommTimeouts(handle, &applied)) return FALSE;
        s_writeLimitMs = limitMs;
    }
    DWORD written = 0;
    const BOOL done = WriteFile(handle, buffer, static_cast<DWORD>(bytesToWrite), &written, nullptr);
    if (!done) noteIfRemoved(GetLastError());
    if (!done || written != static_cast<DWORD>(bytesToWrite)) return FALSE;
    *bytesWritten = static_cast<int>(written);
    return TRUE;
}
