// The uploader's bridge through its IViewTarget: changes in the order the engine made them, the
// gauge's progress as its latest value, the boxes holding the worker until they close, and no
// hang once the window is gone.
#include "uploader/app/ViewBridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace uploader;

namespace {

class RecordingTarget : public IViewTarget {
public:
    QStringList log;  // every change but progress, in order
    std::vector<int> progress;
    std::function<void()> onBox;

    void ApplyInformationLine(const QString& line) override { log << "I:" + line; }
    void ApplyClearInformation() override { log << "clear"; }
    void ApplyLinkPanel(const QString& text) override { log << "P:" + text; }
    void ApplyGaugeMaxValue(int maxValue) override { log << QString("max:%1").arg(maxValue); }
    void ApplyGaugeProgress(int value) override { progress.push_back(value); }
    void ApplyGaugeColor(const QColor& color) override { log << "color:" + color.name(); }
    void ApplyGaugeVisible(bool visible) override { log << (visible ? "shown" : "hidden"); }
    void ApplySendReadEnabled(bool enabled) override { log << (enabled ? "on" : "off"); }
    void ApplyMemoryGroupVisible(bool) override {}
    void ApplyVerifyGroupVisible(bool) override {}
    void ApplyReleaseComButtons(uint64_t clicks) override {
        log << QString("release:%1").arg(clicks);
    }
    void ApplyComButtonEnabled(int, bool) override {}
    void ApplyComButtonDiagnosis(int, const std::string&, serial::OpenFailure,
                                 const std::string&) override {}
    void ApplyTimer1Enabled(bool enabled) override { log << (enabled ? "timer on" : "timer off"); }
    void ShowSendErrorBox(const QString& message) override { Box("send error:" + message); }
    void ShowApplicationErrorBox(const QString& message) override { Box("error:" + message); }
    void ShowNotificationBox(const QString& message) override { Box("notice:" + message); }

private:
    void Box(const QString& text) {
        log << text;
        if (onBox) onBox();
    }
};

TEST(UploaderViewBridge, KeepsTheOrderAndTheLatestProgressOfAFastTransfer) {
    RecordingTarget target;
    TViewBridge bridge(target);
    constexpr int ByteCount = 20480;
    std::thread worker([&] {
        bridge.SetRequestComClicks(3);
        bridge.SetGaugeMaxValue(ByteCount);
        bridge.SetGaugeVisible(true);
        bridge.AppendInformation("Writing ...");
        bridge.SetGaugeColor(GaugeColor::Blue);
        for (int i = 1; i <= ByteCount; ++i) bridge.SetGaugeProgress(i);
        bridge.AppendInformation("Complete!");
        bridge.ReleaseComButtons();
        bridge.SetGaugeVisible(false);
        bridge.SetTimer1Enabled(true);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return target.log.contains("timer on"); }, 5000));
    worker.join();
    EXPECT_EQ(target.log, (QStringList{"max:20480", "shown", "I:Writing ...", "color:#0000ff",
                                       "I:Complete!", "release:3", "hidden", "timer on"}));
    ASSERT_FALSE(target.progress.empty());
    EXPECT_EQ(target.progress.back(), ByteCount);
    EXPECT_LT(target.progress.size(), 200u) << "one value a drain, not one a byte";
    for (size_t i = 1; i < target.progress.size(); ++i)
        EXPECT_LT(target.progress[i - 1], target.progress[i]);
}

TEST(UploaderViewBridge, ABoxHoldsTheWorkerUntilItClosesWithEarlierLinesShown) {
    RecordingTarget target;
    TViewBridge bridge(target);
    std::atomic<bool> returned{false};
    target.onBox = [&] {
        QTest::qWait(50);
        EXPECT_FALSE(returned.load());
        EXPECT_EQ(target.log, (QStringList{"I:Erasing(1/10) ...", "send error:Timeout Error!!!"}));
    };
    std::thread worker([&] {
        bridge.AppendInformation("Erasing(1/10) ...");
        bridge.ShowSendError("Timeout Error!!!");
        returned = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 5000));
    worker.join();
}

TEST(UploaderViewBridge, ShutdownReleasesAWorkerWaitingForABox) {
    RecordingTarget target;
    TViewBridge bridge(target);
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        bridge.ShowApplicationError("gone");  // no event loop turns: the box never opens
        bridge.AppendInformation("after");
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    bridge.Shutdown();
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(target.log.isEmpty()) << "nothing may reach a window that is going";
}

}  // namespace
