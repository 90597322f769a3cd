// A status bar of fixed panels with centred text: the hint panel and the link panel. A text
// too long for the first panel's line wraps, and the bar grows upwards over what lies above
// it for as long as that text is shown, so that the whole of it can be read (a port's
// diagnosis is a sentence); the other panels keep their line at the bottom.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>
#include <vector>

namespace uploader {

class TStatusBar : public QWidget {
    Q_OBJECT
public:
    // One panel per width; a width of -1 takes whatever the others leave.
    TStatusBar(const std::vector<int>& widths, QWidget* parent = nullptr);

    QString PanelText(int index) const;
    void SetPanelText(int index, const QString& text);
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    QLabel* Panel(int index) const { return panels_.at(static_cast<size_t>(index)); }

signals:
    void PanelTextChanged(int index, const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void Arrange();

    std::vector<int> widths_;
    std::vector<QLabel*> panels_;
    QRect home_;            // the one-line place the owner gave the bar
    bool growing_ = false;  // the bar is moving itself, not being placed
};

}  // namespace uploader
