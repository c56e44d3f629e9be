// Why a port could not be used, and which serial ports the machine has. Written to
// standard error, beside the console texts of the run, which stay as they are: a terminal
// shows both, a script keeps them apart.
#ifndef PORT_DIAGNOSIS_H
#define PORT_DIAGNOSIS_H

#include "KestraneTypes.h"

// After the console message of a failed ComPortAPI_OpenCOM of port nId, on the same
// terminal line: one line with the device and the system's reason, from
// g_serialDeviceStatus, and what to do about the common causes. The sample build's rule
// is explained once per run, however many ports it refuses.
void PortDiagnosis_ExplainFailedOpen(int nId);

// After the console's "Setting baud rate at %d.........." of the dialogue, when the port
// opened by hand refused rate: one line with the device, the rate and the system's
// reason, and what to enter instead.
void PortDiagnosis_ExplainRefusedRate(int nId, int rate);

// Around the system's open of port nId: an open that takes more than a second is named
// on standard error while it goes on, once, so that a stall is never silent.
void PortDiagnosis_BeginOpen(int nId);
void PortDiagnosis_EndOpen();

// What the port search met on port nId: its probe, then each open at a rate. Recorded
// silently, for the report below.
void PortDiagnosis_NoteProbe(int nId, BOOL opened);
void PortDiagnosis_NoteOpen(int nId, BOOL opened);

// After an upgrade whose port went away (ComPortAPI_PortRemoved): one line naming port
// nId with its device, the likely cause (its adapter unplugged), the stage it was lost in
// ("the FPGA image") and what that means for the unit (a sentence).
void PortDiagnosis_ExplainRemovedPort(int nId, const char* during, const char* consequence);

// After a search that found no unit: the serial ports of the machine with their COM
// numbers, and for each why it could not be used; or that there is none, and what to
// check. Opens no port.
void PortDiagnosis_ReportSearch();

#endif
