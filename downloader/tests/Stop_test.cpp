// A stop request (window closed, SIGTERM) cuts every wait of the engine short: polls and
// workflows end at once with serial::Interrupted, cleaned up, and it is never taken for a port
// that failed.
#include <gtest/gtest.h>

#include "downloader/tests/EngineFixture.h"

using namespace downloader;
using namespace dltest;
using boardsim::Chip;
using boardsim::Fault;
using boardsim::FaultKind;

namespace {

class StopTest : public EngineTest {
protected:
    TempDir dir;

    // Requests the stop when the engine shows a status beginning with `text`.
    void StopAtStatus(const std::string& text) {
        view.onStatus = [this, text](const std::string& status) {
            if (status.rfind(text, 0) == 0) stop.Request();
        };
    }
};

TEST_F(StopTest, ThePWaitOfDetectionEndsAtOnce) {
    Fault fault;
    fault.kind = FaultKind::NoAnswer;
    fault.command = 'p';
    AddBoard("COM1", Chip::AT89C51, {fault});
    StopAtStatus("Identify target chip");
    const uint64_t start = clock.NowMs();
    EXPECT_THROW(operations.Timer1Timer(0), serial::Interrupted);
    // The CR's answer took a few ms; the 30 s wait for "p" did not start.
    EXPECT_LT(clock.NowMs() - start, 100u);
    EXPECT_FALSE(operations.Busy());
    EXPECT_TRUE(view.errors.empty());
}

TEST_F(StopTest, TheScanStopsInsteadOfTryingTheNextPort) {
    AddBoard("COM1", Chip::AT89C51, {Fault{FaultKind::Silence}});
    AddBoard("COM2", Chip::AT89C51);
    StopAtStatus("Try to connect by : COM1");
    EXPECT_THROW(engine.Timer1Timer(), serial::Interrupted);
    EXPECT_EQ(port.OpenedName(), "COM1");
    EXPECT_EQ(port.OpenCount(), 1);
    EXPECT_EQ(engine.TargetChip(), 0);
}

struct StopRow {
    const char* status;  // the stop comes when this status shows
    bool send;
};

class WorkflowStopTest : public StopTest, public ::testing::WithParamInterface<StopRow> {};

TEST_P(WorkflowStopTest, BreaksOffCleanedUp) {
    Connect(Chip::AT89C52);
    ASSERT_EQ(engine.TargetChip(), 3);
    StopAtStatus(GetParam().status);
    const std::string in = dir.Write("in.hex", HexText(Pattern(200)));
    const std::string out = dir.File("out.hex");
    const uint64_t start = clock.NowMs();
    if (GetParam().send)
        EXPECT_THROW(operations.ProgramChip(in, WorkflowOptions{}), serial::Interrupted);
    else
        EXPECT_THROW(operations.ReadChipToFile(out, WorkflowOptions{}), serial::Interrupted);
    EXPECT_EQ(view.status.rfind(GetParam().status, 0), 0u) << view.status;
    EXPECT_LT(clock.NowMs() - start, 1000u);  // no time-out nor erase retry ran out
    EXPECT_FALSE(operations.Busy());
    EXPECT_EQ(view.cursorDepth, 0);
    EXPECT_TRUE(view.errors.empty());
    EXPECT_FALSE(std::filesystem::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Steps, WorkflowStopTest,
                         ::testing::Values(StopRow{"Erasing...[1/10]", true},
                                           StopRow{"Writing...", true}, StopRow{"Verify...", true},
                                           StopRow{"Reading...", false}));

}  // namespace
