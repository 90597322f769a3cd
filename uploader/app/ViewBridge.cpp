/*
 * Implements the engine's view for the worker thread by turning each call into work for the
 * IViewTarget on the GUI thread. Display changes go through the channel's Post as closures that
 * capture converted values: strings become QString and gauge colours become QColor. Gauge progress
 * goes through SetProgress, which the constructor routes to ApplyGaugeProgress, and the three
 * message boxes go through Call. The destructor detaches the channel, as Shutdown does.
 */
#include "uploader/app/ViewBridge.h"

namespace uploader {

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

QColor ToQColor(GaugeColor color) {
    switch (color) {
        case GaugeColor::Yellow:
            return QColor(255, 255, 0);
        case GaugeColor::Blue:
            return QColor(0, 0, 255);
        case GaugeColor::Green:
            return QColor(0, 128, 0);
    }
    // A value outside the three listed colours paints black.
    return Qt::black;
}

}  // namespace

TViewBridge::TViewBridge(IViewTarget& target)
    : target_(target), channel_([this](int progress) { target_.ApplyGaugeProgress(progress); }) {}

TViewBridge::~TViewBridge() { channel_.Detach(); }

void TViewBridge::AppendInformation(const std::string& line) {
    // The text is converted on the worker and captured by value, so the caller's string may be
    // gone before the closure runs.
    channel_.Post([this, t = Text(line)] { target_.ApplyInformationLine(t); });
}

void TViewBridge::ClearInformation() {
    channel_.Post([this] { target_.ApplyClearInformation(); });
}

void TViewBridge::SetLinkPanel(const std::string& text) {
    channel_.Post([this, t = Text(text)] { target_.ApplyLinkPanel(t); });
}

void TViewBridge::SetGaugeMaxValue(int maxValue) {
    channel_.Post([this, maxValue] { target_.ApplyGaugeMaxValue(maxValue); });
}

void TViewBridge::SetGaugeProgress(int progress) { channel_.SetProgress(progress); }

void TViewBridge::SetGaugeColor(GaugeColor color) {
    channel_.Post([this, c = ToQColor(color)] { target_.ApplyGaugeColor(c); });
}

void TViewBridge::SetGaugeVisible(bool visible) {
    channel_.Post([this, visible] { target_.ApplyGaugeVisible(visible); });
}

void TViewBridge::SetSendReadEnabled(bool enabled) {
    channel_.Post([this, enabled] { target_.ApplySendReadEnabled(enabled); });
}

void TViewBridge::SetMemoryGroupVisible(bool visible) {
    channel_.Post([this, visible] { target_.ApplyMemoryGroupVisible(visible); });
}

void TViewBridge::SetVerifyGroupVisible(bool visible) {
    channel_.Post([this, visible] { target_.ApplyVerifyGroupVisible(visible); });
}

void TViewBridge::ReleaseComButtons() {
    // A COM click made after the request now running was posted is newer than this release;
    // undoing it would leave a button up over an open port.
    channel_.Post([this, clicks = requestComClicks_] { target_.ApplyReleaseComButtons(clicks); });
}

void TViewBridge::SetComButtonEnabled(int index, bool enabled) {
    channel_.Post([this, index, enabled] { target_.ApplyComButtonEnabled(index, enabled); });
}

void TViewBridge::SetComButtonDiagnosis(int index, const std::string& device,
                                        serial::OpenFailure reason, const std::string& text) {
    // Device and text stay std::string, captured by value, because the target takes them
    // unconverted.
    channel_.Post([this, index, device, reason, text] {
        target_.ApplyComButtonDiagnosis(index, device, reason, text);
    });
}

void TViewBridge::SetTimer1Enabled(bool enabled) {
    channel_.Post([this, enabled] { target_.ApplyTimer1Enabled(enabled); });
}

// The window is never blocked, so Qt repaints whatever changed by itself.
void TViewBridge::RepaintWindow() {}
void TViewBridge::RepaintStatusBar() {}

void TViewBridge::ShowSendError(const std::string& message) {
    // Call rather than Post: the worker waits here until the box is closed or the channel is
    // detached.
    channel_.Call([this, m = Text(message)] { target_.ShowSendErrorBox(m); });
}

void TViewBridge::ShowApplicationError(const std::string& message) {
    channel_.Call([this, m = Text(message)] { target_.ShowApplicationErrorBox(m); });
}

void TViewBridge::ShowNotification(const std::string& message) {
    channel_.Call([this, m = Text(message)] { target_.ShowNotificationBox(m); });
}

}  // namespace uploader
