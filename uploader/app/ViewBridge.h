// The engine's view, as the worker thread sees it: every call is forwarded to the window on
// the GUI thread. Display changes are queued in order; the three message boxes block the
// worker until the user has closed them (or the window is going away).
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "uploader/core/View.h"

namespace uploader {

class TFrmMain;

class TViewBridge : public IView {
public:
    explicit TViewBridge(TFrmMain& form);

    void AppendInformation(const std::string& line) override;
    void ClearInformation() override;
    void SetLinkPanel(const std::string& text) override;
    void SetGaugeMaxValue(int maxValue) override;
    void SetGaugeProgress(int progress) override;
    void SetGaugeColor(GaugeColor color) override;
    void SetGaugeVisible(bool visible) override;
    void SetSendReadEnabled(bool enabled) override;
    void SetMemoryGroupVisible(bool visible) override;
    void SetVerifyGroupVisible(bool visible) override;
    void ReleaseComButtons() override;
    void SetComButtonEnabled(int index, bool enabled) override;
    void SetComButtonDiagnosis(int index, const std::string& device, serial::OpenFailure reason,
                               const std::string& text) override;
    void SetTimer1Enabled(bool enabled) override;
    void RepaintWindow() override;
    void RepaintStatusBar() override;
    void ShowSendError(const std::string& message) override;
    void ShowApplicationError(const std::string& message) override;
    void ShowNotification(const std::string& message) override;

    // Worker side: the COM click count the window had when it posted the request now running.
    void SetRequestComClicks(uint64_t clicks) { requestComClicks_ = clicks; }

    // GUI side, when the window goes: a box the worker waits for is let go, later boxes are
    // skipped.
    void Shutdown();

private:
    // Queues fn to the GUI thread.
    void Post(std::function<void()> fn);
    // Runs fn on the GUI thread and waits until it has returned.
    void Blocking(std::function<void()> fn);

    struct Sync {
        std::mutex mutex;
        std::condition_variable done;
        bool shutdown = false;
    };

    TFrmMain& form_;
    std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
    // Only the newest progress value matters: one update waits in the queue at a time.
    std::atomic<int> progress_{0};
    std::atomic<bool> progressQueued_{false};
    uint64_t requestComClicks_ = 0;
};

}  // namespace uploader
