/*
 * Checks that PortOpenError builds "Cannot open <device>: <words>" from its reason, keeps the
 * device, reason and system text, and can be caught as a plain PortError. Only OpenFailure::Other
 * takes its words from the system's text.
 */
#include <gtest/gtest.h>

#include "serial/Port.h"

namespace serial {
namespace {

TEST(PortOpenError, EachReasonHasItsWordsAndOtherTakesTheSystemsText) {
    struct Case {
        OpenFailure reason;
        std::string words;
    };
    const Case cases[] = {
        {OpenFailure::PermissionDenied,
         "permission denied: add your user to the 'dialout' group, then log in again"},
        {OpenFailure::InUse, "in use by another program"},
        {OpenFailure::NotFound, "does not exist"},
        {OpenFailure::Other, "Input/output error"},
    };
    for (const auto& c : cases) {
        // The same system text goes to every case, so only the Other row's expected words can come
        // from it.
        const PortOpenError error("/dev/ttyUSB0", c.reason, "Input/output error");
        EXPECT_EQ(std::string(error.what()), "Cannot open /dev/ttyUSB0: " + c.words);
        EXPECT_EQ(error.Device(), "/dev/ttyUSB0");
        EXPECT_EQ(error.Reason(), c.reason);
        EXPECT_EQ(error.SystemText(), "Input/output error");
        EXPECT_EQ(DescribeOpenFailure(c.reason, "Input/output error"), c.words);
        // The other reasons do not depend on the system text, so DescribeOpenFailure is also
        // checked without one.
        if (c.reason != OpenFailure::Other) {
            EXPECT_EQ(DescribeOpenFailure(c.reason), c.words);
        }
    }
}

TEST(PortOpenError, IsAPortErrorForCallersThatDoNotCareWhy) {
    try {
        throw PortOpenError("COM3", OpenFailure::InUse, "Access is denied.");
    } catch (const PortError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open COM3: in use by another program");
    }
}

}  // namespace
}  // namespace serial
