// How a worker thread's view calls reach the GUI thread, for both windows' view bridges.
//
// Updates go into one list that the GUI thread drains in order; a drain is posted only when
// the list turns non-empty. Posted drains come at most once a frame (DrainInterval): a byte
// every 3 ms at 9600 baud would otherwise wake the GUI thread for each byte, for a bar that
// cannot show more than the screen's rate. While updates keep coming the next drain is a
// frame timer's, without a post: one wake-up a frame. Progress is one value, of which only
// the latest counts: it is applied once a drain, after that drain's updates. A blocking call
// (a message box the worker must wait for) runs once everything before it is on screen.
//
// A bar a pixel of which stands for dozens of bytes would still be set once a frame with
// nothing to show for it (and QProgressBar posts an accessibility event for every value). So
// a value that looks like the one on screen (WatchProgress) waits: it wakes nobody and is
// applied with the next drain that has something to show, or when the widget's size changes.
// What the worker ends a phase with before going back (a full bar, then the reset to 0) gets a
// frame of its own, so the bar never goes back from short of its end.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gui/ProgressLook.h"

namespace gui {

class ViewChannel {
public:
    // The shortest time between two posted drains: one frame of a 60 Hz screen.
    static constexpr std::chrono::milliseconds DrainInterval{16};

    // Must be made on the GUI thread. applyProgress gets the latest progress value on the GUI
    // thread; afterBatch (may be empty) runs there after each drain that applied anything,
    // for what must wait until a whole batch is on screen.
    ViewChannel(std::function<void(int)> applyProgress, std::function<void()> afterBatch = {});
    ~ViewChannel();
    ViewChannel(const ViewChannel&) = delete;
    ViewChannel& operator=(const ViewChannel&) = delete;

    // GUI thread: widget shows the progress, and shownSpan gives the values that look like what
    // it shows now, at its current size (ProgressBarLookSpan of its value, for one). From then
    // on a value that looks like that is held back, and a change of the widget's size, style or
    // font applies the latest value. Without it every new value is applied.
    void WatchProgress(QWidget& widget, std::function<LookSpan()> shownSpan);

    // Worker thread: an update, applied after every one posted before it. A non-zero
    // markerKey marks a marker that means nothing twice in a row: it is dropped when the
    // update posted last, applied or not, carries the same key.
    void Post(std::function<void()> update, int markerKey = 0);
    // Worker thread: the progress value; only the latest one set before a drain is applied.
    void SetProgress(int value);
    // Worker thread: runs call on the GUI thread once every update before it is applied, and
    // returns when it has returned. After Detach it returns at once and call may not run.
    void Call(std::function<void()> call);

    // GUI thread: applies every update and the latest progress value set so far.
    void Drain();
    // GUI thread, before the worker is stopped for good: later updates are dropped and a
    // Call that waits returns at once, so the worker can never hang on a gone window.
    void Detach();

private:
    class LookWatcher;

    void PostDrainLocked();
    // A posted drain: at once when the last one is a frame old, else when it will be.
    void PacedDrain();
    // paced: a drain of the frame rate, which keeps the timer going while there is something
    // to show, leaves a held value waiting and stops at the end of a phase. Otherwise
    // everything is applied.
    void Drain(bool paced);
    void ApplyProgress(int value);
    // After a batch, or when the widget changed: which values now look like what the widget
    // shows; a waiting value that no longer does gets a drain.
    void UpdateShown();
    // The widget's size, style or font changed.
    void RefreshProgress();

    struct Update {
        std::function<void()> apply;
        int markerKey = 0;
        bool endsFrame = false;  // the rest waits for the next paced drain
    };

    std::function<void(int)> applyProgress_;
    std::function<void()> afterBatch_;
    QObject context_;   // lives on the GUI thread; posted drains and calls die with it
    QTimer paceTimer_;  // GUI thread: the drain held back to keep the frame rate
    std::chrono::steady_clock::time_point lastDrain_;  // GUI thread
    QPointer<QWidget> progressWidget_;                 // GUI thread
    std::function<LookSpan()> shownSpan_;              // GUI thread
    std::unique_ptr<LookWatcher> lookWatcher_;         // GUI thread
    std::optional<int> applied_;                       // GUI thread: the value applied last

    std::mutex mutex_;
    std::condition_variable answered_;
    std::vector<Update> updates_;
    std::optional<int> progress_;    // set since it was last applied
    std::optional<int> lastSet_;     // the latest value set, applied or not
    std::optional<LookSpan> shown_;  // the values that look like what the widget shows
    int lastKey_ = 0;                // of the update posted last
    bool drainPosted_ = false;
    bool detached_ = false;
    uint64_t callsAsked_ = 0;
    uint64_t callsAnswered_ = 0;
};

}  // namespace gui
