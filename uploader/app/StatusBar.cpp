/*
 * Builds one sunken, centred label per configured width and places each by hand, with no layout
 * manager. home_ records the one-line geometry the owner gives the bar, through the resize and
 * move events. Arrange then grows the bar upwards from home_'s bottom edge when the first panel's
 * wrapped text needs more than one line, and shrinks it back when the text gets shorter. growing_
 * marks the bar's own setGeometry call, so the events it causes neither overwrite home_ nor
 * re-enter Arrange.
 */
#include "uploader/app/StatusBar.h"

#include <algorithm>

namespace uploader {

TStatusBar::TStatusBar(const std::vector<int>& widths, QWidget* parent)
    : QWidget(parent), widths_(widths) {
    for (size_t i = 0; i < widths_.size(); ++i) {
        auto* panel = new QLabel(this);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setAlignment(Qt::AlignCenter);
        panel->setObjectName(QStringLiteral("Panel%1").arg(i));
        // A long text must not widen the panel; the first one wraps it (see Arrange).
        panel->setTextFormat(Qt::PlainText);
        panel->setWordWrap(i == 0);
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
    // Only the first panel can change the bar's height, so only its text rearranges.
    if (index == 0) Arrange();
    emit PanelTextChanged(index, text);
}

void TStatusBar::resizeEvent(QResizeEvent*) {
    if (!growing_) home_ = geometry();
    Arrange();
}

void TStatusBar::moveEvent(QMoveEvent*) {
    if (!growing_) home_ = geometry();
}

void TStatusBar::Arrange() {
    if (growing_ || panels_.empty()) return;
    int fixed = 0;
    for (int w : widths_) {
        if (w >= 0) fixed += w;
    }
    const int lineHeight = std::max(0, home_.height() - 1);
    const auto panelWidth = [&](size_t i) {
        // With widths {200, -1} and a home 500 wide, fixed is 200 and the -1 panel gets 300; a
        // negative leftover becomes 0.
        return widths_[i] >= 0 ? widths_[i] : std::max(0, home_.width() - fixed);
    };
    // Panels sit one pixel apart, as on a classic status bar.
    QLabel* first = panels_[0];
    const int firstWidth = std::max(0, panelWidth(0) - 2);
    int firstHeight = lineHeight;
    if (!first->text().isEmpty()) {
        // The label's own layout and the plain font measure differ by a pixel: room for both.
        const int frame = 2 * first->frameWidth();
        const QRect text =
            first->fontMetrics().boundingRect(QRect(0, 0, std::max(0, firstWidth - frame), 10000),
                                              Qt::AlignCenter | Qt::TextWordWrap, first->text());
        firstHeight =
            std::max({lineHeight, first->heightForWidth(firstWidth), text.height() + frame});
    }
    // One pixel above the first panel, so a bar whose first panel needs one line is exactly
    // home_'s height: a home 20 high gives lineHeight 19 and height 20.
    const int height = firstHeight + 1;
    if (parentWidget() != nullptr && geometry().height() != height) {
        growing_ = true;
        // The bottom edge stays at home_'s: a home at y 400, 20 high, grown to 41 puts the top at
        // y 379.
        setGeometry(home_.x(), home_.y() + home_.height() - height, home_.width(), height);
        growing_ = false;
        // Raised so the grown bar covers the sibling widgets it now overlaps.
        if (height > home_.height()) raise();
    }
    first->setGeometry(0, 1, firstWidth, firstHeight);
    int x = panelWidth(0);
    for (size_t i = 1; i < panels_.size(); ++i) {
        const int w = panelWidth(i);
        // The other panels keep the one-line height, aligned to the bar's bottom edge.
        panels_[i]->setGeometry(x, height - lineHeight, std::max(0, w - 2), lineHeight);
        x += w;
    }
}

}  // namespace uploader
