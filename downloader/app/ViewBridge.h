// IWindowView for operations that run on a worker thread: every call is turned into an update that
// the GUI thread applies, in the order they were made.
//
// The updates travel through gui::ViewChannel: in order, at most one drain a frame, the progress
// position as its latest value only, so a fast transfer cannot flood the event queue while the
// bar still moves with the bytes. ShowMessage blocks the worker until the user has closed the
// box, because the read-back goes on only then.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "downloader/app/WindowView.h"
#include "gui/ViewChannel.h"

namespace downloader {

// What the bridge drives on the GUI thread; TFrmMain implements it.
class IViewTarget {
public:
    virtual ~IViewTarget() = default;
    virtual void ApplyStatus(const QString& text) = 0;
    // Paints the status line now, so a text shows even if another replaces it at once.
    virtual void PaintStatusNow() = 0;
    virtual void ApplyProgressRange(int minimum, int maximum) = 0;
    virtual void ApplyProgressPosition(int position) = 0;
    virtual void ApplyWaitCursor(bool on) = 0;
    // Modal boxes: ShowMessageBox returns when the user has closed the box.
    virtual void ShowMessageBox(const QString& text) = 0;
    virtual void ShowErrorBox(const QString& text) = 0;
    virtual void ApplyStatusHint(const QString& text) = 0;
};

class TViewBridge final : public IWindowView {
public:
    // The shortest time between two posted drains: one frame of a 60 Hz screen.
    static constexpr std::chrono::milliseconds DrainInterval = gui::ViewChannel::DrainInterval;

    // Must be created on the GUI thread; target must outlive the bridge.
    explicit TViewBridge(IViewTarget& target);
    ~TViewBridge() override;
    TViewBridge(const TViewBridge&) = delete;
    TViewBridge& operator=(const TViewBridge&) = delete;

    // GUI thread, before the worker is stopped for good: later calls are dropped and a
    // ShowMessage that waits returns at once, so the worker can never hang on a gone window.
    void Detach() { channel_.Detach(); }
    // GUI thread: applies every update made so far. Results of the worker call it before they
    // act, so that the last texts are on screen first.
    void Drain() { channel_.Drain(); }
    // GUI thread: the bar that shows the position; a position that looks like what it shows
    // waits (gui::ViewChannel::WatchProgress).
    void WatchProgress(QWidget& bar, std::function<gui::LookSpan()> shownSpan) {
        channel_.WatchProgress(bar, std::move(shownSpan));
    }

    // IWindowView, called on the worker thread.
    void SetStatus(const std::string& text) override;
    void PaintStatus() override;
    void PaintWindow() override;
    void SetProgressRange(int minimum, int maximum) override;
    void SetProgressPosition(int position) override;
    void ShowMessage(const std::string& text) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void ShowError(const std::string& text) override;
    void SetStatusHint(const std::string& text) override;
    // Straight to stderr, from the worker.
    void Warn(const std::string& text) override;

private:
    // GUI thread: a paint request paints the status line only when a text of the same batch
    // is still unpainted; the rest the GUI thread paints by itself once the batch is applied.
    void PaintIfStatusUnpainted();
    // GUI thread, after each batch: the error boxes it held.
    void EndBatch();

    IViewTarget& target_;
    bool statusUnpainted_ = false;  // GUI thread, within one batch
    std::vector<QString> errors_;   // GUI thread: boxes that wait for the end of the batch
    gui::ViewChannel channel_;
};

}  // namespace downloader
