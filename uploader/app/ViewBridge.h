// The engine's view, as the worker thread sees it: every call reaches the window on the GUI
// thread through gui::ViewChannel. Display changes are applied in order, at most once a frame,
// the gauge's progress as its latest value only; the three message boxes block the worker until
// the user has closed them (or the window is going away).
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "gui/ViewChannel.h"
#include "serial/Port.h"
#include "uploader/core/View.h"

namespace uploader {

// What the bridge drives on the GUI thread; TFrmMain implements it.
class IViewTarget {
public:
    virtual ~IViewTarget() = default;
    // Information, the message log.
    virtual void ApplyInformationLine(const QString& line) = 0;
    virtual void ApplyClearInformation() = 0;
    // Panel 1 of StatusBar1.
    virtual void ApplyLinkPanel(const QString& text) = 0;
    // Gauge1.
    virtual void ApplyGaugeMaxValue(int maxValue) = 0;
    virtual void ApplyGaugeProgress(int progress) = 0;
    virtual void ApplyGaugeColor(const QColor& color) = 0;
    virtual void ApplyGaugeVisible(bool visible) = 0;
    // BtnOpen and BtnRead together; rdgMemory; GrpVerify.
    virtual void ApplySendReadEnabled(bool enabled) = 0;
    virtual void ApplyMemoryGroupVisible(bool visible) = 0;
    virtual void ApplyVerifyGroupVisible(bool visible) = 0;
    // Raises every COM button without its click handler, unless the user has clicked one
    // since the request that asks for it was posted (its count of COM clicks is older).
    virtual void ApplyReleaseComButtons(uint64_t requestComClicks) = 0;
    virtual void ApplyComButtonEnabled(int tag, bool enabled) = 0;
    virtual void ApplyComButtonDiagnosis(int tag, const std::string& device,
                                         serial::OpenFailure reason, const std::string& text) = 0;
    // Timer1: enabled (re)starts it with a full interval, disabled stops it.
    virtual void ApplyTimer1Enabled(bool enabled) = 0;
    // Modal boxes; each returns when the user has closed it.
    virtual void ShowSendErrorBox(const QString& message) = 0;
    virtual void ShowApplicationErrorBox(const QString& message) = 0;
    virtual void ShowNotificationBox(const QString& message) = 0;
};

class TViewBridge final : public IView {
public:
    // Must be created on the GUI thread; target must outlive the bridge.
    explicit TViewBridge(IViewTarget& target);
    ~TViewBridge() override;
    TViewBridge(const TViewBridge&) = delete;
    TViewBridge& operator=(const TViewBridge&) = delete;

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

    // GUI side: applies every change made so far (a request's done handler runs after them).
    void Drain() { channel_.Drain(); }
    // GUI thread: the gauge that shows the progress; a progress that looks like what it shows
    // waits (gui::ViewChannel::WatchProgress).
    void WatchProgress(QWidget& gauge, std::function<gui::LookSpan()> shownSpan) {
        channel_.WatchProgress(gauge, std::move(shownSpan));
    }
    // GUI side, when the window goes: a box the worker waits for is let go, later changes
    // and boxes are dropped.
    void Shutdown() { channel_.Detach(); }

private:
    IViewTarget& target_;
    uint64_t requestComClicks_ = 0;  // worker side
    gui::ViewChannel channel_;
};

}  // namespace uploader
