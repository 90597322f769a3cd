// The application's hint event: follows the pointer from control to control and reports the
// hint of the one under it (its statusTip), or an empty text where it has none. Nothing pops
// up; the window decides where the text goes.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace uploader {

class TAppEvents : public QObject {
    Q_OBJECT
public:
    // parent: the window whose controls never show pop-up tips.
    explicit TAppEvents(QWidget* parent);
    ~TAppEvents() override;

    QString Hint() const { return hint_; }
    // The control whose hint Hint() is; null when there is none.
    const QWidget* HintSource() const { return source_; }
    // The hint of a control: its own, or that of the nearest container that has one.
    static QString HintOf(const QWidget* widget);
    // That container (or the control itself); null when none has a hint.
    static const QWidget* HintSourceOf(const QWidget* widget);

signals:
    void OnHint();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetHint(const QWidget* source);
    bool InOwnWindow(const QWidget* widget) const;

    QString hint_;
    QPointer<const QWidget> source_;
};

}  // namespace uploader
