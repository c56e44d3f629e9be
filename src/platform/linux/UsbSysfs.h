// The USB adapter behind a Linux serial device, as sysfs and /dev/serial/by-id tell it.
// The roots are parameters so that a test can lay out a tree of its own.
#ifndef USB_SYSFS_H
#define USB_SYSFS_H

#include <string>

#include "SystemPorts.h"

namespace fleet {

// device: the resolved device path (/dev/ttyUSB0). True with the identity when a USB
// device stands behind it; false with a note saying why not (a pseudo-terminal, no
// hardware device, a device on another bus). Nothing is guessed.
bool usbIdentityOf(const std::string& device, const std::string& sysRoot, const std::string& byIdDir,
                   UsbIdentity& usb, std::string& note);

}  // namespace fleet

#endif
