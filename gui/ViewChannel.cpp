#include "gui/ViewChannel.h"

#include <QEvent>
#include <QMetaObject>

#include <algorithm>
#include <iterator>
#include <utility>

namespace gui {

// Tells the channel when the progress widget may look different for the same value.
class ViewChannel::LookWatcher : public QObject {
public:
    explicit LookWatcher(ViewChannel& channel) : channel_(channel) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Resize:
            case QEvent::StyleChange:
            case QEvent::FontChange:
                channel_.RefreshProgress();
                break;
            default:
                break;
        }
        return false;
    }

private:
    ViewChannel& channel_;
};

ViewChannel::ViewChannel(std::function<void(int)> applyProgress, std::function<void()> afterBatch)
    : applyProgress_(std::move(applyProgress)), afterBatch_(std::move(afterBatch)) {
    paceTimer_.setSingleShot(true);
    paceTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&paceTimer_, &QTimer::timeout, &context_, [this] { Drain(true); });
}

ViewChannel::~ViewChannel() { Detach(); }

void ViewChannel::WatchProgress(QWidget& widget, std::function<LookSpan()> shownSpan) {
    progressWidget_ = &widget;
    shownSpan_ = std::move(shownSpan);
    lookWatcher_ = std::make_unique<LookWatcher>(*this);
    widget.installEventFilter(lookWatcher_.get());
    UpdateShown();
}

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
    if (markerKey != 0 && lastKey_ == markerKey) return;
    lastKey_ = markerKey;
    updates_.push_back({std::move(update), markerKey});
    PostDrainLocked();
}

void ViewChannel::SetProgress(int value) {
    std::lock_guard lock(mutex_);
    if (detached_) return;
    bool endsPhase = false;
    if (progress_ && lastSet_ && value < *lastSet_) {
        // The bar goes back: the value it reached first gets a frame of its own.
        updates_.push_back({[this, reached = *progress_] { ApplyProgress(reached); }, 0, true});
        lastKey_ = 0;
        endsPhase = true;
    }
    progress_ = value;
    lastSet_ = value;
    if (!endsPhase && shown_ && shown_->Contains(value)) return;  // nothing new to see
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

void ViewChannel::Drain(bool paced) {
    lastDrain_ = std::chrono::steady_clock::now();
    std::vector<Update> updates;
    std::optional<int> progress;
    bool pacing = false;
    {
        std::lock_guard lock(mutex_);
        bool more = false;
        const auto frameEnd = std::find_if(updates_.begin(), updates_.end(),
                                           [](const Update& update) { return update.endsFrame; });
        if (paced && frameEnd != updates_.end()) {
            const auto end = std::next(frameEnd);
            updates.assign(std::make_move_iterator(updates_.begin()), std::make_move_iterator(end));
            updates_.erase(updates_.begin(), end);
            more = !updates_.empty() || progress_.has_value();
        } else {
            updates.swap(updates_);
            // A held value goes along when the batch has something else to show anyway.
            if (progress_ &&
                (!paced || !updates.empty() || !shown_ || !shown_->Contains(*progress_))) {
                progress.swap(progress_);
            }
        }
        // While updates keep coming, the next drain is the timer's a frame from now, and the
        // worker posts nothing meanwhile: one wake-up a frame instead of a post and a timer.
        pacing = paced && (more || !updates.empty() || progress);
        drainPosted_ = pacing;
    }
    if (pacing) {
        paceTimer_.start(DrainInterval);
    } else {
        paceTimer_.stop();
    }
    if (updates.empty() && !progress) return;
    for (const Update& update : updates) update.apply();
    if (progress) ApplyProgress(*progress);
    // The updates may have changed the look as well (the range, the widget's size).
    UpdateShown();
    if (afterBatch_) afterBatch_();
}

void ViewChannel::ApplyProgress(int value) {
    applied_ = value;
    if (applyProgress_) applyProgress_(value);
}

void ViewChannel::UpdateShown() {
    LookSpan span;
    if (shownSpan_ && progressWidget_) {
        // What the widget holds, whoever set it last: a new range may have reset its value.
        span = shownSpan_();
    } else if (applied_) {
        span = {*applied_, *applied_};
    } else {
        return;
    }
    std::lock_guard lock(mutex_);
    shown_ = span;
    // A value held back against the span before may look different now.
    if (progress_ && !span.Contains(*progress_)) PostDrainLocked();
}

void ViewChannel::RefreshProgress() {
    std::optional<int> progress;
    {
        std::lock_guard lock(mutex_);
        // With updates waiting, a drain is coming and applies the value after them.
        if (updates_.empty()) progress.swap(progress_);
    }
    if (progress) ApplyProgress(*progress);
    UpdateShown();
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
