// Every serial device of a Linux system, on a device and sysfs tree of the test's own
// making: a rack of twenty USB adapters (far past the eight of the console run's table),
// CDC-ACM adapters, the board's ports with and without a UART behind them, and an adapter
// of another driver that only /dev/serial/by-id names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "FleetDevices.h"
#include "TempDir.h"

namespace {

class FakeTree {
public:
    FakeTree() {
        dir("dev/serial/by-id");
        dir("sys/class/tty");
    }
    std::string path(const std::string& relative) const { return root_.file(relative); }
    void dir(const std::string& relative) const {
        for (size_t at = 0; at != std::string::npos;) {
            const size_t slash = relative.find('/', at);
            mkdir(path(relative.substr(0, slash)).c_str(), 0755);
            at = slash == std::string::npos ? slash : slash + 1;
        }
    }
    void file(const std::string& relative, const std::string& text = "") const {
        std::ofstream(path(relative)) << text;
    }
    void device(const std::string& name) const { file("dev/" + name); }
    // A board's port: sysfs says which UART is behind it (0: none, the kernel's placeholder).
    void boardPort(const std::string& name, int uartType) const {
        device(name);
        dir("sys/class/tty/" + name);
        file("sys/class/tty/" + name + "/type", std::to_string(uartType) + "\n");
    }
    void byId(const std::string& name, const std::string& device) const {
        ASSERT_EQ(symlink(("../../" + device).c_str(), path("dev/serial/by-id/" + name).c_str()), 0);
    }
    std::vector<fleet::SerialDeviceEntry> list() const { return fleet::serialDevices(path("dev"), path("sys")); }

private:
    TempDir root_{"kestrane-devices"};
};

}  // namespace

TEST(FleetDevices, EveryAdapterOfARackIsFoundInTheTablesOrderEachByItsStableName) {
    FakeTree tree;
    for (int n = 19; n >= 0; --n) tree.device("ttyUSB" + std::to_string(n));
    tree.device("ttyACM1");
    tree.device("ttyACM0");
    tree.boardPort("ttyS0", 4);  // a 16550A
    tree.boardPort("ttyS1", 0);  // no UART
    tree.boardPort("ttyS10", 0);
    tree.boardPort("ttyS2", 4);
    tree.device("ttyXRUSB0");       // another driver's name: only its by-id link tells it
    tree.device("tty0");            // a console, no serial port
    tree.device("ttyUSBfoo");       // not a device name of the kind
    tree.byId("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB12");
    tree.byId("usb-Exar_XR21V1410_0001-if00", "ttyXRUSB0");
    tree.byId("usb-Arduino_Uno_8573-if00", "ttyACM1");

    std::vector<std::string> expected;
    for (int n = 0; n < 20; ++n) expected.push_back("ttyUSB" + std::to_string(n));
    expected.insert(expected.end(), {"ttyACM0", "ttyACM1", "ttyS0", "ttyS2", "ttyXRUSB0"});
    const std::vector<fleet::SerialDeviceEntry> found = tree.list();
    std::vector<std::string> names;
    for (const fleet::SerialDeviceEntry& entry : found) names.push_back(entry.path.substr(entry.path.rfind('/') + 1));
    EXPECT_EQ(names, expected);
    for (const fleet::SerialDeviceEntry& entry : found) {
        SCOPED_TRACE(entry.path);
        EXPECT_EQ(entry.path, tree.path("dev/" + entry.path.substr(entry.path.rfind('/') + 1)));
        const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
        if (name == "ttyUSB12") {
            EXPECT_EQ(entry.byId, "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        } else if (name == "ttyXRUSB0") {
            EXPECT_EQ(entry.byId, "usb-Exar_XR21V1410_0001-if00");
        } else if (name == "ttyACM1") {
            EXPECT_EQ(entry.byId, "usb-Arduino_Uno_8573-if00");
        } else {
            EXPECT_EQ(entry.byId, "");
        }
    }
}

TEST(FleetDevices, ASystemWithoutSerialDevicesHasNone) {
    FakeTree tree;
    tree.device("tty0");
    tree.boardPort("ttyS0", 0);
    EXPECT_TRUE(tree.list().empty());
    EXPECT_TRUE(fleet::serialDevices(tree.path("nothing"), tree.path("nothing")).empty());
}
