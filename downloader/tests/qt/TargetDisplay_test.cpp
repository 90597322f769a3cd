// The window's layout for each chip, from the chip's table row alone.
#include "downloader/app/TargetDisplay.h"

#include <gtest/gtest.h>

using namespace downloader;

namespace {

TEST(TargetDisplayTest, EachCode) {
    struct Case {
        uint8_t code;
        const char* label;
        int top;
        bool memSize;
        bool enabled;
        std::optional<bool> fastVerify;
        bool clear;
    };
    const Case cases[] = {
        {0, "", 30, false, false, std::nullopt, false},
        {1, "89C51", 30, false, true, true, true},
        {2, "89LV51", 30, false, true, true, true},
        {3, "89C52", 30, false, true, true, true},
        {4, "89LV52", 30, false, true, true, true},
        {5, "89C55", 30, false, true, true, true},
        {6, "89LV55", 30, false, true, true, true},
        {7, "89C2051/4051", 15, true, true, false, true},
        // A code of no row: shown as a chip without a name, with the usual options.
        {9, "", 30, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        const TargetDisplay d = DisplayForTarget(c.code, FindChip(c.code));
        EXPECT_EQ(d.labelText, c.label);
        EXPECT_EQ(d.labelTop, c.top);
        EXPECT_EQ(d.memSizeVisible, c.memSize);
        EXPECT_EQ(d.sendReadEnabled, c.enabled);
        EXPECT_EQ(d.fastVerifyEnabled, c.fastVerify);
        EXPECT_EQ(d.clearStatus, c.clear);
    }
}

}  // namespace
