// The tool's usage text: what a user reads after "KestraneFwUpgrade --help".
#ifndef USAGE_H
#define USAGE_H

#include "KestraneTypes.h"

#define EXIT_USAGE_SHOWN 0

// TRUE when the only argument is "--help" or "-h". Every other command line with arguments
// goes to the modes for several units, which refuse what they do not know.
BOOL Usage_IsHelpRequest(int argc, const char* const* argv);
// Writes the usage text of the console run to standard output: what the tool does, its
// ports and exit statuses. The modes for several units print their own part after it.
// Opens no port and reads no key.
void Usage_Print();

#endif
