#include "uploader/app/Gauge.h"

#include <QPainter>
#include <QStyleOptionFrame>
#include <algorithm>
#include <utility>

namespace uploader {

TGauge::TGauge(QWidget* parent) : QWidget(parent) {}

void TGauge::SetMaxValue(int value) {
    maxValue_ = std::max(0, value);
    update();
}

// Not clamped here: the maximum and the progress arrive as separate updates, and a progress
// that comes before its maximum must not be cut to the old one.
void TGauge::SetProgress(int value) {
    value = std::max(0, value);
    if (value == progress_) return;
    // A read or write reports every byte, while the bar moves a pixel every few dozen of
    // them: repaint only when the bar's edge or the figure moves.
    const bool moved =
        FilledWidth(value) != FilledWidth(progress_) || PercentOf(value) != PercentOf(progress_);
    progress_ = value;
    if (moved) update();
}

void TGauge::SetForeColor(const QColor& color) {
    foreColor_ = color;
    update();
}

int TGauge::PercentDone() const { return PercentOf(progress_); }

gui::LookSpan TGauge::ShownSpan() const {
    // SetProgress makes a negative value 0.
    return gui::SameLookSpan(progress_, [this](int value) {
        value = std::max(0, value);
        return std::pair(FilledWidth(value), PercentOf(value));
    });
}

int TGauge::PercentOf(int progress) const {
    if (maxValue_ <= 0) return 0;
    return static_cast<int>(int64_t{std::min(progress, maxValue_)} * 100 / maxValue_);
}

QRect TGauge::Inner() const { return rect().adjusted(2, 2, -2, -2); }

int TGauge::FilledWidth(int progress) const {
    if (maxValue_ <= 0) return 0;
    return static_cast<int>(int64_t{Inner().width()} * std::min(progress, maxValue_) / maxValue_);
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.frameShape = QFrame::StyledPanel;
    frame.state |= QStyle::State_Sunken;
    frame.lineWidth = 1;
    const QRect inner = Inner();
    p.fillRect(inner, Qt::white);

    const int filled = FilledWidth(progress_);
    const QRect bar(inner.left(), inner.top(), filled, inner.height());
    p.fillRect(bar, foreColor_);

    // Black text over the empty part; over the bar whatever contrasts with the phase colour,
    // so the figure stays readable across the edge of the bar.
    const QString text = QString::number(PercentDone()) + QLatin1Char('%');
    p.setFont(font());
    p.save();
    p.setClipRect(inner.adjusted(filled, 0, 0, 0));
    p.setPen(Qt::black);
    p.drawText(inner, Qt::AlignCenter, text);
    p.restore();
    p.save();
    p.setClipRect(bar);
    p.setPen(foreColor_.lightness() > 160 ? QColor(Qt::black) : QColor(Qt::white));
    p.drawText(inner, Qt::AlignCenter, text);
    p.restore();

    style()->drawPrimitive(QStyle::PE_Frame, &frame, &p, this);
}

}  // namespace uploader
