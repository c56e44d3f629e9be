// The USB identity of a Linux serial device from sysfs and /dev/serial/by-id, on trees
// laid out like the kernel's: an FTDI adapter (ttyUSB, the tty below the interface), a
// CDC-ACM one without a serial number (ttyACM, the tty is the interface's), a port on
// the board, and a pseudo-terminal. Nothing is made up where the system says nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "TempDir.h"
#include "UsbSysfs.h"

namespace {

// Builds a sysfs tree and a /dev/serial/by-id directory under a temporary root, so that the lookup
// can be pointed at them instead of the running system's.
class FakeSystem {
public:
    // The two roots the lookup is given are made up front, so a test that adds nothing to them
    // still has directories to search.
    FakeSystem() {
        dir("sys/class/tty");
        dir("dev/serial/by-id");
    }
    std::string path(const std::string& relative) const { return root_.file(relative); }
    // Creates every prefix of the path in turn: for "a/b" it makes "a", then "a/b". mkdir's result
    // is not checked, so a directory that already exists, as "dev" does on a second device(), is
    // simply passed over.
    void dir(const std::string& relative) const {
        std::string built;
        for (size_t at = 0; at != std::string::npos;) {
            const size_t slash = relative.find('/', at);
            built = relative.substr(0, slash);
            mkdir(path(built).c_str(), 0755);
            // After the last component find returns npos, which ends the loop.
            at = slash == std::string::npos ? slash : slash + 1;
        }
    }
    // Every file ends in a newline, so an attribute is read as sysfs shows it, and an empty text
    // gives a file holding only the newline.
    void file(const std::string& relative, const std::string& text) const {
        std::ofstream(path(relative)) << text << "\n";
    }
    void link(const std::string& target, const std::string& relative) const {
        // ASSERT_EQ here returns only from this helper; the calling test goes on after a failed
        // symlink.
        ASSERT_EQ(symlink(target.c_str(), path(relative).c_str()), 0) << relative;
    }
    // A device file, and the sysfs entry of its tty pointing at hardware (under sys/devices).
    std::string device(const std::string& name, const std::string& hardware) const {
        // The device file is an ordinary empty file, not a device node; the lookup finds its tty
        // by the name under sys/class/tty.
        dir("dev");
        file("dev/" + name, "");
        dir("sys/devices/" + hardware);
        dir("sys/class/tty/" + name);
        // The tty's device link is absolute and points at the hardware directory, as the kernel's
        // link leads into sys/devices.
        link(path("sys/devices/" + hardware), "sys/class/tty/" + name + "/device");
        return path("dev/" + name);
    }
    bool identify(const std::string& device, fleet::UsbIdentity& usb, std::string& note) const {
        // The fake sys and by-id roots stand in for the system's.
        return fleet::usbIdentityOf(device, path("sys"), path("dev/serial/by-id"), usb, note);
    }

private:
    TempDir root_{"kestrane-sysfs"};
};

}  // namespace

// The tty lies below the interface 1-2:1.0, and the descriptor files sit at the USB device 1-2
// above it, so the lookup must climb past the interface to reach them. The by-id link names the
// device file, and only the link's name is expected back.
TEST(UsbSysfs, AnFtdiAdapterIsKnownByItsDescriptorsAndItsByIdName) {
    FakeSystem system;
    const std::string usbDevice = "pci0000:00/0000:00:14.0/usb1/1-2";
    const std::string device = system.device("ttyUSB0", usbDevice + "/1-2:1.0/ttyUSB0");
    system.file("sys/devices/" + usbDevice + "/idVendor", "0403");
    system.file("sys/devices/" + usbDevice + "/idProduct", "6001");
    system.file("sys/devices/" + usbDevice + "/serial", "A50285BI");
    system.file("sys/devices/" + usbDevice + "/product", "FT232R USB UART");
    system.file("sys/devices/" + usbDevice + "/manufacturer", "FTDI");
    system.link(device, "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    fleet::UsbIdentity usb;
    std::string note;
    ASSERT_TRUE(system.identify(device, usb, note)) << note;
    EXPECT_EQ(usb.vendorId, "0403");
    EXPECT_EQ(usb.productId, "6001");
    EXPECT_EQ(usb.serial, "A50285BI");
    EXPECT_EQ(usb.product, "FT232R USB UART");
    EXPECT_EQ(usb.manufacturer, "FTDI");
    EXPECT_EQ(usb.byId, "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
}

TEST(UsbSysfs, AnAdapterWithoutASerialNumberHasNoneAndNoByIdName) {
    FakeSystem system;
    const std::string usbDevice = "pci0000:00/0000:00:14.0/usb1/1-3";
    // Here the tty's device is the interface 1-3:1.0 itself, one level below the USB device that
    // holds the descriptors.
    const std::string device = system.device("ttyACM0", usbDevice + "/1-3:1.0");
    system.file("sys/devices/" + usbDevice + "/idVendor", "2e8a");
    system.file("sys/devices/" + usbDevice + "/idProduct", "000a");
    fleet::UsbIdentity usb;
    std::string note;
    ASSERT_TRUE(system.identify(device, usb, note)) << note;
    EXPECT_EQ(usb.vendorId, "2e8a");
    // No serial, product or by-id entry is written, so each of these is expected empty, not filled
    // in.
    EXPECT_EQ(usb.serial, "");
    EXPECT_EQ(usb.product, "");
    EXPECT_EQ(usb.byId, "");
}

TEST(UsbSysfs, WhereNoUsbDeviceStandsBehindTheTtyTheNoteSaysWhy) {
    FakeSystem system;
    // The board port's hardware directory holds no USB descriptor files.
    const std::string board = system.device("ttyS0", "pnp0/00:00/00:00:0/00:00:0.0");
    // ttyX has its sysfs directory but no device link.
    system.dir("sys/class/tty/ttyX");
    system.file("dev/ttyX", "");
    const struct {
        std::string device;
        const char* note;
    } cases[] = {
        {board, "not a USB device"},
        {system.path("dev/ttyX"), "the system names no hardware device behind it"},
        {"/dev/pts/4", "a pseudo-terminal, no USB device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        fleet::UsbIdentity usb;
        std::string note;
        EXPECT_FALSE(system.identify(c.device, usb, note));
        EXPECT_EQ(note, c.note);
        // A failed lookup leaves the identity empty.
        EXPECT_EQ(usb.vendorId, "");
    }
}
