// Console, pauses and clock: what the tool needs of the operating system besides the port.
// One implementation per system under platform/; the answer lines and the test-time
// scaling are shared (DecimalAnswer.cpp, TestTime.cpp).
#ifndef PLATFORM_H
#define PLATFORM_H

#include <cstddef>
#include <cstdint>

#include "KestraneTypes.h"

// Makes sure that standard input, output and error are open, on the null device where
// they are not, so that no port or file the program opens later takes their numbers: a
// program started with one of them closed would otherwise send its console text down the
// serial line, or into the file. FALSE when one is closed and the null device cannot be
// opened in its place. Every program calls it first thing, before anything else.
BOOL Platform_OpenStandardDescriptors();

// Makes standard output unbuffered and installs what ends the run at once when the user
// interrupts it: the console gets its settings back, the port is given up, and the tool
// ends with the shell's status for the signal, the same number on both systems (130 for
// Ctrl-C; on Windows also Ctrl-Break, 129 for a closed console window, 143 for logoff or
// shutdown). Call once, first thing.
void Platform_InitConsole();

// Writes text, UTF-8 as every text of the tool is (the system's own messages included),
// to standard error so that the console shows it: on Windows as wide characters to a
// console, or in the console's code page to a file or a pipe.
void Platform_WriteError(const char* text);

// Writes notice to standard error if the work between this call and
// Platform_EndSlowNotice takes longer than ms milliseconds (real time, also in the
// test-time build), while that work still runs. One notice at a time.
void Platform_BeginSlowNotice(const char* notice, int ms);
void Platform_EndSlowNotice();

// Waits for one key press without echo and without Enter; input typed before the call
// does not count. Returns at once when standard input is not a terminal (a console).
void Platform_WaitForKey();

// Reads the next byte of standard input, unbuffered: nothing typed stays in a buffer of
// ours for the key wait to miss. FALSE at the end of input.
BOOL Platform_ReadInputByte(char* byte);

// Reads one line from standard input, keeping at most size - 1 characters of it (the line
// end not among them). Returns the line's full length, or -1 when input ended before any
// character.
long Platform_ReadLine(char* line, size_t size);

// Reads one answer line from standard input and takes it as a decimal integer. FALSE when
// the line is not one (or input has ended); *value is then left unchanged.
BOOL Platform_ReadDecimalInt(int* value);

// Pauses the thread for ms milliseconds (divided by the test-time factor in test builds).
void Platform_SleepMs(int ms);

// Microseconds of a monotonic clock.
int64_t Platform_MonotonicUs();

// ms divided by the test-time factor (1 in the shipping build); never below 1 for ms > 0.
int64_t Platform_ScaledMs(int64_t ms);
// A read time-out as the platform applies it: as Platform_ScaledMs, but in the test-time
// build never below 250 ms (nor below ms itself when that is less).
int64_t Platform_ScaledReadMs(int64_t ms);
// The test-time factor: 1 in the shipping build.
int Platform_TimeDivisor();

// A heap block of size bytes, released with free(), that the system is asked to back
// with large pages where it can. Its contents are not set. Null when the heap cannot
// supply it.
void* Platform_AllocateLarge(size_t size);

// ---- a file replaced whole or not at all ----
// An output file (the web package, fwimage's image) is written to a new file beside the
// one it replaces, which takes its place in one step once every byte has reached the disk:
// a run that fails at any point, or is killed, leaves the earlier file exactly as it was.
// Only a regular file (or one a link leads to) is ever replaced; nothing is removed that
// the run did not create.
#define FILE_REPLACEMENT_PATH_SIZE 4096
struct FileReplacement {
    char target[FILE_REPLACEMENT_PATH_SIZE];  // the file that is replaced: the path, or where its links lead
    char work[FILE_REPLACEMENT_PATH_SIZE];    // the new file beside it, which the writer fills
};
// Creates the new, empty file beside the file path names and sets *replacement. FALSE,
// with a reason in words (no line end), when path is something else than a regular file
// (a directory, a device, a link that leads nowhere), or no file can be made beside it.
// A file-size limit fails a write from then on, rather than ending the process.
BOOL Platform_BeginFileReplacement(const char* path, FileReplacement* replacement, char* reason, size_t size);
// Once the writer has closed the new file: its bytes are flushed to the disk and it takes
// the target's place (and, where it replaces one, its permissions). FALSE with a reason
// when that fails; the new file is then removed, the target left as it was.
BOOL Platform_FinishFileReplacement(const FileReplacement* replacement, char* reason, size_t size);
// Removes the new file (a run that failed before it was whole).
void Platform_AbandonFileReplacement(const FileReplacement* replacement);

// ---- what the engine is doing, for whoever runs it ----
// The upgrade's stages tell their beginning, how far they have come, and a port that went
// away. The console run listens only for the last (its console text says the rest, and it
// names the lost port on standard error); a run for a script turns them into events, the
// web page into its cards. Nobody reads the console text back to
// learn the progress. Written once for every system (EngineReport.cpp).
struct EngineReportSink {
    void (*stageBegun)(void* context, int stage);    // UPGRADE_STAGE_* of KestraneFwUpgrade.h
    void (*progress)(void* context, int percent);    // of the running stage, 0 to 100
    // The port's device went away during the stage (its USB adapter was unplugged): the
    // stage has ended at once, and nothing more can reach the unit over this port.
    void (*portRemoved)(void* context, int stage);
    void* context;
};
// Where the reports go from now on; null: nowhere. The sink must stay valid until it is
// replaced.
void Platform_SetEngineReportSink(const EngineReportSink* sink);
void Platform_ReportStageBegun(int stage);
void Platform_ReportProgress(int percent);
void Platform_ReportPortRemoved(int stage);

#endif
