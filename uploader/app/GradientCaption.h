// The strip across the top of the window: the caption text on a colour gradient.
#pragma once

#include <QWidget>

namespace uploader {

class TGradientCaption : public QWidget {
    Q_OBJECT
public:
    explicit TGradientCaption(const QString& caption, QWidget* parent = nullptr);
    QString Caption() const { return caption_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
};

}  // namespace uploader
