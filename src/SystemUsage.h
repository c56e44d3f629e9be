// The parts of the usage text that differ between the systems: how COM numbers reach the
// system's ports, and how the exit statuses look there. One fragment per system, under
// platform/; Usage.cpp puts the text together.
#ifndef SYSTEM_USAGE_H
#define SYSTEM_USAGE_H

// The "Ports:" paragraph, ending with an empty line.
const char* SystemUsage_Ports();
// Which ports a build opens that must never reach a real unit (one of the sample images,
// or the test-time build): lines that end the paragraph saying what the build is.
const char* SystemUsage_SimulatedPorts();
// The "Exit status:" paragraph, the last of the text.
const char* SystemUsage_ExitStatus();

#endif
