// The uploader's dialogs and boxes as a test answers them, with every box recorded.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "uploader/app/Dialogs.h"

namespace uploader {

// Answers the dialogs as a test says and records every box.
class FakeDialogs : public IDialogs {
public:
    QString openAnswer;  // empty: the user cancels
    QString saveAnswer;
    int openCalls = 0;
    int saveCalls = 0;
    QStringList errorBoxes;
    QStringList applicationErrors;
    QStringList messages;
    // Runs while Send's error box is open, that is while the worker waits for it.
    std::function<void()> whileErrorBoxOpen;

    QString OpenDialog1Execute(QWidget*) override {
        ++openCalls;
        return openAnswer;
    }
    QString SaveDialog1Execute(QWidget*) override {
        ++saveCalls;
        return saveAnswer;
    }
    void ErrorBox(QWidget*, const QString& message) override {
        errorBoxes << message;
        if (whileErrorBoxOpen) whileErrorBoxOpen();
    }
    void ApplicationError(QWidget*, const QString& message) override {
        applicationErrors << message;
    }
    void ShowMessage(QWidget*, const QString& message) override { messages << message; }
};

}  // namespace uploader
