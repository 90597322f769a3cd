// The window's table of texts, driven by the programmer's typed results and steps.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "downloader/app/WindowTexts.h"

using namespace downloader;
using programmer::ChipState;
using programmer::Outcome;
using programmer::Step;
using texts::Paint;
using texts::Workflow;

namespace {

// Each row builds a result from a step and an outcome and checks the status text Failed picks for
// it. A nullopt row means the window shows no status text for that result. The chip state and the
// "why" text are the same in every row, so the table varies only workflow, step and outcome.
TEST(WindowTextsTest, AFailedResultLeavesItsStepsText) {
    struct Case {
        Workflow workflow;
        Step step;
        Outcome outcome;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {Workflow::Send, Step::Erase, Outcome::Failed, "Erase Failed!"},
        {Workflow::Send, Step::Erase, Outcome::NotBlank, "Erase Failed!"},
        {Workflow::Send, Step::Counter, Outcome::Failed, "Set Counter Failed!"},
        {Workflow::Send, Step::Write, Outcome::Failed, "Write Failed!"},
        {Workflow::Send, Step::Checksum, Outcome::Failed, "Fast Verify Failed!"},
        {Workflow::Send, Step::Checksum, Outcome::Mismatch, "Fast Verify Failed!"},
        {Workflow::Send, Step::Verify, Outcome::Mismatch, "Verify Failed!"},
        {Workflow::Send, Step::Verify, Outcome::ReadBackFailed, "Verify Failed!"},
        {Workflow::Send, Step::Lock, Outcome::Failed, "Lock Failed!"},
        {Workflow::Send, Step::Lock, Outcome::NotLocked, "Lock Failed!"},
        {Workflow::Send, Step::Lock, Outcome::ReadBackFailed, "Lock Failed!"},
        // Read's count has no exclamation mark, unlike Send's.
        {Workflow::Read, Step::Counter, Outcome::Failed, "Set Counter Failed"},
        {Workflow::Read, Step::Read, Outcome::ReadBackFailed, "Read Failed!"},
        // A port that failed is an error box, not a status text; success leaves none either.
        {Workflow::Send, Step::Write, Outcome::PortFailed, std::nullopt},
        {Workflow::Read, Step::Read, Outcome::PortFailed, std::nullopt},
        {Workflow::Send, Step::Lock, Outcome::Done, std::nullopt},
        {Workflow::Read, Step::Read, Outcome::Done, std::nullopt},
    };
    for (const Case& c : cases) {
        // Several rows share a step, so the trace also gives the outcome's enum value to tell them
        // apart.
        SCOPED_TRACE(std::string(programmer::StepName(c.step)) + " " +
                     std::to_string(static_cast<int>(c.outcome)));
        const programmer::Result result =
            programmer::MakeResult(c.step, c.outcome, ChipState::PartlyWritten, "why");
        EXPECT_EQ(texts::Failed(c.workflow, result), c.text);
    }
}

// StepBegins gets 1234 as the byte count, and only the Write row's text shows it. A row whose text
// is nullopt expects nothing to be shown, as for Read's counter and the Detect step.
TEST(WindowTextsTest, EachStepAsItBegins) {
    struct Case {
        Workflow workflow;
        Step step;
        std::optional<std::string> text;
        Paint paint;
    };
    const Case cases[] = {
        {Workflow::Send, Step::Erase, "Erasing...", Paint::None},
        {Workflow::Send, Step::Counter, "Initial for Writing", Paint::None},
        {Workflow::Send, Step::Write, "Writing... [1234 Bytes]", Paint::Status},
        {Workflow::Send, Step::Checksum, "Fast Verify...", Paint::Window},
        {Workflow::Send, Step::Verify, "Verify...", Paint::Window},
        {Workflow::Send, Step::Lock, "Verify Locked code", Paint::None},
        {Workflow::Read, Step::Counter, std::nullopt, Paint::None},
        {Workflow::Read, Step::Read, "Reading...", Paint::Window},
        {Workflow::Send, Step::Detect, std::nullopt, Paint::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(programmer::StepName(c.step));
        const std::optional<texts::Shown> shown = texts::StepBegins(c.workflow, c.step, 1234);
        ASSERT_EQ(shown.has_value(), c.text.has_value());
        // With nothing shown there is no text or paint to compare, so the paint column of those
        // rows goes unchecked.
        if (!shown) continue;
        EXPECT_EQ(shown->text, *c.text);
        EXPECT_EQ(shown->paint, c.paint);
    }
}

// Only a Verify mismatch that carries a VerifyDetail yields a tooltip. It gives the count of
// differing bytes, the first address as four hex digits, and then the file and chip bytes as two
// uppercase hex digits each.
TEST(WindowTextsTest, TheTooltipNamesTheFirstDifferenceOfACompleteReadBackOnly) {
    programmer::Result mismatch =
        programmer::MakeResult(Step::Verify, Outcome::Mismatch, ChipState::Written, "x");
    // As the expected text reads it: 3 bytes differ, the first at address 5, holding 0x83 in the
    // file and 0xC3 on the chip.
    mismatch.detail = programmer::VerifyDetail{3, 5, 0x83, 0xC3};
    EXPECT_EQ(texts::Hint(mismatch), "verify: 3 bytes differ; first at 0x0005: file 83, chip C3");
    // The board's checksum and a broken read-back have no difference to show.
    EXPECT_EQ(texts::Hint(programmer::MakeResult(Step::Checksum, Outcome::Mismatch,
                                                 ChipState::Written, "x")),
              "");
    EXPECT_EQ(texts::Hint(programmer::MakeResult(Step::Verify, Outcome::ReadBackFailed,
                                                 ChipState::Written, "x")),
              "");
}

// An erase attempt is shown as attempt/limit. A scan that found a port clears the status to an
// empty string, and one that found none says so.
TEST(WindowTextsTest, EventsAndTheScan) {
    EXPECT_EQ(texts::EraseAttempt(3, 10), "Erasing...[3/10]");
    EXPECT_EQ(texts::TryingPort("/dev/ttyUSB0"), "Try to connect by : /dev/ttyUSB0");
    EXPECT_EQ(texts::ScanEnded(true), "");
    EXPECT_EQ(texts::ScanEnded(false), "Available port not found!");
}

}  // namespace
