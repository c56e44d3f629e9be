// UUCP lock files: the one claim on a serial device that every serial program on Linux
// checks (minicom, picocom, cu, ModemManager), root's included. "LCK.." and the name of the
// device, in /run/lock (or /var/lock), holding the process id in ten ASCII characters and
// a line feed. The tool checks them before it opens a port and writes its own for the port
// it opens, so that another program leaves an upload alone; where the directory is closed
// to the user (or missing), it goes on without one and says nothing.
//
// KESTRANE_LOCK_DIR, when set, is the lock directory in place of the system's ones: tests
// use it so that they never touch the machine's.
#ifndef UUCP_LOCK_H
#define UUCP_LOCK_H

#include "KestraneTypes.h"

// The process of a live lock file of the device at path (named after the device the path
// leads to); 0 when there is none, when the process named in it has ended, or when it is
// this process.
long uucpLockOwner(const char* path);

// Writes this process's lock file for the device at path, taking over a lock whose process
// has ended. FALSE only when another live process claims the device; TRUE when the lock
// is written, and also when it cannot be (no lock directory this user may write to).
BOOL UucpLock_Take(const char* path);

// Removes the lock file that UucpLock_Take wrote, if it is still this process's.
// Async-signal-safe: a signal that ends the run removes it too.
void UucpLock_Release();

#endif
