// The serial ports of a Linux system and their USB identities: the COMn links of
// COM_PORT_DIR, or every serial device the system has (FleetDevices.h), each with the COM
// number of the console run's table where it has one; sysfs and /dev/serial/by-id.
#include "SystemPorts.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "DevicePath.h"
#include "FleetDevices.h"
#include "PortList.h"
#include "SerialDevice.h"
#include "UsbSysfs.h"

namespace fleet {

namespace {

// Capacity of the number array handed to SerialDevice_ListPorts; the count it returns bounds the
// loop.
const int kMostPorts = 1024;
// tableNumberOf asks devicePath for each COM number from 1 to 32 in turn.
const int kTablePorts = 32;
const char kDevRoot[] = "/dev";
const char kSysRoot[] = "/sys";
const char kByIdDir[] = "/dev/serial/by-id";

// Returns an empty string when realpath fails; callers compare these strings, so an empty result
// must be checked before it is taken as a match.
std::string resolved(const std::string& path) {
    char target[PATH_MAX];
    return realpath(path.c_str(), target) ? std::string(target) : std::string();
}

// present comes from stat, which follows links. The USB lookup gets the fully resolved device, so
// a by-id or COMn link is identified as the tty it leads to. When the device is missing, hasUsb
// and the USB fields are left untouched.
void identify(PortInfo& port, const std::string& path) {
    struct stat entry;
    port.present = stat(path.c_str(), &entry) == 0;
    const std::string device = resolved(path);
    if (!port.present || device.empty()) {
        port.usbNote = "the device is not there";
        return;
    }
    port.hasUsb = usbIdentityOf(device, kSysRoot, kByIdDir, port.usb, port.usbNote);
}

// COMn of COM_PORT_DIR or of the fixed table.
PortInfo numberedPort(int number) {
    PortInfo port;
    port.number = number;
    port.name = "COM" + std::to_string(number);
    port.argument = port.name;
    port.stableArgument = port.name;
    char path[SERIAL_DEVICE_NAME_SIZE];
    // A number that devicePath cannot map yields a port with only its names and a note; device
    // stays empty.
    if (!devicePath(number, path, sizeof path)) {
        port.usbNote = "no device stands for this number";
        return port;
    }
    port.device = path;
    char description[SERIAL_DEVICE_NAME_SIZE];
    SerialDevice_Describe(number, description, sizeof description);
    port.description = description;
    identify(port, path);
    // Without COM_PORT_DIR the number goes with the USB socket; the by-id name goes with
    // the adapter.
    if (!portDirectory() && !port.usb.byId.empty()) port.stableArgument = std::string(kByIdDir) + "/" + port.usb.byId;
    return port;
}

// The COM number of the fixed table that stands for device; 0 when none does.
int tableNumberOf(const std::string& device) {
    for (int number = 1; number <= kTablePorts; ++number) {
        char path[64];
        // The strings are compared as given, not resolved, so a device reached through another
        // link does not match its table entry.
        if (devicePath(number, path, sizeof path) && device == path) return number;
    }
    return 0;
}

// A device the fixed table has no number for, known by its name.
PortInfo namedPort(const std::string& path, const std::string& byId) {
    PortInfo port;
    // The last path component becomes the name: /dev/ttyXRUSB0 gives ttyXRUSB0. A path without a
    // slash is its own name, because rfind gives npos and npos + 1 is 0.
    port.name = path.substr(path.rfind('/') + 1);
    port.device = path;
    port.argument = path;
    port.stableArgument = byId.empty() ? path : std::string(kByIdDir) + "/" + byId;
    port.description = byId.empty() ? path : std::string(kByIdDir) + "/" + byId + " -> " + path;
    identify(port, path);
    return port;
}

}  // namespace

std::vector<PortInfo> systemPorts() {
    std::vector<PortInfo> ports;
    // With COM_PORT_DIR set, only its COMn links count, and the device scan is never made.
    if (portDirectory()) {
        int32_t numbers[kMostPorts];
        const int count = SerialDevice_ListPorts(numbers, kMostPorts);
        for (int i = 0; i < count; ++i) ports.push_back(numberedPort(numbers[i]));
        return ports;
    }
    // When the sample rule refuses, the list is empty; portsRefusal gives the reason.
    if (sampleRuleRefusesPorts()) return ports;
    for (const SerialDeviceEntry& device : serialDevices(kDevRoot, kSysRoot)) {
        const int number = tableNumberOf(device.path);
        // A device that the fixed table also maps keeps its COM number, so its name matches the
        // console run's table.
        ports.push_back(number > 0 ? numberedPort(number) : namedPort(device.path, device.byId));
    }
    return ports;
}

std::string portsRefusal() {
    if (!sampleRuleRefusesPorts()) return "";
    char rule[1024];
    SerialDevice_SampleRule(rule, sizeof rule);
    return rule;
}

std::string noPortAdvice() {
    if (portDirectory()) {
        char advice[1024];
        SerialDevice_NoPortAdvice(advice, sizeof advice);
        return advice;
    }
    return "the system has no /dev/ttyUSB*, /dev/ttyACM*, no /dev/ttyS* with a UART behind it, and nothing under "
           "/dev/serial/by-id. Check that the adapter is plugged in and that its driver is loaded (dmesg names the "
           "device it makes).";
}

bool acceptsDevicePaths() { return true; }

// On success, openNumber is what the caller opens: the COM number, or NAMED_DEVICE_PORT for a
// device known only by its path. missing is set only when the path itself does not resolve, and
// then why carries errno's text.
bool resolvePort(int number, const std::string& path, PortInfo& port, int& openNumber, std::string& why,
                 bool& missing) {
    missing = false;
    if (path.empty()) {
        port = numberedPort(number);
        openNumber = number;
        return true;
    }
    const std::string target = resolved(path);
    if (target.empty()) {
        missing = true;
        why = path + ": " + strerror(errno);
        return false;
    }
    const char* const dir = portDirectory();
    if (dir) {
        DIR* const links = opendir(dir);
        // A directory that cannot be opened reads as empty, so the search falls through to the
        // refusal below.
        while (const struct dirent* const entry = links ? readdir(links) : nullptr) {
            const int candidate = PortList_NumberOf(entry->d_name);
            if (candidate > 0 && resolved(std::string(dir) + "/" + entry->d_name) == target) {
                closedir(links);
                // Re-entering with an empty path builds the port by number, as if COMn had been
                // given.
                return resolvePort(candidate, "", port, openNumber, why, missing);
            }
        }
        if (links) closedir(links);
        why = "no COM port leads to " + path + " (" + target + "): no link COMn in COM_PORT_DIR (" + dir +
              ") points to it";
        return false;
    }
    if (sampleRuleRefusesPorts()) {
        why = portsRefusal();
        return false;
    }
    for (const SerialDeviceEntry& device : serialDevices(kDevRoot, kSysRoot)) {
        // Each listed device is compared by its resolved path, so a by-id link, a /dev name or any
        // other link to the same tty all match.
        if (resolved(device.path) != target) continue;
        const int tableNumber = tableNumberOf(device.path);
        if (tableNumber > 0) return resolvePort(tableNumber, "", port, openNumber, why, missing);
        // When DevicePath_NameDevice refuses the device, the loop stops and the general message
        // below is returned.
        if (!DevicePath_NameDevice(device.path.c_str())) break;
        port = namedPort(device.path, device.byId);
        openNumber = NAMED_DEVICE_PORT;
        return true;
    }
    why = "no serial port is " + path + " (" + target +
          "): the serial ports are /dev/ttyUSB*, /dev/ttyACM*, the /dev/ttyS* with a UART behind them, and what "
          "/dev/serial/by-id names";
    return false;
}

bool samePort(const PortInfo& port, int number, const std::string& path) {
    // Without a path only the number decides, and a zero or negative number never matches.
    if (path.empty()) return number > 0 && port.number == number;
    const std::string target = resolved(path);
    // Both sides are resolved, so a port named by its by-id link and one given as /dev/ttyUSB0 are
    // the same port when they lead to one tty.
    return !target.empty() && !port.device.empty() && resolved(port.device) == target;
}

}  // namespace fleet
