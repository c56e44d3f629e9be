// Who else has a serial device on Linux. The diagnosis names them when a port could not
// be used; the open asks the same questions first, so that a port another program holds
// is refused before a setting of it is changed or a byte written to it.
#ifndef SERIAL_DEVICE_DIAGNOSIS_H
#define SERIAL_DEVICE_DIAGNOSIS_H

#include <sys/stat.h>

// The processes other than this one that have the device open (as far as /proc lets this
// user see), at most capacity of them; returns how many were found.
int processesWithDeviceOpen(const struct stat& device, long* pids, int capacity);

#endif
