// What the system tells about its serial ports: which there are, the device behind each,
// and the USB adapter's identity where the system knows it. Nothing here opens a port.
// One implementation per system: platform/<system>/FleetPorts.cpp.
#ifndef FLEET_SYSTEM_PORTS_H
#define FLEET_SYSTEM_PORTS_H

#include <string>
#include <vector>

namespace fleet {

struct UsbIdentity {
    std::string vendorId;      // four hexadecimal digits, lower case, e.g. "0403"
    std::string productId;     // the same, e.g. "6001"
    std::string serial;        // "" when the adapter reports none
    std::string product;       // "" when the system does not say
    std::string manufacturer;  // "" when the system does not say
    std::string byId;          // Linux: the name under /dev/serial/by-id; "" elsewhere
};

struct PortInfo {
    int number = 0;
    std::string device;    // what is opened for this port: a path, or "\\.\COMn"
    std::string description;  // the port as a report names it (links, driver device)
    bool present = false;  // a device stands behind the number now
    // The system lists no port at all (Wine does not), so the number is one the console
    // run's search tries, COM1 to COM32: whether a device stands behind it shows only
    // when it is opened.
    bool guessed = false;
    bool hasUsb = false;
    UsbIdentity usb;
    std::string usbNote;   // when !hasUsb: why there is no USB identity, in a few words
};

// The ports the system lists (the same list as the report of a failed search), with
// their identities, ascending. Where the system has no list of its ports, COM1 to COM32,
// guessed.
std::vector<PortInfo> systemPorts();
PortInfo describePort(int number);

// Why this build opens no port here at all (a build of the sample images outside the
// simulated ports), in one sentence; "" when it may open them.
std::string portsRefusal();

// Whether --port also takes a device path here (Linux).
bool acceptsDevicePaths();
// The COM number that a device path stands for (through COM_PORT_DIR or the fixed table).
// False with the reason when there is none or the path leads nowhere; missing is then
// true when no device is there at all.
bool portNumberOfDevice(const std::string& path, int& number, std::string& why, bool& missing);

}  // namespace fleet

#endif
