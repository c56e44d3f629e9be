// Standard error on Windows: texts in the console's own characters, and the notice of a
// call that is slow.
#include "Platform.h"

#include "WindowsApi.h"

#include <cstdio>
#include <cstdlib>

// UTF-8 to UTF-16; null when the heap cannot hold it (the caller writes the bytes as
// they are).
static wchar_t* wideOf(const char* text, int* length) {
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (needed <= 0) return nullptr;
    wchar_t* const wide = static_cast<wchar_t*>(malloc(static_cast<size_t>(needed) * sizeof(wchar_t)));
    if (!wide) return nullptr;
    *length = MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, needed) - 1;
    return wide;
}

// To a console: its own wide characters, each "\n" as "\r\n" as the C runtime's text
// mode writes it. Elsewhere (a file, a pipe): the console's output code page, which
// Windows sets to the OEM code page of its language (850 for French or German, 866 for
// Russian), and that OEM code page when the tool has no console at all; "type" in the
// same console then shows the text right.
void Platform_WriteError(const char* text) {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    int length = 0;
    wchar_t* const wide = wideOf(text, &length);
    if (!wide) {
        fputs(text, stderr);
        return;
    }
    DWORD mode;
    if (GetConsoleMode(handle, &mode)) {
        const wchar_t* piece = wide;
        for (int at = 0; at <= length; ++at) {
            if (at < length && wide[at] != L'\n') continue;
            DWORD written = 0;
            if (wide + at > piece) WriteConsoleW(handle, piece, static_cast<DWORD>(wide + at - piece), &written, nullptr);
            if (at < length) WriteConsoleW(handle, L"\r\n", 2, &written, nullptr);
            piece = wide + at + 1;
        }
        free(wide);
        return;
    }
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0) codePage = GetOEMCP();
    const int needed = WideCharToMultiByte(codePage, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    char* const narrow = needed > 0 ? static_cast<char*>(malloc(static_cast<size_t>(needed))) : nullptr;
    if (narrow && WideCharToMultiByte(codePage, 0, wide, -1, narrow, needed, nullptr, nullptr) > 0) {
        fputs(narrow, stderr);
    } else {
        fputs(text, stderr);
    }
    free(narrow);
    free(wide);
}

// The notice comes from a timer of the system's thread pool, while the main thread waits
// in the call that is slow.
static HANDLE s_slowTimer = nullptr;
static const char* s_slowNotice = nullptr;

static VOID CALLBACK onSlowTimer(PVOID /*unused*/, BOOLEAN /*fired*/) { Platform_WriteError(s_slowNotice); }

void Platform_BeginSlowNotice(const char* notice, int ms) {
    Platform_EndSlowNotice();
    s_slowNotice = notice;
    if (!CreateTimerQueueTimer(&s_slowTimer, nullptr, onSlowTimer, nullptr, static_cast<DWORD>(ms), 0,
                               WT_EXECUTEONLYONCE))
        s_slowTimer = nullptr;
}

void Platform_EndSlowNotice() {
    // Returns once a notice that had begun is written whole.
    if (s_slowTimer) DeleteTimerQueueTimer(nullptr, s_slowTimer, INVALID_HANDLE_VALUE);
    s_slowTimer = nullptr;
}
