/*
 * Tests for ProgressPrinter in its three modes, and for its Duration text. Lines mode prints one
 * "name: text" line when a board's step text changes. Quiet mode prints errors only. Live mode
 * keeps one line per board and redraws it in place with the cursor, throttled in time. Every test
 * writes into a string stream and checks the exact text, or the line count, that came out.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/core/Progress.h"

namespace vexoprog {
namespace {

using std::chrono::milliseconds;

TEST(Progress, LinesModePrintsOneLinePerStepAndNoProgress) {
    std::ostringstream out;
    ProgressPrinter p(out, ProgressPrinter::Mode::Lines);
    const size_t a = p.AddBoard("A");
    const size_t b = p.AddBoard("B");
    p.Text(a, "erasing", milliseconds(0));
    // A repeated text for the same board prints nothing. The hundred Position calls below print
    // nothing in Lines mode either.
    p.Text(a, "erasing", milliseconds(5));
    p.Text(b, "writing", milliseconds(7));
    for (int i = 1; i <= 100; ++i)
        p.Position(b, static_cast<uint64_t>(i), 100, milliseconds(10 + i));
    p.Text(a, "done", milliseconds(200));
    p.Error(b, "verify failed");
    // Only one "A: erase failed" line is expected, so an error with the same words as the board's
    // last step text is not printed a second time.
    p.Text(a, "erase failed", milliseconds(300));
    p.Error(a, "erase failed");
    EXPECT_EQ(out.str(), "A: erasing\nB: writing\nA: done\nB: verify failed\nA: erase failed\n");
}

TEST(Progress, QuietModePrintsErrorsOnly) {
    std::ostringstream out;
    ProgressPrinter p(out, ProgressPrinter::Mode::Quiet);
    const size_t a = p.AddBoard("A");
    p.Text(a, "erasing", milliseconds(0));
    p.Position(a, 5, 10, milliseconds(1));
    p.Error(a, "erase failed");
    EXPECT_EQ(out.str(), "A: erase failed\n");
}

TEST(Progress, LiveLineShowsStepPercentBytesElapsedAndTimeLeft) {
    std::ostringstream out;
    ProgressPrinter p(out, ProgressPrinter::Mode::Live);
    const size_t a = p.AddBoard("/dev/ttyUSB0");
    // Elapsed time runs from this step's start at 1000 ms.
    p.Text(a, "writing", milliseconds(1000));
    p.Position(a, 1024, 4096, milliseconds(1000));
    p.Position(a, 2048, 4096, milliseconds(7000));
    // Worked numbers: 2048 of 4096 bytes is 50%. From 1000 ms to 7000 ms is 0:06. The remaining
    // 2048 bytes at the same rate take another 0:06.
    EXPECT_EQ(p.LiveLine(a, milliseconds(7000)),
              "/dev/ttyUSB0  writing   50%  2048/4096 bytes  0:06  left 0:06");
    // Redrawn in place: the cursor goes back up over the board's line.
    EXPECT_NE(out.str().find("\x1b[1A"), std::string::npos);
    // 3723000 ms is 1 h 2 min 3 s. Hours appear only when non-zero, with minutes padded to two
    // digits.
    EXPECT_EQ(ProgressPrinter::Duration(milliseconds(3723000)), "1:02:03");

    // An error stays above the block and ends the board's line.
    p.Error(a, "write failed");
    EXPECT_NE(out.str().find("/dev/ttyUSB0: write failed\n"), std::string::npos);
    // After an error, the board's line shows the error and the time since the step began: 8000 −
    // 1000 ms is 0:07.
    EXPECT_EQ(p.LiveLine(a, milliseconds(8000)), "/dev/ttyUSB0  write failed  0:07");
    // 59999 ms shows as 0:59, so seconds are cut, not rounded up.
    EXPECT_EQ(ProgressPrinter::Duration(milliseconds(59999)), "0:59");
}

TEST(Progress, LiveModeThrottlesRedrawsButAlwaysDrawsTheEnd) {
    std::ostringstream out;
    ProgressPrinter p(out, ProgressPrinter::Mode::Live);
    const size_t a = p.AddBoard("A");
    p.Text(a, "reading", milliseconds(0));
    const size_t before = out.str().size();
    // A thousand updates over one simulated second must draw only 9 to 12 lines. The final
    // 1000/1000 must still be among them even though it comes within the throttle interval.
    for (int i = 1; i <= 1000; ++i) p.Position(a, static_cast<uint64_t>(i), 1000, milliseconds(i));
    const std::string drawn = out.str().substr(before);
    size_t lines = 0;
    for (char c : drawn) lines += c == '\n';
    EXPECT_GE(lines, 9u);
    EXPECT_LE(lines, 12u);
    EXPECT_NE(drawn.rfind("1000/1000 bytes"), std::string::npos);
}

}  // namespace
}  // namespace vexoprog
