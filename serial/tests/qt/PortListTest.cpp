#include "serial/qt/PortList.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace serial {
namespace {

// The system's list differs between machines; what holds everywhere is its order, and that
// the caller's devices (never listed by the system: pseudo-terminals) come after it.
TEST(ListPorts, SystemPortsSortedThenTheCallersDevices) {
    const auto system = ListPorts();
    EXPECT_TRUE(std::is_sorted(system.begin(), system.end()));

    const auto all = ListPorts({"/dev/pts/97", "/dev/pts/98", "/dev/pts/97"});
    ASSERT_EQ(all.size(), system.size() + 2);
    EXPECT_TRUE(std::equal(system.begin(), system.end(), all.begin()));
    EXPECT_EQ(all[system.size()], "/dev/pts/97");
    EXPECT_EQ(all[system.size() + 1], "/dev/pts/98");
}

TEST(ComPortsForUploader, OverridesTakeTheirSlotAndTheSystemListFillsTheRest) {
    const auto plain = ComPortsForUploader({});
    ComOverrides overrides;
    overrides[1] = "/dev/pts/97";
    const auto slots = ComPortsForUploader(overrides);
    EXPECT_EQ(slots[1], "/dev/pts/97");
#ifndef _WIN32
    const auto system = ListPorts();
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(plain[i], i < system.size() ? system[i] : "") << i;
    }
    EXPECT_EQ(slots[0], plain[0]);
    EXPECT_EQ(slots[2], plain[1]);
    EXPECT_EQ(slots[3], plain[2]);
#endif
}

}  // namespace
}  // namespace serial
