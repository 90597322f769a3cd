#include "uploader/app/ComPortMenu.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <utility>

namespace uploader {

TComPortMenu::TComPortMenu(std::array<QToolButton*, 4> buttons, PortLister listPorts,
                           std::function<void(int tag, const std::string& device)> chosen)
    : QObject(buttons[0]->parentWidget()),
      buttons_(buttons),
      listPorts_(std::move(listPorts)),
      chosen_(std::move(chosen)) {
    // Filters see an event before the widget does, so a disabled button's too.
    for (QToolButton* button : buttons_) button->installEventFilter(this);
}

QString TComPortMenu::EntryText(const serial::PortInfo& port) {
    QString text = QString::fromStdString(port.name);
    if (!port.description.empty())
        text += QStringLiteral(" - ") + QString::fromStdString(port.description);
    return text;
}

void TComPortMenu::SetCurrentDevice(int tag, const std::string& device) {
    if (tag >= 1 && tag <= 4) current_[static_cast<size_t>(tag - 1)] = device;
}

bool TComPortMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ContextMenu) {
        for (int tag = 1; tag <= 4; ++tag) {
            if (watched == buttons_[static_cast<size_t>(tag - 1)]) {
                Popup(tag, static_cast<QContextMenuEvent*>(event)->globalPos());
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void TComPortMenu::Popup(int tag, const QPoint& globalPos) {
    if (tag < 1 || tag > 4) return;
    // One menu at a time; the last one lives until the next opens (or the window goes).
    if (menu_) {
        menu_->close();
        menu_->deleteLater();
    }
    auto* menu = new QMenu(buttons_[static_cast<size_t>(tag - 1)]);
    menu->setObjectName(QStringLiteral("ComPortMenu%1").arg(tag));
    const std::string& current = current_[static_cast<size_t>(tag - 1)];
    const auto ports = listPorts_ ? listPorts_() : std::vector<serial::PortInfo>{};
    for (const auto& port : ports) {
        QAction* action = menu->addAction(EntryText(port));
        action->setCheckable(true);
        action->setChecked(port.name == current);
        action->setData(QString::fromStdString(port.name));
        connect(action, &QAction::triggered, this,
                [this, tag, name = port.name] { chosen_(tag, name); });
    }
    if (ports.empty()) menu->addAction(QStringLiteral("No serial ports found"))->setEnabled(false);
    menu_ = menu;
    menu->popup(globalPos);
}

}  // namespace uploader
