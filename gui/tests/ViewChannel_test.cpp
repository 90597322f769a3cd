// The channel with a real bar: over a long transfer a value reaches the bar only when the bar
// would show something new, the GUI thread wakes about once a pixel instead of once a frame,
// and what the bar shows is always what the worker set last, the full bar before the reset and
// the reset itself included, also after the bar changed its size.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProgressBar>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gui/ProgressLook.h"
#include "gui/ViewChannel.h"
#include "gui/tests/EventLoopRun.h"

namespace {

using Clock = std::chrono::steady_clock;

// The downloader's way: the bar, the values it was given and when.
struct WatchedBar {
    QProgressBar bar;
    std::vector<int> applied;
    std::vector<Clock::time_point> appliedAt;
    gui::ViewChannel channel{[this](int value) {
        applied.push_back(value);
        appliedAt.push_back(Clock::now());
        bar.setValue(std::clamp(value, bar.minimum(), bar.maximum()));
    }};

    WatchedBar(int width, int maximum) {
        bar.setTextVisible(false);
        bar.setRange(0, maximum);
        bar.setValue(0);
        bar.resize(width, 20);
        bar.show();
        channel.WatchProgress(bar, [this] { return gui::ProgressBarLookSpan(bar, bar.value()); });
    }
};

// A 16 KB write, 8 bytes a millisecond instead of one every 6 ms, on a bar of 30 pixels: a
// pixel every 546 bytes, so that as on the real line the bytes come faster than the frames and
// the pixels slower. Each byte also posts a marker (the downloader's "paint the window"),
// which means nothing twice in a row.
TEST(ViewChannel, AppliesALongTransferOncePerPixelNotOncePerFrame) {
    constexpr int ByteCount = 16384;
    constexpr int Width = 30;
    WatchedBar watched(Width, ByteCount - 1);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < ByteCount; ++i) {
            watched.channel.SetProgress(i);
            watched.channel.Post([] {}, 1);
            if (i % 16 == 15) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        done = true;
    });
    const gui::test::LoopRun run = gui::test::RunEventLoopUntil(done);
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched.bar.value() == ByteCount - 1; }, 500));

    const auto frames = run.took / gui::ViewChannel::DrainInterval;
    // The looks the bar has over the range: a pixel each, and the style's chunks.
    int looks = 1;
    for (int value = 0;; ++looks) {
        watched.bar.setValue(value);
        const int last = gui::ProgressBarLookSpan(watched.bar, value).last;
        if (last >= ByteCount - 1) break;
        value = last + 1;
    }
    SCOPED_TRACE(std::to_string(frames) + " frames, " + std::to_string(looks) + " looks, " +
                 std::to_string(watched.applied.size()) + " values applied, " +
                 std::to_string(run.wakes) + " wake-ups");
    ASSERT_LE(looks, Width + Width / 8 + 3);
    ASSERT_GT(frames, 2 * looks) << "the worker was too fast to tell pixels from frames";
    // Each value applied changed the look.
    EXPECT_LE(watched.applied.size(), static_cast<size_t>(looks));
    int unchanged = 0;
    for (size_t i = 1; i < watched.applied.size(); ++i) {
        watched.bar.setValue(watched.applied[i - 1]);
        if (gui::ProgressBarLookSpan(watched.bar, watched.applied[i - 1])
                .Contains(watched.applied[i])) {
            ++unchanged;
        }
    }
    EXPECT_EQ(unchanged, 0);
    watched.bar.setValue(ByteCount - 1);
    // A post and a frame's timer for each look, and no more.
    EXPECT_LE(run.wakes, 2 * looks + 6);
    // The last value set is the one shown: a full bar.
    EXPECT_EQ(watched.applied.back(), ByteCount - 1);
}

TEST(ViewChannel, ShowsWhatWasSetLastAfterAResizeAndTheEndOfAPhase) {
    WatchedBar watched(100, 9999);  // about 100 values a pixel
    const auto lastApplied = [&] { return watched.applied.empty() ? -1 : watched.applied.back(); };

    watched.channel.SetProgress(150);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastApplied() == 150; }, 500));
    // Within the same pixel: held back, nobody woken.
    watched.channel.SetProgress(180);
    QTest::qWait(60);
    EXPECT_EQ(lastApplied(), 150);
    EXPECT_EQ(watched.bar.value(), 150);
    // Something else to show takes the held value along.
    watched.channel.Post([] {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastApplied() == 180; }, 500));

    watched.channel.SetProgress(199);
    QTest::qWait(60);
    EXPECT_EQ(watched.bar.value(), 180);
    // Ten times as wide, 180 and 199 are two pixels apart: the resize applies the held value.
    watched.bar.resize(1000, 20);
    QCoreApplication::processEvents();
    EXPECT_EQ(watched.bar.value(), 199);

    // The full bar, then at once the reset: the full bar is shown for a frame, then the 0.
    watched.channel.SetProgress(9998);
    watched.channel.SetProgress(9999);
    watched.channel.SetProgress(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastApplied() == 0; }, 500));
    const size_t n = watched.applied.size();
    ASSERT_GE(n, 2u);
    EXPECT_EQ(watched.applied[n - 2], 9999);
    EXPECT_GE(watched.appliedAt[n - 1] - watched.appliedAt[n - 2],
              gui::ViewChannel::DrainInterval - std::chrono::milliseconds(1));
    EXPECT_EQ(watched.bar.value(), 0);

    // Back to the start of a bar already at 0: nothing to show, and nothing lost either.
    watched.channel.SetProgress(0);
    watched.channel.Drain();
    EXPECT_EQ(watched.bar.value(), 0);
}

}  // namespace
