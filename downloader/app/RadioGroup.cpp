/*
 * A QGroupBox whose radio buttons are placed by hand. Each item's QButtonGroup id is its index, so
 * the checked id is the item index, and a click on any item is re-emitted as Click. PlaceItems
 * reflows the items whenever the box is resized.
 */
#include "downloader/app/RadioGroup.h"

#include <QFontMetrics>

namespace downloader {

TRadioGroup::TRadioGroup(const QString& title, const QStringList& items, int columns,
                         QWidget* parent)
    : QGroupBox(title, parent), columns_(columns < 1 ? 1 : columns) {
    for (int i = 0; i < items.size(); ++i) {
        auto* item = new QRadioButton(items.at(i), this);
        buttons_.addButton(item, i);
        items_.push_back(item);
    }
    connect(&buttons_, &QButtonGroup::idClicked, this, [this](int) { emit Click(); });
    PlaceItems();
}

void TRadioGroup::SetItemIndex(int index) {
    if (index >= 0 && index < Count()) Item(index)->setChecked(true);
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    PlaceItems();
}

// Items fill the space below the title row by row, columns of equal width.
void TRadioGroup::PlaceItems() {
    if (items_.empty()) return;
    const int top = fontMetrics().height() + 1;
    const int left = 8;
    // Rounded up: 5 items in 2 columns take (5 + 1) / 2 = 3 rows.
    const int rows = (Count() + columns_ - 1) / columns_;
    const int columnWidth = (width() - 2 * left) / columns_;
    const int rowHeight = rows > 0 ? (height() - top - 2) / rows : 0;
    for (int i = 0; i < Count(); ++i) {
        const int row = i / columns_;
        const int column = i % columns_;
        Item(i)->setGeometry(left + column * columnWidth, top + row * rowHeight, columnWidth,
                             rowHeight);
    }
}

}  // namespace downloader
