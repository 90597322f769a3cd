// The progress gauge: a sunken horizontal bar in the phase colour with the percentage done
// written across it, the text inverted where the bar covers it.
#pragma once

#include <QColor>
#include <QWidget>

#include "gui/ProgressLook.h"

namespace uploader {

class TGauge : public QWidget {
    Q_OBJECT
public:
    explicit TGauge(QWidget* parent = nullptr);

    int MaxValue() const { return maxValue_; }
    void SetMaxValue(int value);
    int Progress() const { return progress_; }
    void SetProgress(int value);
    QColor ForeColor() const { return foreColor_; }
    void SetForeColor(const QColor& color);
    // Whole percent done, truncated; 0 while the maximum is 0.
    int PercentDone() const;
    // The progress values that look like what the gauge shows now, at its current size.
    gui::LookSpan ShownSpan() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int PercentOf(int progress) const;
    QRect Inner() const;  // inside the frame
    int FilledWidth(int progress) const;

    int maxValue_ = 100;
    int progress_ = 0;
    QColor foreColor_ = Qt::black;
};

}  // namespace uploader
