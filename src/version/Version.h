// What every program of the build says with --version: the tool's own version, the
// firmware it carries, each embedded image as the tool announces it to a unit, whether the
// images are the synthetic sample set, and the system and compiler it was built for. A
// field engineer with several copies of a program tells them apart by this text.
#ifndef KESTRANE_VERSION_H
#define KESTRANE_VERSION_H

// True when the only argument is "--version".
bool Version_IsRequest(int argc, const char* const* argv);

// Writes the version text of `program` to standard output. Opens no port, reads no key.
void Version_Print(const char* program);

#endif
