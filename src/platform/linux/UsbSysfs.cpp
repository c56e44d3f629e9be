#include "UsbSysfs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace fleet {

namespace {

std::string resolved(const std::string& path) {
    char target[PATH_MAX];
    return realpath(path.c_str(), target) ? std::string(target) : std::string();
}

bool exists(const std::string& path) {
    struct stat entry;
    return stat(path.c_str(), &entry) == 0;
}

// The first line of a sysfs attribute; "" when there is none.
std::string attribute(const std::string& dir, const char* name) {
    std::ifstream in(dir + "/" + name);
    std::string value;
    if (!in || !std::getline(in, value)) return "";
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.pop_back();
    return value;
}

// The name under /dev/serial/by-id that leads to device (its maker, model and serial).
std::string byIdName(const std::string& device, const std::string& byIdDir) {
    DIR* const dir = opendir(byIdDir.c_str());
    if (!dir) return "";
    std::string found;
    while (const struct dirent* const entry = found.empty() ? readdir(dir) : nullptr) {
        if (entry->d_name[0] == '.') continue;
        if (resolved(byIdDir + "/" + entry->d_name) == device) found = entry->d_name;
    }
    closedir(dir);
    return found;
}

}  // namespace

bool usbIdentityOf(const std::string& device, const std::string& sysRoot, const std::string& byIdDir,
                   UsbIdentity& usb, std::string& note) {
    if (device.rfind("/dev/pts/", 0) == 0) {
        note = "a pseudo-terminal, no USB device";
        return false;
    }
    const std::string name = device.substr(device.rfind('/') + 1);
    const std::string hardware = resolved(sysRoot + "/class/tty/" + name + "/device");
    if (hardware.empty()) {
        note = "the system names no hardware device behind it";
        return false;
    }
    // The tty's device is the adapter's interface (or a port below it); the USB device
    // with its descriptors is the first directory up that has a vendor id.
    const std::string devices = resolved(sysRoot + "/devices");
    std::string dir = hardware;
    while (!exists(dir + "/idVendor") || !exists(dir + "/idProduct")) {
        const size_t slash = dir.rfind('/');
        if (slash == std::string::npos || slash == 0 || dir.size() <= devices.size()) {
            note = "not a USB device";
            return false;
        }
        dir.erase(slash);
    }
    usb.vendorId = attribute(dir, "idVendor");
    usb.productId = attribute(dir, "idProduct");
    usb.serial = attribute(dir, "serial");
    usb.product = attribute(dir, "product");
    usb.manufacturer = attribute(dir, "manufacturer");
    usb.byId = byIdName(device, byIdDir);
    return true;
}

}  // namespace fleet
