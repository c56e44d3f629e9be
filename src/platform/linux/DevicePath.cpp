#include "DevicePath.h"

#include <cstdio>
#include <cstdlib>

#include "SimulatedPortRule.h"

// A build that must never reach a real unit (one that carries the synthetic sample images,
// and the test-time build, whose pauses and time-outs are a tenth of what a unit needs,
// whatever images it carries) has neither the fixed table nor the system's devices.

const char* portDirectory() {
    const char* const dir = getenv("COM_PORT_DIR");
    return dir && *dir ? dir : nullptr;
}

bool sampleRuleRefusesPorts() { return simulatedPortsOnly() && !portDirectory(); }

static char s_namedDevice[4096] = "";

bool DevicePath_NameDevice(const char* path) {
    if (simulatedPortsOnly() || portDirectory()) return false;
    const int length = snprintf(s_namedDevice, sizeof s_namedDevice, "%s", path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof s_namedDevice) {
        s_namedDevice[0] = '\0';
        return false;
    }
    return true;
}

// $COM_PORT_DIR/COMn when that is set, else the fixed table (COM1-8 ttyUSB0-7, COM9-16
// ttyACM0-7, COM17-32 ttyS0-15). A build with the synthetic sample images, and the
// test-time build, have no table: they must never reach a real unit.
bool devicePath(int nId, char* path, size_t size) {
    const char* const dir = portDirectory();
    int length;
    if (dir) {
        length = snprintf(path, size, "%s/COM%d", dir, nId);
    } else if (simulatedPortsOnly()) {
        return false;
    } else if (nId == NAMED_DEVICE_PORT && s_namedDevice[0]) {
        length = snprintf(path, size, "%s", s_namedDevice);
    } else if (nId >= 1 && nId <= 8) {
        length = snprintf(path, size, "/dev/ttyUSB%d", nId - 1);
    } else if (nId >= 9 && nId <= 16) {
        length = snprintf(path, size, "/dev/ttyACM%d", nId - 9);
    } else if (nId >= 17 && nId <= 32) {
        length = snprintf(path, size, "/dev/ttyS%d", nId - 17);
    } else {
        return false;
    }
    return length >= 0 && static_cast<size_t>(length) < size;
}
