// The menu on each Com button: the system's serial ports with their descriptions; picking one
// puts it behind that button for this run. It opens with the context menu (right click) on
// the button, also on a disabled one: a button whose default COMn does not exist is exactly
// the one a user wants to point at the adapter's port. A plain click stays the button's own.
#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QToolButton>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "serial/SystemPort.h"

namespace uploader {

using PortLister = std::function<std::vector<serial::PortInfo>()>;

class TComPortMenu : public QObject {
    Q_OBJECT
public:
    // buttons: Com 1 .. Com 4, children of one panel. chosen(tag, device) runs when the user
    // picks a port in the menu of button `tag`.
    TComPortMenu(std::array<QToolButton*, 4> buttons, PortLister listPorts,
                 std::function<void(int tag, const std::string& device)> chosen);

    // Opens the menu of button `tag` at the global position (the context menu's way in).
    void Popup(int tag, const QPoint& globalPos);
    // The menu opened last (it may have closed since), or null.
    QMenu* OpenMenu() const { return menu_; }
    // The device the window last saw behind button `tag` (from the scans), shown checked.
    void SetCurrentDevice(int tag, const std::string& device);

    // "COM7 - USB Serial Port (COM7)"; the name alone when the system gives no description.
    static QString EntryText(const serial::PortInfo& port);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::array<QToolButton*, 4> buttons_;
    PortLister listPorts_;
    std::function<void(int, const std::string&)> chosen_;
    std::array<std::string, 4> current_;
    QPointer<QMenu> menu_;
};

}  // namespace uploader
