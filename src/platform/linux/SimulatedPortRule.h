// The rule of a build that must never reach a real unit (one of the synthetic sample
// images, or the test-time build): it opens pseudo-terminals only, the simulator's ports,
// whatever link COM_PORT_DIR holds for a number.
#ifndef SIMULATED_PORT_RULE_H
#define SIMULATED_PORT_RULE_H

#include <cstddef>

// Whether this build opens pseudo-terminals only. The test-time tool of the real-driver
// suite does not in that suite's virtual machine, where it is a build like any other: the
// fixed table, every serial device of the system, any device behind COM_PORT_DIR.
bool simulatedPortsOnly();

// Opens the device at path with flags. A build that opens pseudo-terminals only looks at
// the device before it opens it (an open of a real serial port already raises its modem
// lines), and again at what it opened; -1 with *refused set and the reason written (words
// within a sentence) when it is anything but a pseudo-terminal, or -1 with errno when the
// system could not open it.
int openPortDevice(const char* path, int flags, bool* refused, char* reason, size_t size);

#endif
