/*
 * POSIX port listing tests. Against the live system, only the sorted order and the appended caller
 * names can be checked. ComPortsForUploader is checked against that same live list. ListTtyPorts
 * is checked against a made-up sysfs built in a temporary folder for each test and removed
 * afterwards.
 */
#include "serial/PortList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "serial/posix/Posix.h"

namespace serial {
namespace {

namespace fs = std::filesystem;

// The system's list differs between machines; what holds everywhere is its order, and that
// the caller's devices (never listed by the system: pseudo-terminals) come after it.
TEST(ListPorts, SystemPortsSortedThenTheCallersDevices) {
    const auto system = ListPorts();
    EXPECT_TRUE(std::is_sorted(system.begin(), system.end()));

    // The repeated /dev/pts/97 is added once, so the list grows by exactly two.
    const auto all = ListPorts({"/dev/pts/97", "/dev/pts/98", "/dev/pts/97"});
    ASSERT_EQ(all.size(), system.size() + 2);
    EXPECT_TRUE(std::equal(system.begin(), system.end(), all.begin()));
    EXPECT_EQ(all[system.size()], "/dev/pts/97");
    EXPECT_EQ(all[system.size() + 1], "/dev/pts/98");
}

// An override on slot 1 (COM2) takes that slot. The system ports then shift: the first stays in
// slot 0 and the next two move to slots 2 and 3.
TEST(ComPortsForUploader, OverridesTakeTheirSlotAndTheSystemListFillsTheRest) {
    const auto plain = ComPortsForUploader({});
    ComOverrides overrides;
    overrides[1] = "/dev/pts/97";
    const auto slots = ComPortsForUploader(overrides);
    EXPECT_EQ(slots[1], "/dev/pts/97");
    const auto system = ListPorts();
    for (size_t i = 0; i < 4; ++i) {
        // Without overrides the slots are the first four system ports, and empty past the end of
        // the list.
        EXPECT_EQ(plain[i], i < system.size() ? system[i] : "") << i;
    }
    EXPECT_EQ(slots[0], plain[0]);
    EXPECT_EQ(slots[2], plain[1]);
    EXPECT_EQ(slots[3], plain[2]);
}

// A made-up sysfs: what the kernel shows for a USB adapter (ttyUSB below its interface), a
// CDC modem (ttyACM as the interface's child), a UART with a chip, a serial-core name with no
// chip, and a virtual console with no driver.
class SysfsTree : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent test processes from sharing one tree. The driver folders
        // are made first because Tty links to them.
        root_ = fs::temp_directory_path() / ("vexo-sysfs-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "class/tty");
        fs::create_directories(root_ / "bus/usb-serial/drivers/ftdi_sio");
        fs::create_directories(root_ / "bus/usb/drivers/cdc_acm");
        fs::create_directories(root_ / "bus/platform/drivers/serial8250");

        // The adapter's IDs, serial and product name sit in the USB device folder, two levels
        // above the ttyUSB0 folder inside the interface 1-2:1.0.
        const fs::path ftdi = root_ / "devices/pci0000:00/usb1/1-2";
        Write(ftdi / "idVendor", "0403\n");
        Write(ftdi / "idProduct", "6001\n");
        Write(ftdi / "serial", "A10K3QZ1\n");
        Write(ftdi / "product", "FT232R USB UART\n");
        Write(ftdi / "1-2:1.0/bInterfaceNumber", "00\n");
        Tty("ttyUSB0", ftdi / "1-2:1.0/ttyUSB0", "bus/usb-serial/drivers/ftdi_sio");

        // The CDC device has no serial file; its description comes from the interface's
        // "interface" text, and the tty's device link points at the interface folder itself.
        const fs::path acm = root_ / "devices/pci0000:00/usb1/1-3";
        Write(acm / "idVendor", "2341\n");
        Write(acm / "idProduct", "0043\n");
        Write(acm / "1-3:1.0/bInterfaceNumber", "00\n");
        Write(acm / "1-3:1.0/interface", "CDC Abstract Control Model\n");
        Tty("ttyACM0", acm / "1-3:1.0", "bus/usb/drivers/cdc_acm");

        // ttyS0 and ttyS1 both link to serial8250 but differ in device path and in their type
        // file, 4 against 0; only ttyS0 is expected in the list. tty1 gets a folder with no device
        // link at all.
        Tty("ttyS0", root_ / "devices/pnp0/00:01", "bus/platform/drivers/serial8250");
        Write(root_ / "class/tty/ttyS0/type", "4\n");
        Tty("ttyS1", root_ / "devices/platform/serial8250/serial8250:0.1",
            "bus/platform/drivers/serial8250");
        Write(root_ / "class/tty/ttyS1/type", "0\n");
        fs::create_directories(root_ / "class/tty/tty1");
    }
    void TearDown() override { fs::remove_all(root_); }

    static void Write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // class/tty/NAME with device -> the device folder, whose driver -> the driver folder.
    void Tty(const std::string& name, const fs::path& device, const std::string& driver) {
        fs::create_directories(device);
        fs::create_directories(root_ / "class/tty" / name);
        // Like sysfs, class/tty/NAME/device is a link to the device folder, and that folder's
        // driver entry links to the driver.
        fs::create_directory_symlink(device, root_ / "class/tty" / name / "device");
        fs::create_directory_symlink(root_ / driver, device / "driver");
    }

    fs::path root_;
};

// Three of the five tty entries are listed, in text order; tty1 and ttyS1 are left out. A port
// with no USB parent gets empty optionals for its IDs rather than zero.
TEST_F(SysfsTree, ListsTheTtysWithADriverAndTheirUsbDetails) {
    const auto ports = posix::ListTtyPorts((root_ / "class/tty").string(), "/dev");
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].name, "/dev/ttyACM0");
    EXPECT_EQ(ports[0].description, "CDC Abstract Control Model");
    EXPECT_EQ(ports[0].vendorId, 0x2341);
    EXPECT_EQ(ports[0].productId, 0x0043);
    EXPECT_EQ(ports[0].serialNumber, "");

    EXPECT_EQ(ports[1].name, "/dev/ttyS0");
    EXPECT_EQ(ports[1].description, "");
    EXPECT_FALSE(ports[1].vendorId);
    EXPECT_FALSE(ports[1].productId);

    EXPECT_EQ(ports[2].name, "/dev/ttyUSB0");
    EXPECT_EQ(ports[2].description, "FT232R USB UART");
    EXPECT_EQ(ports[2].vendorId, 0x0403);
    EXPECT_EQ(ports[2].productId, 0x6001);
    EXPECT_EQ(ports[2].serialNumber, "A10K3QZ1");
}

TEST_F(SysfsTree, AMissingTreeIsAnEmptyList) {
    // A class folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(posix::ListTtyPorts((root_ / "nothing").string(), "/dev").empty());
}

}  // namespace
}  // namespace serial
