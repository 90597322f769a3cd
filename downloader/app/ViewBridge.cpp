#include "downloader/app/ViewBridge.h"

#include <cstdio>
#include <utility>

namespace downloader {

namespace {

// PaintStatus and PaintWindow mean the same here, and nothing twice in a row (WriteImage asks
// after every byte).
constexpr int PaintMarker = 1;

}  // namespace

TViewBridge::TViewBridge(IViewTarget& target)
    : target_(target),
      channel_([this](int position) { target_.ApplyProgressPosition(position); },
               [this] { EndBatch(); }) {}

TViewBridge::~TViewBridge() { channel_.Detach(); }

void TViewBridge::PaintIfStatusUnpainted() {
    // Paint here only when a later update of the same batch could hide the text before it
    // was ever seen.
    if (!statusUnpainted_) return;
    target_.PaintStatusNow();
    statusUnpainted_ = false;
}

void TViewBridge::EndBatch() {
    statusUnpainted_ = false;
    // Boxes run a nested event loop, which may drain again: show them only once this batch is
    // on screen, so that no update overtakes an older one.
    std::vector<QString> errors;
    errors.swap(errors_);
    for (const QString& error : errors) target_.ShowErrorBox(error);
}

void TViewBridge::SetStatus(const std::string& text) {
    channel_.Post([this, t = QString::fromStdString(text)] {
        target_.ApplyStatus(t);
        statusUnpainted_ = true;
    });
}

void TViewBridge::SetStatusHint(const std::string& text) {
    channel_.Post([this, t = QString::fromStdString(text)] { target_.ApplyStatusHint(t); });
}

void TViewBridge::Warn(const std::string& text) {
    std::fprintf(stderr, "downloader: %s\n", text.c_str());
}

void TViewBridge::PaintStatus() {
    channel_.Post([this] { PaintIfStatusUnpainted(); }, PaintMarker);
}

void TViewBridge::PaintWindow() {
    channel_.Post([this] { PaintIfStatusUnpainted(); }, PaintMarker);
}

void TViewBridge::SetProgressRange(int minimum, int maximum) {
    channel_.Post([this, minimum, maximum] { target_.ApplyProgressRange(minimum, maximum); });
}

void TViewBridge::SetProgressPosition(int position) { channel_.SetProgress(position); }

void TViewBridge::BeginWaitCursor() {
    channel_.Post([this] { target_.ApplyWaitCursor(true); });
}

void TViewBridge::EndWaitCursor() {
    channel_.Post([this] { target_.ApplyWaitCursor(false); });
}

void TViewBridge::ShowError(const std::string& text) {
    channel_.Post([this, t = QString::fromStdString(text)] { errors_.push_back(t); });
}

void TViewBridge::ShowMessage(const std::string& text) {
    // The board's byte is shown as it came, one character per byte whatever its value.
    const QString shown = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    channel_.Call([this, shown] { target_.ShowMessageBox(shown); });
}

}  // namespace downloader
