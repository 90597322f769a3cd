// Every dialog and message box the window shows goes through this seam, so that window tests
// can answer them without a person. All calls happen on the GUI thread.
#pragma once

#include <QString>

class QFileDialog;
class QWidget;

namespace uploader {

class IDialogs {
public:
    virtual ~IDialogs() = default;

    // Send's file-open dialog (OpenDialog1); an empty result means cancelled.
    virtual QString OpenDialog1Execute(QWidget* parent) = 0;
    // Read's file-save dialog (SaveDialog1); an empty result means cancelled.
    virtual QString SaveDialog1Execute(QWidget* parent) = 0;
    // Send's own box: title "Error", error icon, one OK button.
    virtual void ErrorBox(QWidget* parent, const QString& message) = 0;
    // The application's top-level error handler, which Read leaves its errors to.
    virtual void ApplicationError(QWidget* parent, const QString& message) = 0;
    // A plain message box with one OK button.
    virtual void ShowMessage(QWidget* parent, const QString& message) = 0;
};

// The real dialogs and boxes. Both file dialogs start in the folder of the last file chosen
// in either of them during this run (nothing is kept between runs).
class TQtDialogs : public IDialogs {
public:
    const QString& Folder() const { return folder_; }

    QString OpenDialog1Execute(QWidget* parent) override;
    QString SaveDialog1Execute(QWidget* parent) override;
    void ErrorBox(QWidget* parent, const QString& message) override;
    void ApplicationError(QWidget* parent, const QString& message) override;
    void ShowMessage(QWidget* parent, const QString& message) override;

private:
    QString Run(QFileDialog& dialog);

    QString folder_;  // empty: the dialog's own default
};

// Dialog settings, named so that tests can check them.
namespace dialogs {
inline constexpr const char* OpenDialogFilter = "Intel HEX File (8 bits) (*.hex)";
inline constexpr const char* OpenDefaultSuffix = "hex";
inline constexpr const char* SaveDialogFilter = "Intel Hexfile(8 Bits) (*.HEX)";
inline constexpr const char* SaveDefaultSuffix = "HEX";
}  // namespace dialogs

}  // namespace uploader
