/*
 * Table tests for the two pure naming functions. MergePortNames sorts the system's names as text
 * and appends extras once in the caller's order. It drops empty names and, on POSIX, treats a bare
 * name as its /dev path. AssignComPorts fills four COM slots: overrides take their slot and listed
 * ports fill the others in text order, or each empty slot gets COMn under Fixed naming.
 */
#include "serial/core/PortNames.h"

#include <gtest/gtest.h>

namespace serial {
namespace {

TEST(MergePortNames, SortsSystemPortsAsTextAndAppendsExtrasOnce) {
    struct Case {
        const char* what;
        std::vector<std::string> system;
        std::vector<std::string> extra;
        std::vector<std::string> expected;
    };
    // Text order puts "COM10" before "COM2" because '1' < '2' at the fourth character. In the
    // duplicate case, ttyUSB0 is dropped as already listed and the second /dev/pts/2 as already
    // added.
    const Case cases[] = {
        {"nothing", {}, {}, {}},
        {"text order, not number order", {"COM2", "COM10", "COM1"}, {}, {"COM1", "COM10", "COM2"}},
        {"extras after the system ports, in the caller's order",
         {"/dev/ttyUSB0"},
         {"/dev/pts/7", "/dev/pts/3"},
         {"/dev/ttyUSB0", "/dev/pts/7", "/dev/pts/3"}},
        {"an extra naming a listed port is dropped",
         {"/dev/ttyS0", "/dev/ttyUSB0"},
         {"/dev/ttyUSB0", "/dev/pts/2", "/dev/pts/2"},
         {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/pts/2"}},
        {"empty names are no ports", {"", "COM1"}, {""}, {"COM1"}},
#ifndef _WIN32
        {"a bare name and its device path are one port",
         {"/dev/ttyUSB0"},
         {"ttyUSB0"},
         {"/dev/ttyUSB0"}},
        {"a usb: name is no file under /dev",
         {"/dev/usb:A1"},
         {"usb:A1"},
         {"/dev/usb:A1", "usb:A1"}},
#endif
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MergePortNames(c.system, c.extra), c.expected) << c.what;
    }
}

// Overrides with one slot set.
ComOverrides Override(size_t slot, const std::string& device) {
    // Slot 0 stands for COM1, so Override(2, ...) sets COM3.
    ComOverrides overrides;
    overrides[slot] = device;
    return overrides;
}

TEST(AssignComPorts, OverridesWinAndListedPortsFillTheRest) {
    using Slots = std::array<std::string, 4>;
    struct Case {
        const char* what;
        ComOverrides overrides;
        std::vector<std::string> system;
        ComNaming naming;
        Slots expected;
    };
    // With an override on COM3, ttyS0 and ttyUSB0 keep COM1 and COM2 and ttyUSB1 moves to COM4.
    // With ttyS0 overridden onto COM2, ttyUSB0 takes COM1 and two slots stay empty. Under Fixed
    // naming the system list plays no part: slots 0 to 2 become COM1 to COM3 and slot 3 keeps
    // COM9.
    const Case cases[] = {
        {"no ports", {}, {}, ComNaming::FromList, {"", "", "", ""}},
        {"the first four in text order",
         {},
         {"/dev/ttyUSB1", "/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyACM0"},
         ComNaming::FromList,
         {"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"}},
        {"an override on COM1 moves the listed ports up, none lost",
         Override(0, "/dev/pts/4"),
         {"/dev/ttyS0", "/dev/ttyUSB0"},
         ComNaming::FromList,
         {"/dev/pts/4", "/dev/ttyS0", "/dev/ttyUSB0", ""}},
        {"an override on COM3 leaves COM1 and COM2 where they were",
         Override(2, "/dev/pts/4"),
         {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1"},
         ComNaming::FromList,
         {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/pts/4", "/dev/ttyUSB1"}},
        {"a listed port named by an override appears once",
         Override(1, "/dev/ttyS0"),
         {"/dev/ttyS0", "/dev/ttyUSB0"},
         ComNaming::FromList,
         {"/dev/ttyUSB0", "/dev/ttyS0", "", ""}},
        {"an empty override is no override",
         Override(0, ""),
         {"/dev/ttyS0"},
         ComNaming::FromList,
         {"/dev/ttyS0", "", "", ""}},
        {"fixed names: COMn, overrides in their slot",
         Override(3, "COM9"),
         {},
         ComNaming::Fixed,
         {"COM1", "COM2", "COM3", "COM9"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AssignComPorts(c.overrides, c.system, c.naming), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace serial
