/*
 * Draws the two button icons in code. Each public function hands a drawing routine to Render,
 * which runs it on transparent 16 × 16 pixmaps at scales 1, 2 and 3 and gathers them into one
 * QIcon. The drawings keep 16-unit coordinates; the painter's scale maps them onto the larger
 * pixmaps.
 */
#include "downloader/app/Glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

#include <functional>

namespace downloader {

namespace glyphs {

namespace {

// Draws a 16 x 16 picture at several scales, so it stays sharp on high-density screens.
QIcon Render(const std::function<void(QPainter&)>& draw) {
    QIcon icon;
    for (int scale : {1, 2, 3}) {
        // For example, scale 2 gives a 32 × 32 pixmap, which the painter's scale below fills with
        // the same drawing.
        QPixmap pixmap(16 * scale, 16 * scale);
        // A new QPixmap's pixels are undefined, so it is cleared to let only the drawn shape show.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        draw(painter);
        // Painting ends before the pixmap is added, so the icon gets the finished picture.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

QIcon LightningBolt() {
    return Render([](QPainter& p) {
        // Points on half units put the 1-unit outline on whole pixels at scale 1.
        const QPolygonF bolt{{
            {7.0, 0.5},
            {12.5, 0.5},
            {9.0, 6.0},
            {12.5, 6.0},
            {4.0, 15.5},
            {6.5, 8.5},
            {3.5, 8.5},
        }};
        p.setPen(QPen(QColor(0x80, 0x60, 0x00), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(0xFF, 0xD8, 0x00));
        p.drawPolygon(bolt);
        // a lighter streak along the upper edge gives the bolt some depth
        p.setPen(QPen(QColor(0xFF, 0xF6, 0xB0), 1.0));
        p.drawLine(QPointF(7.8, 1.6), QPointF(11.0, 1.6));
    });
}

QIcon FloppyWithPen() {
    return Render([](QPainter& p) {
        // the disk
        QPainterPath body;
        body.moveTo(1.5, 1.5);
        body.lineTo(11.5, 1.5);
        body.lineTo(13.5, 3.5);
        body.lineTo(13.5, 14.5);
        body.lineTo(1.5, 14.5);
        body.closeSubpath();
        p.setPen(QPen(QColor(0x10, 0x20, 0x50), 1.0));
        p.setBrush(QColor(0x2C, 0x4F, 0xA8));
        p.drawPath(body);
        // metal shutter with its slot
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xC8, 0xCC, 0xD4));
        p.drawRect(QRectF(4.0, 2.0, 6.5, 4.5));
        p.setBrush(QColor(0x2C, 0x4F, 0xA8));
        p.drawRect(QRectF(8.0, 2.8, 1.6, 3.0));
        // paper label
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3.0, 8.5, 9.0, 5.5));
        p.setPen(QPen(QColor(0x90, 0x90, 0xA0), 0.6));
        p.drawLine(QPointF(4.0, 10.3), QPointF(11.0, 10.3));
        p.drawLine(QPointF(4.0, 12.2), QPointF(11.0, 12.2));

        // the pen, lying across the lower right corner
        p.save();
        p.translate(12.0, 9.5);
        p.rotate(-50.0);
        p.setPen(QPen(QColor(0x50, 0x20, 0x00), 0.8));
        p.setBrush(QColor(0xE0, 0x40, 0x20));
        p.drawRect(QRectF(-1.0, -6.0, 2.4, 8.0));  // barrel
        p.setBrush(QColor(0xF0, 0xD0, 0x90));
        const QPolygonF tip{{{-1.0, 2.0}, {1.4, 2.0}, {0.2, 5.2}}};
        p.drawPolygon(tip);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x20, 0x20, 0x20));
        const QPolygonF point{{{-0.2, 4.0}, {0.6, 4.0}, {0.2, 5.2}}};
        p.drawPolygon(point);
        p.restore();
    });
}

}  // namespace glyphs

}  // namespace downloader
