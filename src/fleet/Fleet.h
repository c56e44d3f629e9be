// The modes for several units and for scripts, beside the console run: --list, --port,
// --all and --json. The console entry hands every run with arguments to Fleet_Main;
// the usage text takes its section on these modes from Fleet_PrintUsage.
#ifndef FLEET_FLEET_H
#define FLEET_FLEET_H

#include <cstdio>

// Runs the command line (argv[1] on); returns the exit status. An argument it does not
// know is refused with a usage line on standard error and status 2, before any port is
// opened.
int Fleet_Main(int argc, char** argv);

// The usage text's section on these modes: options, exit statuses, this system's notes.
void Fleet_PrintUsage(FILE* to);

#endif
