/*
 * Tests name lookup against a fixed bench: one UART with no USB IDs and four adapters that share
 * vendor and product IDs. One adapter has no serial number and two share B77. ResolvePortName
 * turns "usb:SERIAL" into the one adapter with that exact serial and passes any other name
 * through. ListPorts, ComPortsForUploader and PortDescription work from the same bench.
 */
#include "serial/core/PortLookup.h"

#include <gtest/gtest.h>

namespace serial {
namespace {

// Every adapter gets the same vendor and product IDs, so only the name, serial number and
// description tell them apart.
PortInfo Usb(const std::string& name, const std::string& serialNumber,
             const std::string& description = "FT232R USB UART") {
    return PortInfo{name, description, 0x0403, 0x6001, serialNumber};
}

const std::vector<PortInfo> Bench = {
    {"/dev/ttyS0", "", std::nullopt, std::nullopt, ""},
    Usb("/dev/ttyUSB0", "A10K3QZ1"),
    Usb("/dev/ttyUSB1", "", "USB2.0-Serial"),  // a CH340 without a serial number
    Usb("/dev/ttyUSB2", "B77"),
    Usb("/dev/ttyUSB3", "B77"),  // a clone sharing its serial number
};

TEST(ResolvePortName, UsbNamesPickTheAdapterWithThatSerialNumber) {
    struct Case {
        std::string name;
        std::string device;  // "" when the name must fail
        OpenFailure reason;
        std::string message;
    };
    // Serial matching is case-sensitive: lowercase finds nothing. "usb:" with nothing after it is
    // NotFound, even though the UART and one adapter have empty serials. A serial shared by two
    // adapters fails as Other and lists both devices.
    const Case cases[] = {
        {"usb:A10K3QZ1", "/dev/ttyUSB0", OpenFailure::None, ""},
        {"/dev/ttyUSB1", "/dev/ttyUSB1", OpenFailure::None, ""},  // other names pass as given
        {"ttyUSB9", "ttyUSB9", OpenFailure::None, ""},
        {"usb:a10k3qz1", "", OpenFailure::NotFound,
         "Cannot open usb:a10k3qz1: no adapter with serial number a10k3qz1"},
        {"usb:", "", OpenFailure::NotFound, "Cannot open usb:: no adapter with serial number "},
        {"usb:B77", "", OpenFailure::Other,
         "Cannot open usb:B77: more than one adapter has serial number B77: /dev/ttyUSB2, "
         "/dev/ttyUSB3"},
    };
    for (const auto& c : cases) {
        if (!c.device.empty()) {
            EXPECT_EQ(ResolvePortName(c.name, Bench), c.device) << c.name;
            continue;
        }
        // On failure the error names the device as it was asked for, not a device path. Its what()
        // is the prefix plus Explanation().
        try {
            ResolvePortName(c.name, Bench);
            ADD_FAILURE() << c.name << " resolved";
        } catch (const PortOpenError& e) {
            EXPECT_EQ(e.Reason(), c.reason) << c.name;
            EXPECT_EQ(e.Device(), c.name);
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ("Cannot open " + c.name + ": " + e.Explanation(), c.message);
        }
    }
}

TEST(ListPorts, AUsbNameStandsForItsAdapterOnceAndStaysWhenAbsent) {
    // usb:A10K3QZ1 is dropped because its adapter, ttyUSB0, is already listed. usb:GONE matches no
    // adapter and stays. Extras follow the bench in the caller's order.
    const auto names = ListPorts(Bench, {"usb:A10K3QZ1", "usb:GONE", "/dev/pts/4"});
    const std::vector<std::string> expected = {"/dev/ttyS0",   "/dev/ttyUSB0", "/dev/ttyUSB1",
                                               "/dev/ttyUSB2", "/dev/ttyUSB3", "usb:GONE",
                                               "/dev/pts/4"};
    EXPECT_EQ(names, expected);
}

#ifndef _WIN32
// Slot index 2 is COM3. ttyUSB0 is skipped because the override already stands for it, the rest
// move up, and ttyUSB3 falls outside the four slots.
TEST(ComPortsForUploader, AUsbOverrideKeepsItsAdapterOutOfTheOtherSlots) {
    ComOverrides overrides;
    overrides[2] = "usb:A10K3QZ1";
    const std::array<std::string, 4> expected = {"/dev/ttyS0", "/dev/ttyUSB1", "usb:A10K3QZ1",
                                                 "/dev/ttyUSB2"};
    EXPECT_EQ(ComPortsForUploader(overrides, Bench), expected);
}
#endif

// A description is found by full path, by bare name where bare names live under /dev, or by usb:
// name. It is empty when the port has none, is not on the bench, or its serial matches two
// adapters.
TEST(PortDescription, FoundByAnyNameThatOpensThePort) {
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/ttyUSB0", "FT232R USB UART"},
#ifndef _WIN32
        {"ttyUSB1", "USB2.0-Serial"},  // a bare name is under /dev
#endif
        {"usb:A10K3QZ1", "FT232R USB UART"},
        {"/dev/ttyS0", ""},
        {"/dev/pts/3", ""},
        {"usb:B77", ""},  // two adapters: neither
    };
    for (const auto& [name, description] : cases) {
        EXPECT_EQ(PortDescription(name, Bench), description) << name;
    }
}

}  // namespace
}  // namespace serial
