// The usage text's Windows fragments: COM ports as Device Manager shows them, and the
// statuses as %ERRORLEVEL% shows them.
#include "SystemUsage.h"

// Returns a string literal, so the text lives for the whole program and the caller must not free
// or change it.
const char* SystemUsage_Ports() {
    // Adjacent literals join into one string; the closing blank line keeps this part apart from
    // whatever text the usage prints next.
    return "Ports:\n"
           "  COMn is the system's own COM port: the number Device Manager shows under\n"
           "  \"Ports (COM & LPT)\", e.g. \"USB Serial Port (COM4)\". A port numbered above 32\n"
           "  is not searched: enter its number when asked. Windows gives a port to one\n"
           "  program at a time: close any terminal program (PuTTY, Tera Term) that has it.\n"
           "\n";
}

const char* SystemUsage_SimulatedPorts() {
    // Unlike the other two texts, this one has no heading and ends on a single newline, so it
    // reads as a sentence within the surrounding usage text.
    return "It opens only simulated ports: on Windows none at all; under Wine those of the\n"
           "simulated units' directory, and there none that shows modem lines (a real serial\n"
           "port), which is closed again before any setting or byte reaches it.\n";
}

const char* SystemUsage_ExitStatus() {
    // Each status is one row: the code in a ten-column field, with continuation lines indented to
    // match.
    return "Exit status (%ERRORLEVEL%):\n"
           "  0         the upgrade went through (the console says whether the unit's prompt\n"
           "            came back)\n"
           "  1         the upgrade started and failed (the console says where)\n"
           "  -1        no usable link: the port or baud rate entered by hand could not be\n"
           "            used, or an answer was not a decimal number\n"
           "  2         not enough memory for the tool's buffers\n"
           "  130       ended by Ctrl-C or Ctrl-Break\n"
           "  129       ended because the console window was closed\n"
           "  143       ended by logoff or shutdown\n"
           "  \"if errorlevel 1\" is true for 1 or more and misses -1: in a batch file, test\n"
           "  \"if not %ERRORLEVEL%==0\" for any failure.\n";
}
