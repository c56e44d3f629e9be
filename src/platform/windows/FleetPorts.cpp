// The serial ports of a Windows system and their USB identities: the COM names the
// serial drivers register and those of the Plug and Play devices that SetupAPI lists
// under "Ports (COM & LPT)" (COM numbers above 32 included), each with the USB device
// above it.
#include "SystemPorts.h"

#include <cstring>
#include <map>

#include "PortList.h"
#include "SerialDevice.h"
#include "WindowsApi.h"

#include <cfgmgr32.h>
#include <setupapi.h>

namespace fleet {

namespace {

const int kMostPorts = 1024;
// The ports the console run's search tries.
const int kSearchedPorts = 32;

// The device class "Ports (COM & LPT)" and the description the device gave of itself
// on its bus (for an adapter, its USB product string).
const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const DEVPROPKEY kBusReportedDeviceDesc = {
    {0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}}, 4};

struct KnownPort {
    bool usb = false;
    UsbIdentity identity;
};

std::string lowerHex(const std::string& text) {
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// "USB\VID_0403&PID_6001\A50285BI": the ids, and the serial number when the third part is
// one (Windows makes up a part with '&' in it for a device that reports none).
bool parseUsbInstance(const std::string& id, UsbIdentity& usb) {
    if (id.rfind("USB\\VID_", 0) != 0) return false;
    const size_t pid = id.find("&PID_");
    if (pid == std::string::npos || pid != 12) return false;
    usb.vendorId = lowerHex(id.substr(8, 4));
    usb.productId = lowerHex(id.substr(pid + 5, 4));
    const size_t slash = id.find('\\', 4);
    if (slash != std::string::npos) {
        const std::string serial = id.substr(slash + 1);
        if (!serial.empty() && serial.find('&') == std::string::npos) usb.serial = serial;
    }
    return true;
}

std::string registryText(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    char text[512] = "";
    if (!SetupDiGetDeviceRegistryPropertyA(devices, &device, property, nullptr, reinterpret_cast<BYTE*>(text),
                                           sizeof text - 1, nullptr))
        return "";
    text[sizeof text - 1] = '\0';
    return text;
}

std::string busDescription(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    WCHAR wide[512];
    DEVPROPTYPE type = 0;
    if (!SetupDiGetDevicePropertyW(devices, &device, &kBusReportedDeviceDesc, &type, reinterpret_cast<BYTE*>(wide),
                                   sizeof wide - sizeof(WCHAR), nullptr, 0) ||
        type != DEVPROP_TYPE_STRING)
        return "";
    wide[sizeof wide / sizeof(WCHAR) - 1] = 0;
    char text[1024];
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    return length > 0 ? std::string(text) : std::string();
}

// "COM3" as the port's driver registered it.
std::string portNameOf(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return "";
    char name[64] = "";
    DWORD size = sizeof name - 1;
    DWORD type = 0;
    const LONG read = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ) return "";
    name[size < sizeof name ? size : sizeof name - 1] = '\0';
    return name;
}

// The USB device at or above the port's own (an FTDI port hangs below FTDIBUS, which
// hangs below the USB device; a CDC port is the USB interface itself).
bool usbAbove(DEVINST instance, UsbIdentity& usb) {
    for (int level = 0; level < 4; ++level) {
        char id[MAX_DEVICE_ID_LEN] = "";
        if (CM_Get_Device_IDA(instance, id, sizeof id, 0) == CR_SUCCESS && parseUsbInstance(id, usb)) return true;
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, instance, 0) != CR_SUCCESS) return false;
        instance = parent;
    }
    return false;
}

std::map<std::string, KnownPort> plugAndPlayPorts() {
    std::map<std::string, KnownPort> known;
    HDEVINFO devices = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return known;
    SP_DEVINFO_DATA device;
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const std::string name = portNameOf(devices, device);
        if (name.empty()) continue;
        KnownPort port;
        port.usb = usbAbove(device.DevInst, port.identity);
        if (port.usb) {
            port.identity.product = busDescription(devices, device);
            if (port.identity.product.empty()) port.identity.product = registryText(devices, device, SPDRP_FRIENDLYNAME);
            port.identity.manufacturer = registryText(devices, device, SPDRP_MFG);
        }
        known[name] = port;
    }
    SetupDiDestroyDeviceInfoList(devices);
    return known;
}

PortInfo describeFrom(int number, const std::map<std::string, KnownPort>& known) {
    PortInfo port;
    port.number = number;
    port.name = "COM" + std::to_string(number);
    port.argument = port.name;
    port.stableArgument = port.name;
    port.device = "\\\\.\\COM" + std::to_string(number);
    char description[SERIAL_DEVICE_NAME_SIZE];
    SerialDevice_Describe(number, description, sizeof description);
    port.description = description[0] ? port.device + " (" + description + ")" : port.device;
    port.present = description[0] != '\0';
    const auto found = known.find("COM" + std::to_string(number));
    if (found == known.end()) {
        port.usbNote = "Windows lists no Plug and Play device for it";
    } else if (!found->second.usb) {
        port.usbNote = "not a USB device";
    } else {
        port.hasUsb = true;
        port.usb = found->second.identity;
    }
    if (!port.present) port.usbNote = "the device is not there";
    return port;
}

PortInfo guessedPort(int number, const std::map<std::string, KnownPort>& known) {
    PortInfo port = describeFrom(number, known);
    port.guessed = true;
    port.present = true;
    if (!port.hasUsb) port.usbNote = "Windows lists no device for it";
    return port;
}

}  // namespace

std::vector<PortInfo> systemPorts() {
    int32_t numbers[kMostPorts];
    int count = SerialDevice_ListPorts(numbers, kMostPorts);
    const std::map<std::string, KnownPort> known = plugAndPlayPorts();
    for (const auto& entry : known) {
        const int number = PortList_NumberOf(entry.first.c_str());
        if (number > 0) PortList_Insert(number, numbers, &count, kMostPorts);
    }
    std::vector<PortInfo> ports;
    for (int i = 0; i < count; ++i) ports.push_back(describeFrom(numbers[i], known));
    if (count > 0) return ports;
    // Every serial driver of Windows registers its COM name; Wine, whose mount manager
    // the tests keep off, registers none. The numbers the search tries are tried then.
    for (int number = 1; number <= kSearchedPorts; ++number) ports.push_back(guessedPort(number, known));
    return ports;
}

// Windows builds of the sample images refuse each port as it is opened, with the reason.
std::string portsRefusal() { return ""; }

std::string noPortAdvice() {
    char advice[1024];
    SerialDevice_NoPortAdvice(advice, sizeof advice);
    return advice;
}

bool acceptsDevicePaths() { return false; }

bool resolvePort(int number, const std::string& path, PortInfo& port, int& openNumber, std::string& why,
                 bool& missing) {
    missing = false;
    if (!path.empty()) {
        why = "on Windows, --port takes a COM number, not " + path;
        return false;
    }
    const std::map<std::string, KnownPort> known = plugAndPlayPorts();
    port = describeFrom(number, known);
    int32_t any[1];
    // A system that lists no port (Wine) does not say whether this one is there.
    if (SerialDevice_ListPorts(any, 1) == 0 && known.empty()) port = guessedPort(number, known);
    openNumber = number;
    return true;
}

bool samePort(const PortInfo& port, int number, const std::string&) { return number > 0 && port.number == number; }

}  // namespace fleet
