// How a worker thread's view calls reach the GUI thread, for both windows' view bridges.
//
// Updates go into one list that the GUI thread drains in order; a drain is posted only when
// the list turns non-empty. Posted drains come at most once a frame (DrainInterval): a byte
// every 3 ms at 9600 baud would otherwise wake the GUI thread for each byte, for a bar that
// cannot show more than the screen's rate. While updates keep coming the next drain is a
// frame timer's, without a post: one wake-up a frame. Progress is one value, of which only
// the latest counts: it is applied once a drain, after that drain's updates. A blocking call
// (a message box the worker must wait for) runs once everything before it is on screen.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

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

    // Worker thread: an update, applied after every one posted before it. A non-zero
    // markerKey marks a marker that means nothing twice in a row: it is dropped when the
    // update queued last carries the same key.
    void Post(std::function<void()> update, int markerKey = 0);
    // Worker thread: the progress value; only the latest one set before a drain is applied.
    void SetProgress(int value);
    // Worker thread: runs call on the GUI thread once every update before it is applied, and
    // returns when it has returned. After Detach it returns at once and call may not run.
    void Call(std::function<void()> call);

    // GUI thread: applies every update made so far.
    void Drain();
    // GUI thread, before the worker is stopped for good: later updates are dropped and a
    // Call that waits returns at once, so the worker can never hang on a gone window.
    void Detach();

private:
    void PostDrainLocked();
    // A posted drain: at once when the last one is a frame old, else when it will be.
    void PacedDrain();
    // keepPacing: when this drain applied something, the timer drains again a frame later
    // and the worker's later updates wait for it instead of posting.
    void Drain(bool keepPacing);

    struct Update {
        std::function<void()> apply;
        int markerKey = 0;
    };

    std::function<void(int)> applyProgress_;
    std::function<void()> afterBatch_;
    QObject context_;   // lives on the GUI thread; posted drains and calls die with it
    QTimer paceTimer_;  // GUI thread: the drain held back to keep the frame rate
    std::chrono::steady_clock::time_point lastDrain_;  // GUI thread

    std::mutex mutex_;
    std::condition_variable answered_;
    std::vector<Update> updates_;
    std::optional<int> progress_;  // set since the last drain
    bool drainPosted_ = false;
    bool detached_ = false;
    uint64_t callsAsked_ = 0;
    uint64_t callsAnswered_ = 0;
};

}  // namespace gui
