// The parts of the usage text that differ between the systems: how COM numbers reach the
// system's ports, and how the exit statuses look there. One fragment per system, under
// platform/; Usage.cpp puts the text together.
#ifndef SYSTEM_USAGE_H
#define SYSTEM_USAGE_H

// The "Ports:" paragraph, ending with an empty line.
const char* SystemUsage_Ports();
// The "Exit status:" paragraph, the last of the text.
const char* SystemUsage_ExitStatus();

#endif
