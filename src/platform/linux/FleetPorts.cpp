// The serial ports of a Linux system and their USB identities: the COM numbers of
// COM_PORT_DIR or of the fixed table, sysfs and /dev/serial/by-id.
#include "SystemPorts.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "DevicePath.h"
#include "PortList.h"
#include "SerialDevice.h"
#include "UsbSysfs.h"

namespace fleet {

namespace {

const int kMostPorts = 1024;

std::string resolved(const std::string& path) {
    char target[PATH_MAX];
    return realpath(path.c_str(), target) ? std::string(target) : std::string();
}

}  // namespace

PortInfo describePort(int number) {
    PortInfo port;
    port.number = number;
    char path[SERIAL_DEVICE_NAME_SIZE];
    if (!devicePath(number, path, sizeof path)) {
        port.usbNote = "no device stands for this number";
        return port;
    }
    port.device = path;
    char description[SERIAL_DEVICE_NAME_SIZE];
    SerialDevice_Describe(number, description, sizeof description);
    port.description = description;
    struct stat entry;
    port.present = stat(path, &entry) == 0;
    const std::string device = resolved(path);
    if (!port.present || device.empty()) {
        port.usbNote = "the device is not there";
        return port;
    }
    port.hasUsb = usbIdentityOf(device, "/sys", "/dev/serial/by-id", port.usb, port.usbNote);
    return port;
}

std::vector<PortInfo> systemPorts() {
    int32_t numbers[kMostPorts];
    const int count = SerialDevice_ListPorts(numbers, kMostPorts);
    std::vector<PortInfo> ports;
    for (int i = 0; i < count; ++i) ports.push_back(describePort(numbers[i]));
    return ports;
}

std::string portsRefusal() {
    if (!sampleRuleRefusesPorts()) return "";
    char rule[1024];
    SerialDevice_SampleRule(rule, sizeof rule);
    return rule;
}

bool acceptsDevicePaths() { return true; }

bool portNumberOfDevice(const std::string& path, int& number, std::string& why, bool& missing) {
    missing = false;
    const std::string target = resolved(path);
    if (target.empty()) {
        missing = true;
        why = path + ": " + strerror(errno);
        return false;
    }
    const char* const dir = portDirectory();
    if (dir) {
        DIR* const ports = opendir(dir);
        while (const struct dirent* const entry = ports ? readdir(ports) : nullptr) {
            const int candidate = PortList_NumberOf(entry->d_name);
            if (candidate > 0 && resolved(std::string(dir) + "/" + entry->d_name) == target) {
                number = candidate;
                closedir(ports);
                return true;
            }
        }
        if (ports) closedir(ports);
        why = "no COM port leads to " + path + " (" + target + "): no link COMn in COM_PORT_DIR (" + dir +
              ") points to it";
        return false;
    }
    if (sampleRuleRefusesPorts()) {
        why = portsRefusal();
        return false;
    }
    for (int candidate = 1; candidate <= 32; ++candidate) {
        char device[64];
        if (devicePath(candidate, device, sizeof device) && resolved(device) == target) {
            number = candidate;
            return true;
        }
    }
    why = "no COM port leads to " + path + " (" + target +
          "): COM1-COM8 are /dev/ttyUSB0-7, COM9-COM16 /dev/ttyACM0-7, COM17-COM32 /dev/ttyS0-15";
    return false;
}

}  // namespace fleet
