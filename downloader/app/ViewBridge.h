// IView for an engine that runs on a worker thread: every call is turned into an update that
// the GUI thread applies, in the order the engine made them.
//
// Updates go into one list that the GUI thread drains; a drain is posted only when the list
// turns non-empty, and a run of progress positions collapses into the latest one, so a fast
// transfer cannot flood the event queue while the bar still moves with the bytes. Posted drains
// come at most once a frame (DrainInterval): a byte every 3 ms at 9600 baud would otherwise wake
// the GUI thread for each byte, for a bar that cannot show more than the screen's rate. ShowMessage
// blocks the worker until the user has closed the box, because the read-back goes on only then.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "downloader/core/View.h"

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

class TViewBridge final : public IView {
public:
    // The shortest time between two posted drains: one frame of a 60 Hz screen.
    static constexpr std::chrono::milliseconds DrainInterval{16};

    // Must be created on the GUI thread; target must outlive the bridge.
    explicit TViewBridge(IViewTarget& target);
    ~TViewBridge() override;
    TViewBridge(const TViewBridge&) = delete;
    TViewBridge& operator=(const TViewBridge&) = delete;

    // GUI thread, before the worker is stopped for good: later calls are dropped and a
    // ShowMessage that waits returns at once, so the worker can never hang on a gone window.
    void Detach();
    // GUI thread: applies every update made so far. Results of the worker call it before they
    // act, so that the last texts are on screen first.
    void Drain();

    // IView, called on the worker thread.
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
    enum class Kind { Status, Hint, PaintStatus, PaintWindow, Range, Position, WaitCursor, Error };
    struct Update {
        Kind kind;
        QString text;
        int first = 0;
        int second = 0;
    };

    void Append(Update update);
    void PostDrainLocked();
    // A posted drain: at once when the last one is a frame old, else when it will be.
    void PacedDrain();
    // keepPacing: when this drain applied something, the timer drains again a frame later
    // and the worker's later updates wait for it instead of posting.
    void Drain(bool keepPacing);

    IViewTarget& target_;
    QObject context_;   // lives on the GUI thread; posted drains die with it
    QTimer paceTimer_;  // GUI thread: the drain held back to keep the frame rate
    std::chrono::steady_clock::time_point lastDrain_;  // GUI thread

    std::mutex mutex_;
    std::condition_variable answered_;
    std::vector<Update> updates_;
    bool drainPosted_ = false;
    bool detached_ = false;
    uint64_t messagesAsked_ = 0;
    uint64_t messagesAnswered_ = 0;
};

}  // namespace downloader
