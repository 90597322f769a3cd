#include "uploader/app/StatusBar.h"

namespace uploader {

TStatusBar::TStatusBar(const std::vector<int>& widths, QWidget* parent)
    : QWidget(parent), widths_(widths) {
    for (size_t i = 0; i < widths_.size(); ++i) {
        auto* panel = new QLabel(this);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setAlignment(Qt::AlignCenter);
        panel->setObjectName(QStringLiteral("Panel%1").arg(i));
        // A long hint must not widen the panel or wrap into a second line.
        panel->setTextFormat(Qt::PlainText);
        panel->setMinimumWidth(0);
        panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        panels_.push_back(panel);
    }
    Arrange();
}

QString TStatusBar::PanelText(int index) const {
    return panels_.at(static_cast<size_t>(index))->text();
}

void TStatusBar::SetPanelText(int index, const QString& text) {
    QLabel* panel = panels_.at(static_cast<size_t>(index));
    if (panel->text() == text) return;
    panel->setText(text);
    emit PanelTextChanged(index, text);
}

void TStatusBar::resizeEvent(QResizeEvent*) { Arrange(); }

void TStatusBar::Arrange() {
    int fixed = 0;
    for (int w : widths_) {
        if (w >= 0) fixed += w;
    }
    int x = 0;
    for (size_t i = 0; i < panels_.size(); ++i) {
        const int w = widths_[i] >= 0 ? widths_[i] : std::max(0, width() - fixed);
        // Panels sit one pixel apart, as on a classic status bar.
        panels_[i]->setGeometry(x, 1, std::max(0, w - 2), std::max(0, height() - 1));
        x += w;
    }
}

}  // namespace uploader
