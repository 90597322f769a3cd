#include "uploader/app/AppEvents.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace uploader {

TAppEvents::TAppEvents(QWidget* parent) : QObject(parent) { qApp->installEventFilter(this); }

TAppEvents::~TAppEvents() {
    if (qApp) qApp->removeEventFilter(this);
}

QString TAppEvents::HintOf(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (!w->statusTip().isEmpty()) return w->statusTip();
    }
    return {};
}

bool TAppEvents::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
            if (watched->isWidgetType()) SetHint(HintOf(static_cast<QWidget*>(watched)));
            break;
        case QEvent::Leave:
            // Leaving a control puts the pointer over its container; a sibling it moves on to
            // gets its own Enter right after.
            if (watched->isWidgetType()) {
                auto* w = static_cast<QWidget*>(watched);
                SetHint(w->isWindow() ? QString() : HintOf(w->parentWidget()));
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

void TAppEvents::SetHint(const QString& hint) {
    if (hint == hint_) return;
    hint_ = hint;
    emit OnHint();
}

}  // namespace uploader
