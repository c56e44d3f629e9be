// Which device a port number stands for on Linux; shared by the serial device and its
// diagnosis.
#ifndef DEVICE_PATH_H
#define DEVICE_PATH_H

#include <cstddef>

// The directory of COMn links that COM_PORT_DIR names; null when it is not set.
const char* portDirectory();
// Whether this build refuses every port: it carries the synthetic sample images or is the
// test-time build, and COM_PORT_DIR, the directory of simulated ports, is not set.
bool sampleRuleRefusesPorts();
// The device path of port nId; false when the number stands for none (or the path does
// not fit size).
bool devicePath(int nId, char* path, size_t size);

// A serial device that the fixed table has no number for (/dev/ttyUSB8 and up, say),
// named on the command line of a mode for several units: from now on, in this process,
// port NAMED_DEVICE_PORT (the first number past the table) stands for it. False when this
// build opens no real device, or COM_PORT_DIR is set (its links are the ports then).
#define NAMED_DEVICE_PORT 33
bool DevicePath_NameDevice(const char* path);

#endif
