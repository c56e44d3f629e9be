// The modes for several units and for scripts, beside the console run: --list, --port,
// --all, --json and their options. The console entry hands every run with arguments to
// Fleet_Main, and prints the usage text's section on these modes (Fleet_PrintUsage) after
// its own.
#ifndef FLEET_FLEET_H
#define FLEET_FLEET_H

#include <cstdio>

// Runs the command line (argv[1] on); returns the exit status. An argument it does not
// know is refused with a usage line on standard error and status 2, before any port is
// opened; so is a run that runs out of memory or threads, with a message.
int Fleet_Main(int argc, char** argv);

// The usage text's section on these modes: options, exit statuses, this system's notes.
void Fleet_PrintUsage(FILE* to);

#endif
