// What the system tells about its serial ports: which there are, the device behind each,
// and the USB adapter's identity where the system knows it. Nothing here opens a port.
// One implementation per system: platform/<system>/FleetPorts.cpp.
#ifndef FLEET_SYSTEM_PORTS_H
#define FLEET_SYSTEM_PORTS_H

#include <string>
#include <vector>

#include "PortInfo.h"

namespace fleet {

// The ports --list and --all take, with their identities, in their order. Linux: the
// COMn links of COM_PORT_DIR when it is set, else every serial device of the system
// (FleetDevices.h); Windows: every COM port the system or SetupAPI lists. Where the
// system lists no port at all (Wine), COM1 to COM32, guessed.
std::vector<PortInfo> systemPorts();

// Why this build opens no port here at all (a build of the sample images outside the
// simulated ports), in one sentence; "" when it may open them.
std::string portsRefusal();
// What to check when the system has no serial port at all.
std::string noPortAdvice();

// Whether --port, --ports and --exclude also take a device path here (Linux).
bool acceptsDevicePaths();

// The port that --port names: a COM number, or on Linux a device path. The port's
// description, and the number under which the serial module opens it (for a Linux device
// the fixed table has no number for, a number this process gives it). False with the
// reason when there is none or the path leads nowhere; missing is then true when no
// device is there at all.
bool resolvePort(int number, const std::string& path, PortInfo& port, int& openNumber, std::string& why,
                 bool& missing);

// Whether a port given in --ports or --exclude (a COM number, or a device path: the
// same device, or the same /dev/serial/by-id name) is this port.
bool samePort(const PortInfo& port, int number, const std::string& path);

}  // namespace fleet

#endif
