/*
 * Shows the window's file dialogs and message boxes through Qt. Both file dialogs go through Run,
 * which starts each in the folder of the last accepted file and records the new file's folder, so
 * Open and Save share one remembered folder. Each box is modal with a single OK button.
 */
#include "uploader/app/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace uploader {

namespace {

// exec blocks in its own event loop until the box is dismissed; nothing is returned, since OK is
// the only answer.
void Box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace

// Returns empty on cancel or no selection, leaving folder_ unchanged; accepting /home/u/a.hex sets
// folder_ to /home/u.
QString TQtDialogs::Run(QFileDialog& dialog) {
    if (!folder_.isEmpty()) dialog.setDirectory(folder_);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return {};
    folder_ = QFileInfo(files.first()).absolutePath();
    return files.first();
}

QString TQtDialogs::OpenDialog1Execute(QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The chosen path and file must exist.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QString::fromLatin1(dialogs::OpenDialogFilter));
    // A typed name without a suffix gets one, so "prog" becomes "prog.hex".
    dialog.setDefaultSuffix(QString::fromLatin1(dialogs::OpenDefaultSuffix));
    return Run(dialog);
}

QString TQtDialogs::SaveDialog1Execute(QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QString::fromLatin1(dialogs::SaveDialogFilter));
    dialog.setDefaultSuffix(QString::fromLatin1(dialogs::SaveDefaultSuffix));
    // Asking before overwriting is the dialog's default (DontConfirmOverwrite stays off).
    return Run(dialog);
}

void TQtDialogs::ErrorBox(QWidget* parent, const QString& message) {
    Box(parent, QMessageBox::Critical, QStringLiteral("Error"), message);
}

void TQtDialogs::ApplicationError(QWidget* parent, const QString& message) {
    // No application title is set, so the box carries the program's name.
    Box(parent, QMessageBox::Critical, QCoreApplication::applicationName(), message);
}

void TQtDialogs::ShowMessage(QWidget* parent, const QString& message) {
    Box(parent, QMessageBox::NoIcon, QCoreApplication::applicationName(), message);
}

}  // namespace uploader
