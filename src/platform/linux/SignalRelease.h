// Giving the port up from a signal handler on Linux, where the run ends at once.
#ifndef SIGNAL_RELEASE_H
#define SIGNAL_RELEASE_H

// Async-signal-safe: discards the output still queued (the close would wait for it),
// takes back the exclusive mark this open set, closes the port that is open, if any, and
// removes its UUCP lock file.
// Reads only its own copy of the handle, which the open and the close keep.
void SerialDevice_ReleaseOnSignal();

#endif
