// A serial port as the modes for several units know it: its name, the device behind it,
// and the USB adapter's identity where the system tells it. Plain data, shared by the
// events, the units' state and the system's part (SystemPorts.h).
#ifndef FLEET_PORT_INFO_H
#define FLEET_PORT_INFO_H

#include <string>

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
    // The COM number; 0 for a Linux device that the console run's table has no number for
    // (/dev/ttyUSB8 and up, say): such a port is known by its device alone.
    int number = 0;
    std::string name;         // as the tool shows it: "COM3", or "ttyUSB12"
    std::string device;       // what is opened for this port: a path, or "\\.\COMn"
    std::string description;  // the port as a report names it (links, driver device)
    // What --port takes to reach this port now ("3", or a device path), and what reaches
    // it whatever USB socket the adapter is plugged into next time (its /dev/serial/by-id
    // path where it has one; else the same).
    std::string argument;
    std::string stableArgument;
    bool present = false;  // a device stands behind the port now
    // The system lists no port at all (Wine does not), so the number is one the console
    // run's search tries: whether a device stands behind it shows only when it is opened.
    bool guessed = false;
    bool hasUsb = false;
    UsbIdentity usb;
    std::string usbNote;  // when !hasUsb: why there is no USB identity, in a few words
};

}  // namespace fleet

#endif
