// A titled group of radio buttons laid out in columns, with one item index and a click event:
// the shape of the window's Code Memory choice.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>

#include <vector>

namespace downloader {

class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent);

    // Index of the checked item, -1 when none is checked.
    int ItemIndex() const { return buttons_.checkedId(); }
    // Checks an item without a click event.
    void SetItemIndex(int index);
    QRadioButton* Item(int index) const { return items_.at(static_cast<size_t>(index)); }
    int Count() const { return static_cast<int>(items_.size()); }

signals:
    // The user clicked an item (the index has been updated already).
    void Click();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceItems();

    QButtonGroup buttons_;
    std::vector<QRadioButton*> items_;
    int columns_;
};

}  // namespace downloader
