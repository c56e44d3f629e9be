// A port the user granted to the page, as the modes for several units know a port: the
// number the page gave it (COM1, COM2, ... in the order of granting), what the browser
// tells of it (the USB vendor and product ids, never a serial number or the system's
// name of the port), or that it is one of the page's simulated units.
#ifndef WEB_PAGE_PORT_H
#define WEB_PAGE_PORT_H

#include "PortInfo.h"

namespace web {

// From the page's description of the port, a JSON object: {"number": 1, "label": "USB
// 0403:6001", "usb_vendor_id": 1027, "usb_product_id": 24577, "simulated": false}, the
// ids where the browser gives them.
fleet::PortInfo pagePort(const char* description);

}  // namespace web

#endif
