#include "downloader/app/ViewBridge.h"

#include <QMetaObject>

#include <cstdio>
#include <utility>

namespace downloader {

TViewBridge::TViewBridge(IViewTarget& target) : target_(target) {
    paceTimer_.setSingleShot(true);
    paceTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&paceTimer_, &QTimer::timeout, &context_, [this] { Drain(true); });
}

TViewBridge::~TViewBridge() { Detach(); }

void TViewBridge::Detach() {
    {
        std::lock_guard lock(mutex_);
        detached_ = true;
        updates_.clear();
    }
    answered_.notify_all();
}

void TViewBridge::Append(Update update) {
    std::lock_guard lock(mutex_);
    if (detached_) return;
    // WriteImage and ReadChip report every byte as (position, paint window); only the latest
    // position of a run that the GUI has not caught up with yet is worth applying.
    if (update.kind == Kind::Position || update.kind == Kind::PaintWindow) {
        const size_t n = updates_.size();
        if (update.kind == Kind::Position && n >= 1 && updates_[n - 1].kind == Kind::Position) {
            updates_[n - 1].first = update.first;
            return;
        }
        if (update.kind == Kind::Position && n >= 2 && updates_[n - 1].kind == Kind::PaintWindow &&
            updates_[n - 2].kind == Kind::Position) {
            updates_[n - 2].first = update.first;
            return;
        }
        if (update.kind == Kind::PaintWindow && n >= 1 &&
            updates_[n - 1].kind == Kind::PaintWindow) {
            return;
        }
    }
    updates_.push_back(std::move(update));
    PostDrainLocked();
}

void TViewBridge::PostDrainLocked() {
    if (drainPosted_) return;
    drainPosted_ = true;
    QMetaObject::invokeMethod(
        &context_, [this] { PacedDrain(); }, Qt::QueuedConnection);
}

void TViewBridge::PacedDrain() {
    const auto since = std::chrono::steady_clock::now() - lastDrain_;
    if (since >= DrainInterval) {
        Drain(true);
    } else if (!paceTimer_.isActive()) {
        // drainPosted_ stays set meanwhile: the worker adds to the list without posting.
        paceTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(DrainInterval - since));
    }
}

void TViewBridge::Drain() { Drain(false); }

void TViewBridge::Drain(bool keepPacing) {
    lastDrain_ = std::chrono::steady_clock::now();
    std::vector<Update> updates;
    bool pacing = false;
    {
        std::lock_guard lock(mutex_);
        updates.swap(updates_);
        if (detached_) updates.clear();
        // While updates keep coming, the next drain is the timer's a frame from now, and the
        // worker posts nothing meanwhile: one wake-up a frame instead of a post and a timer.
        pacing = keepPacing && !updates.empty();
        drainPosted_ = pacing;
    }
    if (pacing) {
        paceTimer_.start(DrainInterval);
    } else {
        paceTimer_.stop();
    }
    if (updates.empty()) return;
    bool statusUnpainted = false;
    std::vector<QString> errors;
    for (const Update& update : updates) {
        switch (update.kind) {
            case Kind::Status:
                target_.ApplyStatus(update.text);
                statusUnpainted = true;
                break;
            case Kind::Hint:
                target_.ApplyStatusHint(update.text);
                break;
            case Kind::PaintStatus:
            case Kind::PaintWindow:
                // The GUI thread paints by itself once this batch is applied; paint here only when
                // a later update of the same batch could hide the text before it was ever seen.
                if (statusUnpainted) {
                    target_.PaintStatusNow();
                    statusUnpainted = false;
                }
                break;
            case Kind::Range:
                target_.ApplyProgressRange(update.first, update.second);
                break;
            case Kind::Position:
                target_.ApplyProgressPosition(update.first);
                break;
            case Kind::WaitCursor:
                target_.ApplyWaitCursor(update.first != 0);
                break;
            case Kind::Error:
                errors.push_back(update.text);
                break;
        }
    }
    // Boxes run a nested event loop, which may drain again: show them only once this batch is
    // on screen, so that no update overtakes an older one.
    for (const QString& error : errors) target_.ShowErrorBox(error);
}

void TViewBridge::SetStatus(const std::string& text) {
    Append({Kind::Status, QString::fromStdString(text)});
}

void TViewBridge::SetStatusHint(const std::string& text) {
    Append({Kind::Hint, QString::fromStdString(text)});
}

void TViewBridge::Warn(const std::string& text) {
    std::fprintf(stderr, "downloader: %s\n", text.c_str());
}

void TViewBridge::PaintStatus() { Append({Kind::PaintStatus, {}}); }

void TViewBridge::PaintWindow() { Append({Kind::PaintWindow, {}}); }

void TViewBridge::SetProgressRange(int minimum, int maximum) {
    Append({Kind::Range, {}, minimum, maximum});
}

void TViewBridge::SetProgressPosition(int position) { Append({Kind::Position, {}, position}); }

void TViewBridge::BeginWaitCursor() { Append({Kind::WaitCursor, {}, 1}); }

void TViewBridge::EndWaitCursor() { Append({Kind::WaitCursor, {}, 0}); }

void TViewBridge::ShowError(const std::string& text) {
    Append({Kind::Error, QString::fromStdString(text)});
}

void TViewBridge::ShowMessage(const std::string& text) {
    // The board's byte is shown as it came, one character per byte whatever its value.
    const QString shown = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    std::unique_lock lock(mutex_);
    if (detached_) return;
    const uint64_t ticket = ++messagesAsked_;
    QMetaObject::invokeMethod(
        &context_,
        [this, shown, ticket] {
            Drain();  // the texts and the bar the engine set before the box come first
            bool detached;
            {
                std::lock_guard guard(mutex_);
                detached = detached_;
            }
            if (!detached) target_.ShowMessageBox(shown);
            {
                std::lock_guard guard(mutex_);
                messagesAnswered_ = ticket;
            }
            answered_.notify_all();
        },
        Qt::QueuedConnection);
    answered_.wait(lock, [&] { return detached_ || messagesAnswered_ >= ticket; });
}

}  // namespace downloader
