// A flat toolbar button in the classic speed-button manner: no frame until the pointer is
// over it, sunken while pressed or down, picture above the caption. The caption is never
// elided: the toolbar's sizes are fixed and "Scan Port" must read whole.
#pragma once

#include <QToolButton>

namespace uploader {

class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace uploader
