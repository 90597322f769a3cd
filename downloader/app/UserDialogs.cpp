/*
 * Provides the real modal boxes and file dialogs: each box is a QMessageBox with one OK button,
 * titled after its parent window, and each call returns only once the user has closed it.
 */
#include "downloader/app/UserDialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace downloader {

namespace {

void RunBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    // Without a parent the box has an empty title and no owner window.
    QMessageBox box(icon, parent ? parent->windowTitle() : QString(), text, QMessageBox::Ok,
                    parent);
    box.exec();
}

}  // namespace

std::optional<QString> TQtUserDialogs::RunFileDialog(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    // An accepted dialog with no selection counts as cancelled.
    if (files.isEmpty()) return std::nullopt;
    return files.constFirst();
}

void TQtUserDialogs::ShowMessage(QWidget* parent, const QString& text) {
    RunBox(parent, QMessageBox::NoIcon, text);
}

void TQtUserDialogs::ShowError(QWidget* parent, const QString& text) {
    RunBox(parent, QMessageBox::Critical, text);
}

void TQtUserDialogs::ShowNotice(QWidget* parent, const QString& text) {
    RunBox(parent, QMessageBox::Information, text);
}

}  // namespace downloader
