#include "gui/ViewChannel.h"

#include <QMetaObject>

#include <utility>

namespace gui {

ViewChannel::ViewChannel(std::function<void(int)> applyProgress, std::function<void()> afterBatch)
    : applyProgress_(std::move(applyProgress)), afterBatch_(std::move(afterBatch)) {
    paceTimer_.setSingleShot(true);
    paceTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&paceTimer_, &QTimer::timeout, &context_, [this] { Drain(true); });
}

ViewChannel::~ViewChannel() { Detach(); }

void ViewChannel::Detach() {
    {
        std::lock_guard lock(mutex_);
        detached_ = true;
        updates_.clear();
        progress_.reset();
    }
    answered_.notify_all();
}

void ViewChannel::Post(std::function<void()> update, int markerKey) {
    std::lock_guard lock(mutex_);
    if (detached_) return;
    if (markerKey != 0 && !updates_.empty() && updates_.back().markerKey == markerKey) return;
    updates_.push_back({std::move(update), markerKey});
    PostDrainLocked();
}

void ViewChannel::SetProgress(int value) {
    std::lock_guard lock(mutex_);
    if (detached_) return;
    progress_ = value;
    PostDrainLocked();
}

void ViewChannel::PostDrainLocked() {
    if (drainPosted_) return;
    drainPosted_ = true;
    QMetaObject::invokeMethod(
        &context_, [this] { PacedDrain(); }, Qt::QueuedConnection);
}

void ViewChannel::PacedDrain() {
    const auto since = std::chrono::steady_clock::now() - lastDrain_;
    if (since >= DrainInterval) {
        Drain(true);
    } else if (!paceTimer_.isActive()) {
        // drainPosted_ stays set meanwhile: the worker adds to the list without posting.
        paceTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(DrainInterval - since));
    }
}

void ViewChannel::Drain() { Drain(false); }

void ViewChannel::Drain(bool keepPacing) {
    lastDrain_ = std::chrono::steady_clock::now();
    std::vector<Update> updates;
    std::optional<int> progress;
    bool pacing = false;
    {
        std::lock_guard lock(mutex_);
        updates.swap(updates_);
        progress.swap(progress_);
        // While updates keep coming, the next drain is the timer's a frame from now, and the
        // worker posts nothing meanwhile: one wake-up a frame instead of a post and a timer.
        pacing = keepPacing && (!updates.empty() || progress);
        drainPosted_ = pacing;
    }
    if (pacing) {
        paceTimer_.start(DrainInterval);
    } else {
        paceTimer_.stop();
    }
    if (updates.empty() && !progress) return;
    for (const Update& update : updates) update.apply();
    if (progress && applyProgress_) applyProgress_(*progress);
    if (afterBatch_) afterBatch_();
}

void ViewChannel::Call(std::function<void()> call) {
    std::unique_lock lock(mutex_);
    if (detached_) return;
    const uint64_t ticket = ++callsAsked_;
    QMetaObject::invokeMethod(
        &context_,
        [this, call = std::move(call), ticket] {
            Drain();  // what the worker showed before the call comes first
            bool detached;
            {
                std::lock_guard guard(mutex_);
                detached = detached_;
            }
            if (!detached) call();
            {
                std::lock_guard guard(mutex_);
                callsAnswered_ = ticket;
            }
            answered_.notify_all();
        },
        Qt::QueuedConnection);
    answered_.wait(lock, [&] { return detached_ || callsAnswered_ >= ticket; });
}

}  // namespace gui
