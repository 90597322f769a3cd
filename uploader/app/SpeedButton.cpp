#include "uploader/app/SpeedButton.h"

#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace uploader {

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);  // speed buttons never take the focus
}

void TSpeedButton::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    const bool down = isDown() || isChecked();
    if (isEnabled() && (down || underMouse())) {
        option.state |= down ? (QStyle::State_Sunken | QStyle::State_On) : QStyle::State_Raised;
        p.drawPrimitive(QStyle::PE_PanelButtonTool, option);
    }

    QRect area = rect().adjusted(1, 1, -1, -1);
    if (down) area.translate(1, 1);
    const QFontMetrics metrics = fontMetrics();
    const int textHeight = metrics.height();
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    const QPixmap picture = icon().isNull() ? QPixmap() : icon().pixmap(iconSize(), mode);
    QRect textArea = area;
    if (!picture.isNull()) {
        const int pictureHeight = iconSize().height();
        const int spacing = 2;
        const int top = area.top() + (area.height() - pictureHeight - spacing - textHeight) / 2;
        const int left = area.left() + (area.width() - iconSize().width()) / 2;
        p.drawPixmap(QRect(QPoint(left, top), iconSize()), picture);
        textArea = QRect(area.left(), top + pictureHeight + spacing, area.width(), textHeight);
    }
    // Wider than the button only if a font far wider than the design's is all there is;
    // then the ends are clipped rather than replaced by an ellipsis.
    p.drawItemText(textArea, Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextDontClip, palette(),
                   isEnabled(), text(), QPalette::ButtonText);
}

}  // namespace uploader
