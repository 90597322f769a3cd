/*
 * Paints the caption strip as a left-to-right gradient from navy to a lighter blue across the full
 * width, with the caption in bold white, vertically centred at the left.
 */
#include "uploader/app/GradientCaption.h"

#include <QLinearGradient>
#include <QPainter>

namespace uploader {

TGradientCaption::TGradientCaption(const QString& caption, QWidget* parent)
    : QWidget(parent), caption_(caption) {}

void TGradientCaption::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, QColor(0, 0, 128));
    gradient.setColorAt(1, QColor(16, 132, 208));
    p.fillRect(rect(), gradient);
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(Qt::white);
    // The text is inset six pixels from the left edge and four from the right.
    p.drawText(rect().adjusted(6, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, caption_);
}

}  // namespace uploader
