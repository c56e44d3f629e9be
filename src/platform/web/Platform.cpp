// Console, pauses and clock in the browser. Standard output and standard error reach the
// page byte for byte (library_kestrane.js); there is no key to wait for and no typed
// answer: the page asks its questions itself.
#include "Platform.h"

#include <emscripten.h>

#include <cstdio>
#include <cstdlib>

EM_ASYNC_JS(void, webPause, (double ms), { await Module.kestraneHost.pause(ms); });
EM_JS(void, webBeginSlowNotice, (const char* notice, int ms), {
    Module.kestraneHost.beginSlowNotice(UTF8ToString(notice), ms);
});
EM_JS(void, webEndSlowNotice, (), { Module.kestraneHost.endSlowNotice(); });

// Every text reaches the page as it is written. There is no signal to catch: the page's
// Stop leaves the engine waiting for good where it waits (EngineHost.mjs), as a signal
// ends the tool wherever it is.
void Platform_InitConsole() { setvbuf(stdout, nullptr, _IONBF, 0); }

void Platform_WriteError(const char* text) { fputs(text, stderr); }

void Platform_BeginSlowNotice(const char* notice, int ms) { webBeginSlowNotice(notice, ms); }
void Platform_EndSlowNotice() { webEndSlowNotice(); }

void Platform_WaitForKey() {}

BOOL Platform_ReadInputByte(char*) { return FALSE; }

void Platform_SleepMs(int ms) {
    const int64_t scaled = Platform_ScaledMs(ms);
    if (scaled > 0) webPause(static_cast<double>(scaled));
}

int64_t Platform_MonotonicUs() { return static_cast<int64_t>(emscripten_get_now() * 1000.0); }

void* Platform_AllocateLarge(size_t size) { return malloc(size == 0 ? 1 : size); }
