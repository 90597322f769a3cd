#include "uploader/app/Artwork.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace uploader {

namespace artwork {
namespace {

// Paints at twice the size and scales down, which keeps the small shapes smooth; the disabled
// look comes from QIcon itself.
QIcon Draw(const std::function<void(QPainter&)>& paint) {
    constexpr int Scale = 2;
    QPixmap big(GlyphSize * Scale, GlyphSize * Scale);
    big.fill(Qt::transparent);
    {
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(Scale, Scale);
        paint(p);
    }
    QIcon icon;
    icon.addPixmap(
        big.scaled(GlyphSize, GlyphSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return icon;
}

}  // namespace

QIcon OpenFolderIcon() {
    return Draw([](QPainter& p) {
        const QColor outline(110, 80, 10);
        // Back of the folder with its tab.
        QPainterPath back;
        back.moveTo(2, 9);
        back.lineTo(2, 21);
        back.lineTo(19, 21);
        back.lineTo(19, 9);
        back.lineTo(10, 9);
        back.lineTo(8, 7);
        back.lineTo(3, 7);
        back.closeSubpath();
        p.setPen(QPen(outline, 0.8));
        p.setBrush(QColor(214, 170, 50));
        p.drawPath(back);
        // A sheet sticking out of it.
        p.setBrush(Qt::white);
        p.setPen(QPen(QColor(120, 120, 120), 0.6));
        p.drawRect(QRectF(5, 10, 11, 8));
        // The front flap, swung open towards the viewer.
        QPainterPath front;
        front.moveTo(2, 21);
        front.lineTo(19, 21);
        front.lineTo(23, 13);
        front.lineTo(6, 13);
        front.closeSubpath();
        QLinearGradient flap(0, 13, 0, 21);
        flap.setColorAt(0, QColor(255, 226, 120));
        flap.setColorAt(1, QColor(232, 186, 60));
        p.setPen(QPen(outline, 0.8));
        p.setBrush(flap);
        p.drawPath(front);
        // The arrow leaving the folder, up and to the right.
        QPainterPath shaft;
        shaft.moveTo(11, 12);
        shaft.cubicTo(11, 6, 14, 4, 18.5, 4);
        QPen arrowPen(QColor(0, 120, 40), 2.2, Qt::SolidLine, Qt::RoundCap);
        p.setPen(arrowPen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(shaft);
        QPolygonF head;
        head << QPointF(23, 4) << QPointF(17.5, 0.5) << QPointF(17.5, 7.5);
        p.setPen(QPen(QColor(0, 90, 30), 0.6));
        p.setBrush(QColor(0, 150, 50));
        p.drawPolygon(head);
    });
}

QIcon FloppyIcon() {
    return Draw([](QPainter& p) {
        // Body with the cut corner at the top right.
        QPainterPath body;
        body.moveTo(2, 2);
        body.lineTo(19, 2);
        body.lineTo(22, 5);
        body.lineTo(22, 22);
        body.lineTo(2, 22);
        body.closeSubpath();
        p.setPen(QPen(QColor(10, 20, 60), 0.8));
        p.setBrush(QColor(40, 60, 140));
        p.drawPath(body);
        // Metal shutter with its window.
        p.setPen(QPen(QColor(90, 90, 90), 0.6));
        p.setBrush(QColor(200, 200, 205));
        p.drawRect(QRectF(6, 2, 11, 7));
        p.setBrush(QColor(40, 60, 140));
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(13, 3, 2.5, 5));
        // Paper label.
        p.setPen(QPen(QColor(150, 150, 150), 0.5));
        p.setBrush(QColor(250, 250, 245));
        p.drawRect(QRectF(5, 12, 14, 9));
        p.setPen(QPen(QColor(190, 60, 60), 0.7));
        p.drawLine(QPointF(6.5, 14.5), QPointF(17.5, 14.5));
        p.setPen(QPen(QColor(150, 150, 170), 0.6));
        p.drawLine(QPointF(6.5, 17), QPointF(17.5, 17));
        p.drawLine(QPointF(6.5, 19.2), QPointF(17.5, 19.2));
    });
}

QIcon RedCrossIcon() {
    return Draw([](QPainter& p) {
        QPainterPath cross;
        cross.moveTo(4, 4);
        cross.lineTo(20, 20);
        cross.moveTo(20, 4);
        cross.lineTo(4, 20);
        // A dark rim under the red stroke keeps the cross readable on a grey button.
        p.setPen(QPen(QColor(110, 0, 0), 6.5, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(cross);
        p.setPen(QPen(QColor(225, 25, 25), 4.5, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(cross);
        p.setPen(QPen(QColor(255, 140, 140), 1.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5, 4.5), QPointF(11, 10.5));
        p.drawLine(QPointF(19, 4.5), QPointF(13.5, 10));
    });
}

QIcon BinocularsIcon() {
    return Draw([](QPainter& p) {
        const QColor body(35, 35, 40);
        const QColor rim(0, 0, 0);
        p.setPen(QPen(rim, 0.7));
        p.setBrush(body);
        // Eyepieces, barrels and the bridge between them.
        p.drawRoundedRect(QRectF(5, 3, 5, 6), 1, 1);
        p.drawRoundedRect(QRectF(14, 3, 5, 6), 1, 1);
        p.drawRoundedRect(QRectF(2, 8, 9, 10), 2, 2);
        p.drawRoundedRect(QRectF(13, 8, 9, 10), 2, 2);
        p.drawRect(QRectF(10, 9, 4, 4));
        // Objective lenses with a glint.
        QRadialGradient glass(QPointF(6, 18), 4.5, QPointF(5, 17));
        glass.setColorAt(0, QColor(170, 210, 255));
        glass.setColorAt(1, QColor(30, 70, 150));
        p.setBrush(glass);
        p.drawEllipse(QPointF(6.5, 18.5), 4.2, 3.5);
        glass.setCenter(QPointF(17.5, 18));
        glass.setFocalPoint(QPointF(16.5, 17));
        p.setBrush(glass);
        p.drawEllipse(QPointF(17.5, 18.5), 4.2, 3.5);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 200));
        p.drawEllipse(QPointF(5.2, 17.3), 1.0, 0.8);
        p.drawEllipse(QPointF(16.2, 17.3), 1.0, 0.8);
    });
}

}  // namespace artwork

}  // namespace uploader
