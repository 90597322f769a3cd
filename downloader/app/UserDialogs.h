// Everything the window asks of the user in a modal box or dialog, behind one interface so
// that tests can answer in place of a user.
#pragma once

#include <QString>

#include <optional>

class QFileDialog;
class QWidget;

namespace downloader {

class IUserDialogs {
public:
    virtual ~IUserDialogs() = default;

    // Runs a file dialog the window has configured (OpenDialog1 or SaveDialog1). Returns the
    // chosen file, or nothing when the user cancelled.
    virtual std::optional<QString> RunFileDialog(QFileDialog& dialog) = 0;
    // The read-back's message box: a plain text and an OK button.
    virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
    // An error that ended an operation.
    virtual void ShowError(QWidget* parent, const QString& text) = 0;
    // A short notice, such as why the window cannot be closed yet.
    virtual void ShowNotice(QWidget* parent, const QString& text) = 0;
};

// The real boxes and dialogs.
class TQtUserDialogs : public IUserDialogs {
public:
    std::optional<QString> RunFileDialog(QFileDialog& dialog) override;
    void ShowMessage(QWidget* parent, const QString& text) override;
    void ShowError(QWidget* parent, const QString& text) override;
    void ShowNotice(QWidget* parent, const QString& text) override;
};

}  // namespace downloader
