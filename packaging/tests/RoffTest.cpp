// The man page writer's rules: what it marks up, what it escapes, and which templates it
// refuses, so that a page never loses its options or prints a roff request as text.
#include <gtest/gtest.h>

#include <string>

#include "packaging/man/Roff.h"

namespace {

struct MarkUpCase {
    const char* text;
    const char* valueName;
    const char* roff;
};

TEST(RoffTest, MarkUpBoldsOptionsItalicisesTheValueAndEscapes) {
    const MarkUpCase cases[] = {
        {"Scan only DEVICE.", "DEVICE", "Scan only \\fIDEVICE\\fR."},
        {"(repeatable; --port devices are added)", "DEVICE",
         "(repeatable; \\fB\\-\\-port\\fR devices are added)"},
        {"unless --com1 .. --com4 name others,", "DEVICE",
         "unless \\fB\\-\\-com1\\fR .. \\fB\\-\\-com4\\fR name others,"},
        {"--only-port.", "", "\\fB\\-\\-only\\-port\\fR."},
        // Only the whole word is the value name; other hyphens and dashes stay as they are.
        {"DEVICES and DEVICE_2 and pseudo-terminal -- not", "DEVICE",
         "DEVICES and DEVICE_2 and pseudo-terminal -- not"},
        {"a C:\\dir path", "", "a C:\\edir path"},
        // Spaces and line breaks collapse to one space: the paragraph is one line.
        {"  two\n  lines  ", "", "two lines"},
        // A leading . or ' would be read as a request.
        {".hex files", "", "\\&.hex files"},
        {"'quoted'", "", "\\&'quoted'"},
        {"", "FILE", ""},
    };
    for (const MarkUpCase& c : cases) {
        EXPECT_EQ(manpage::MarkUp(c.text, c.valueName), c.roff) << c.text;
    }
}

TEST(RoffTest, OptionItemTagsTheOptionWithItsValue) {
    EXPECT_EQ(manpage::OptionItem("only-port", "DEVICE", "Scan only DEVICE."),
              ".TP\n.BI \\-\\-only\\-port \" DEVICE\"\nScan only \\fIDEVICE\\fR.\n");
    EXPECT_EQ(manpage::OptionItem("lock", nullptr, "Lock it."), ".TP\n.B \\-\\-lock\nLock it.\n");
    EXPECT_EQ(manpage::OptionItem("lock", "", "Lock it."), ".TP\n.B \\-\\-lock\nLock it.\n");
}

struct TemplateCase {
    const char* page;
    const char* filled;  // nullptr: refused
};

TEST(RoffTest, FillTemplatePutsOptionsAndVersionInPlaceOrRefuses) {
    const std::string options = ".TP\n.B \\-\\-x\nX.\n";
    const TemplateCase cases[] = {
        {".TH A 1 \"\" \"vexo @VERSION@\"\n.SH OPTIONS\n@OPTIONS@\n.TP\nmore\n",
         ".TH A 1 \"\" \"vexo 9.8.7\"\n.SH OPTIONS\n.TP\n.B \\-\\-x\nX.\n.TP\nmore\n"},
        {"@VERSION@ and @VERSION@\n@OPTIONS@", "9.8.7 and 9.8.7\n.TP\n.B \\-\\-x\nX.\n"},
        {".SH OPTIONS\n.SH EXIT STATUS\n", nullptr},   // no options line
        {"@OPTIONS@\n@OPTIONS@\n", nullptr},           // twice
        {"text @OPTIONS@\n", nullptr},                 // not a line of its own
        {"@OPTIONS@\n.TH A 1 \"@DATE@\"\n", nullptr},  // a placeholder nobody fills
    };
    for (const TemplateCase& c : cases) {
        std::string page = c.page;
        std::string error;
        const bool filled = manpage::FillTemplate(page, options, "9.8.7", error);
        if (c.filled) {
            EXPECT_TRUE(filled) << c.page << ": " << error;
            EXPECT_EQ(page, c.filled);
        } else {
            EXPECT_FALSE(filled) << c.page;
            EXPECT_FALSE(error.empty()) << c.page;
            EXPECT_EQ(page, c.page) << "a refused template must be left as it was";
        }
    }
}

}  // namespace
