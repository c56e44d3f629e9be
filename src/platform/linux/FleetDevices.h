// Every serial device of a Linux system, for --list and --all without COM_PORT_DIR:
// /dev/ttyUSB* and /dev/ttyACM* (USB adapters), the /dev/ttyS* ports that have a UART
// behind them, and whatever /dev/serial/by-id names (adapters of other drivers). The
// roots are parameters, so that a test can lay out a tree of its own.
#ifndef FLEET_DEVICES_H
#define FLEET_DEVICES_H

#include <string>
#include <vector>

namespace fleet {

struct SerialDeviceEntry {
    std::string path;  // devRoot/ttyUSB12
    std::string byId;  // the name under devRoot/serial/by-id that leads to it; "" when none
};

// In the order of the console run's table: ttyUSB, ttyACM, ttyS, then the others; each
// kind by its number. A ttyS port counts when sysRoot says what UART it is (a "type"
// other than 0, the kernel's placeholder for a port with no hardware) or, for a driver
// without that attribute, names a device behind it.
std::vector<SerialDeviceEntry> serialDevices(const std::string& devRoot, const std::string& sysRoot);

}  // namespace fleet

#endif
