// The bridge from the worker's IView calls to the GUI thread: order kept, progress collapsed
// but never lost, the message box holding the worker, and no hang once the window is gone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "downloader/app/ViewBridge.h"
#include "gui/tests/EventLoopRun.h"

using namespace downloader;

namespace {

class RecordingTarget : public IViewTarget {
public:
    QStringList statuses;
    std::vector<int> positions;
    int range = -1;
    int messageBoxes = 0;
    int cursorOn = 0;
    std::function<void()> onMessageBox;

    void ApplyStatus(const QString& text) override { statuses << text; }
    void PaintStatusNow() override {}
    void ApplyProgressRange(int, int maximum) override { range = maximum; }
    void ApplyProgressPosition(int position) override { positions.push_back(position); }
    void ApplyWaitCursor(bool on) override { cursorOn += on ? 1 : -1; }
    void ShowMessageBox(const QString&) override {
        ++messageBoxes;
        if (onMessageBox) onMessageBox();
    }
    void ShowErrorBox(const QString&) override {}
    void ApplyStatusHint(const QString&) override {}
};

TEST(ViewBridge, KeepsTheOrderAndTheLastPositionOfAFastTransfer) {
    RecordingTarget target;
    TViewBridge bridge(target);
    constexpr int ByteCount = 20000;
    std::thread worker([&] {
        bridge.BeginWaitCursor();
        bridge.SetStatus("Writing...");
        bridge.PaintStatus();
        bridge.SetProgressRange(0, ByteCount - 1);
        for (int i = 0; i < ByteCount; ++i) {
            bridge.SetProgressPosition(i);
            bridge.PaintWindow();
            if (i == ByteCount / 2) bridge.SetStatus("half");
        }
        bridge.SetProgressPosition(0);
        bridge.SetStatus("Complete!");
        bridge.EndWaitCursor();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return target.statuses.size() == 3; }, 5000));
    worker.join();
    QCoreApplication::processEvents();

    EXPECT_EQ(target.statuses, (QStringList{"Writing...", "half", "Complete!"}));
    EXPECT_EQ(target.range, ByteCount - 1);
    ASSERT_FALSE(target.positions.empty());
    EXPECT_EQ(target.positions.back(), 0);
    EXPECT_LE(target.positions.size(), static_cast<size_t>(ByteCount + 1));
    // positions only grow between the start and the final reset
    for (size_t i = 1; i + 1 < target.positions.size(); ++i)
        EXPECT_LE(target.positions[i - 1], target.positions[i]);
    EXPECT_EQ(target.cursorOn, 0);
}

// A byte a millisecond, as a paced line gives them: the bar is set at most once a frame,
// not once a byte, and the last position still arrives within a frame or two. While the
// bytes keep coming the GUI thread wakes once a frame, not for a post and then a timer.
TEST(ViewBridge, AppliesPositionsAtMostOnceAFrame) {
    RecordingTarget target;
    TViewBridge bridge(target);
    constexpr int ByteCount = 400;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        bridge.SetProgressRange(0, ByteCount - 1);
        for (int i = 0; i < ByteCount; ++i) {
            bridge.SetProgressPosition(i);
            bridge.PaintWindow();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done = true;
    });
    // The GUI thread runs its event loop as the program's does, ready for every drain.
    const gui::test::LoopRun run = gui::test::RunEventLoopUntil(done);
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !target.positions.empty() && target.positions.back() == ByteCount - 1; },
        200));
    const auto frames = run.took / TViewBridge::DrainInterval;
    EXPECT_LE(target.positions.size(), static_cast<size_t>(frames + 3))
        << "in " << std::chrono::duration_cast<std::chrono::milliseconds>(run.took).count()
        << " ms";
    EXPECT_GE(target.positions.size(), 2u);
    EXPECT_LE(run.wakes, frames + 4)
        << "in " << std::chrono::duration_cast<std::chrono::milliseconds>(run.took).count()
        << " ms";
}

TEST(ViewBridge, ShowMessageHoldsTheWorkerUntilTheBoxCloses) {
    RecordingTarget target;
    TViewBridge bridge(target);
    std::atomic<bool> returned{false};
    target.onMessageBox = [&] {
        // The box is open: the worker must still be waiting, with the earlier text shown.
        QTest::qWait(50);
        EXPECT_FALSE(returned.load());
        EXPECT_EQ(target.statuses, QStringList{"Reading..."});
    };
    std::thread worker([&] {
        bridge.SetStatus("Reading...");
        bridge.ShowMessage("?");
        returned = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 5000));
    worker.join();
    EXPECT_EQ(target.messageBoxes, 1);
}

TEST(ViewBridge, DetachReleasesAWorkerWaitingForABox) {
    RecordingTarget target;
    TViewBridge bridge(target);
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        bridge.ShowMessage("?");  // no event loop turns: the box never opens
        bridge.SetStatus("after");
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    bridge.Detach();
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(target.messageBoxes, 0);
    EXPECT_TRUE(target.statuses.isEmpty()) << "nothing may reach a detached window";
}

}  // namespace
