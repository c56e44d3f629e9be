// Console, pauses and clock on Windows.
//
// Standard output stays in the C runtime's text mode, as in every console program of the
// system: each "\n" reaches the console as "\r\n".
#include "Platform.h"

#include <conio.h>

#include "WindowsApi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ComPortRecords.h"
#include "SerialDevice.h"

// The statuses a shell on Linux shows for the signals that end a run there (128 + the
// signal's number), so that a script reads the same number on both systems.
#define EXIT_INTERRUPTED 130  // Ctrl-C, Ctrl-Break (SIGINT)
#define EXIT_WINDOW_CLOSED 129  // the console window closed (SIGHUP: the terminal went away)
#define EXIT_SESSION_ENDED 143  // logoff or shutdown (SIGTERM)

// The key wait reads with _getch, which takes Ctrl-C as a key rather than as an event.
#define CTRL_C_KEY 3

static DWORD s_savedInputMode = 0;
static bool s_inputModeSaved = false;
// Set, once and for good, by the handler of a console event that ends the run.
static HANDLE s_ending = nullptr;
// The thread of the run, held still while the run ends: a write or an answer that the
// ending cuts short must not be reported as a failure on the console.
static HANDLE s_mainThread = nullptr;
static DWORD s_mainThreadId = 0;

// Gives the port back and ends the process at once. Runs on the thread the system starts
// for a console event, beside the main thread, which may be in the middle of a write:
// pending output is dropped first, so that the close does not wait for it to go out.
static void endRun(UINT status) {
    if (s_ending) SetEvent(s_ending);
    if (s_mainThread && GetCurrentThreadId() != s_mainThreadId) SuspendThread(s_mainThread);
    if (s_inputModeSaved) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), s_savedInputMode);
    const ComHandle port = *static_cast<const volatile ComHandle*>(&g_hCOM);
    if (port != INVALID_HANDLE_VALUE) {
        SerialDevice_Purge(port);
        SerialDevice_Close(port);
    }
    // Not exit(): its clean-up would wait for the C runtime's locks, which the main
    // thread may hold. Standard output and standard error are unbuffered.
    TerminateProcess(GetCurrentProcess(), status);
    ExitProcess(status);
}

static BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: endRun(EXIT_INTERRUPTED); break;
    case CTRL_CLOSE_EVENT: endRun(EXIT_WINDOW_CLOSED); break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: endRun(EXIT_SESSION_ENDED); break;
    default: break;
    }
    return FALSE;
}

void Platform_InitConsole() {
    // Every text must be on the console before the port operation or pause after it. The
    // C runtime buffers standard error too when it is no console (a file, a pipe): a reason
    // would then wait for the end of the run, and be lost when Ctrl-C ends it.
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    s_inputModeSaved = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &s_savedInputMode) != 0;
    s_ending = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    s_mainThreadId = GetCurrentThreadId();
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &s_mainThread,
                         THREAD_SUSPEND_RESUME, FALSE, 0))
        s_mainThread = nullptr;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

static bool inputIsConsole() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

void Platform_WaitForKey() {
    if (!inputIsConsole()) return;  // scripts and CI: nobody to press a key
    // What was typed before, the Enter of the last answer included, does not count.
    FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
    const int key = _getch();
    // _getch switches the console's processing off while it reads: Ctrl-C comes as a key
    // and ends the run as the event would.
    if (key == CTRL_C_KEY) endRun(EXIT_INTERRUPTED);
    // A function or arrow key comes as two codes: the second must not be left over.
    if (key == 0 || key == 0xE0) _getch();
}

// A Ctrl-C at a prompt ends the console's read as if the input had ended, and the
// handler that ends the run comes a moment later, on a thread of its own. Meanwhile the
// answer must not be taken for one that is no number: wait for the handler, briefly.
#define CONSOLE_EVENT_GRACE_MS 1000

// From the handle itself, not through the C runtime's buffered stream.
BOOL Platform_ReadInputByte(char* byte) {
    DWORD got = 0;
    if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), byte, 1, &got, nullptr) && got == 1) return TRUE;
    if (inputIsConsole() && s_ending && WaitForSingleObject(s_ending, CONSOLE_EVENT_GRACE_MS) == WAIT_OBJECT_0)
        Sleep(INFINITE);  // the handler ends the process
    return FALSE;
}

void Platform_SleepMs(int ms) {
    const int64_t scaled = Platform_ScaledMs(ms);
    if (scaled > 0) Sleep(static_cast<DWORD>(scaled));
}

int64_t Platform_MonotonicUs() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return now.QuadPart / frequency.QuadPart * 1000000 + now.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

// Large pages need a privilege that a console tool does not have: an ordinary block.
void* Platform_AllocateLarge(size_t size) { return malloc(size == 0 ? 1 : size); }
