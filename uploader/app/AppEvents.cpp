#include "uploader/app/AppEvents.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace uploader {

TAppEvents::TAppEvents(QWidget* parent) : QObject(parent) { qApp->installEventFilter(this); }

TAppEvents::~TAppEvents() {
    if (qApp) qApp->removeEventFilter(this);
}

const QWidget* TAppEvents::HintSourceOf(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (!w->statusTip().isEmpty()) return w;
    }
    return nullptr;
}

QString TAppEvents::HintOf(const QWidget* widget) {
    const QWidget* source = HintSourceOf(widget);
    return source ? source->statusTip() : QString();
}

bool TAppEvents::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
            if (watched->isWidgetType()) SetHint(HintSourceOf(static_cast<QWidget*>(watched)));
            break;
        case QEvent::Leave:
            // Leaving a control puts the pointer over its container; a sibling it moves on to
            // gets its own Enter right after.
            if (watched->isWidgetType()) {
                auto* w = static_cast<QWidget*>(watched);
                SetHint(w->isWindow() ? nullptr : HintSourceOf(w->parentWidget()));
            }
            break;
        case QEvent::ToolTip:
        case QEvent::StatusTip:
            // The window's hints appear only in its hint panel: no pop-up tips, and no status
            // bar of Qt's own competing for the text. Other windows (the file dialogs) keep
            // their tool tips.
            if (watched->isWidgetType() && InOwnWindow(static_cast<QWidget*>(watched))) {
                return true;
            }
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

bool TAppEvents::InOwnWindow(const QWidget* widget) const {
    const auto* owner = qobject_cast<const QWidget*>(parent());
    return owner && widget->window() == owner->window();
}

void TAppEvents::SetHint(const QWidget* source) {
    const QString hint = source ? source->statusTip() : QString();
    if (hint == hint_ && source == source_) return;
    hint_ = hint;
    source_ = source;
    emit OnHint();
}

}  // namespace uploader
