#include "uploader/app/ViewBridge.h"

#include <QMetaObject>
#include <QString>

#include "uploader/app/FrmMain.h"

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
    return Qt::black;
}

}  // namespace

TViewBridge::TViewBridge(TFrmMain& form) : form_(form) {}

void TViewBridge::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(&form_, std::move(fn), Qt::QueuedConnection);
}

void TViewBridge::Blocking(std::function<void()> fn) {
    auto sync = sync_;
    auto finished = std::make_shared<bool>(false);
    {
        std::lock_guard lock(sync->mutex);
        if (sync->shutdown) return;
    }
    Post([sync, finished, fn = std::move(fn)] {
        fn();
        std::lock_guard lock(sync->mutex);
        *finished = true;
        sync->done.notify_all();
    });
    std::unique_lock lock(sync->mutex);
    sync->done.wait(lock, [&] { return *finished || sync->shutdown; });
}

void TViewBridge::Shutdown() {
    std::lock_guard lock(sync_->mutex);
    sync_->shutdown = true;
    sync_->done.notify_all();
}

void TViewBridge::AppendInformation(const std::string& line) {
    Post([&f = form_, text = Text(line)] { f.Information->appendPlainText(text); });
}

void TViewBridge::ClearInformation() {
    Post([&f = form_] { f.Information->clear(); });
}

void TViewBridge::SetLinkPanel(const std::string& text) {
    Post([&f = form_, t = Text(text)] { f.StatusBar1->SetPanelText(1, t); });
}

void TViewBridge::SetGaugeMaxValue(int maxValue) {
    Post([&f = form_, maxValue] { f.Gauge1->SetMaxValue(maxValue); });
}

void TViewBridge::SetGaugeProgress(int progress) {
    progress_.store(progress);
    if (progressQueued_.exchange(true)) return;
    Post([this] {
        progressQueued_.store(false);
        form_.Gauge1->SetProgress(progress_.load());
    });
}

void TViewBridge::SetGaugeColor(GaugeColor color) {
    Post([&f = form_, c = ToQColor(color)] { f.Gauge1->SetForeColor(c); });
}

void TViewBridge::SetGaugeVisible(bool visible) {
    Post([&f = form_, visible] { f.Gauge1->setVisible(visible); });
}

void TViewBridge::SetSendReadEnabled(bool enabled) {
    Post([&f = form_, enabled] {
        f.BtnOpen->setEnabled(enabled);
        f.BtnRead->setEnabled(enabled);
    });
}

void TViewBridge::SetMemoryGroupVisible(bool visible) {
    Post([&f = form_, visible] { f.rdgMemory->setVisible(visible); });
}

void TViewBridge::SetVerifyGroupVisible(bool visible) {
    Post([&f = form_, visible] { f.GrpVerify->setVisible(visible); });
}

void TViewBridge::ReleaseComButtons() {
    // A COM click made after the request now running was posted is newer than this release;
    // undoing it would leave a button up over an open port.
    Post([&f = form_, clicks = requestComClicks_] {
        if (clicks == f.ComClicks()) f.ReleaseAllComButtons();
    });
}

void TViewBridge::SetComButtonEnabled(int index, bool enabled) {
    Post([&f = form_, index, enabled] {
        if (QToolButton* button = f.ComButton(index)) button->setEnabled(enabled);
    });
}

void TViewBridge::SetComButtonDiagnosis(int index, const std::string& device,
                                        serial::OpenFailure reason, const std::string& text) {
    Post([&f = form_, index, d = device, reason, t = text] {
        f.SetComButtonDiagnosis(index, d, reason, t);
    });
}

void TViewBridge::SetTimer1Enabled(bool enabled) {
    Post([&f = form_, enabled] {
        if (enabled) {
            f.Timer1->start();  // restarts: the next tick comes a full interval from now
        } else {
            f.Timer1->stop();
        }
    });
}

// The window is never blocked, so Qt repaints whatever changed by itself.
void TViewBridge::RepaintWindow() {}
void TViewBridge::RepaintStatusBar() {}

// After a termination signal no box opens: nobody is there to answer it.
void TViewBridge::ShowSendError(const std::string& message) {
    Blocking([&f = form_, m = Text(message)] {
        if (!f.Terminating()) f.Dialogs().ErrorBox(&f, m);
    });
}

void TViewBridge::ShowApplicationError(const std::string& message) {
    Blocking([&f = form_, m = Text(message)] {
        if (!f.Terminating()) f.Dialogs().ApplicationError(&f, m);
    });
}

void TViewBridge::ShowNotification(const std::string& message) {
    Blocking([&f = form_, m = Text(message)] {
        if (!f.Terminating()) f.Dialogs().ShowMessage(&f, m);
    });
}

}  // namespace uploader
