#include "boardsim/process/BoardsimProcess.h"

#include <signal.h>

namespace boardsim {

BoardsimProcess::BoardsimProcess() {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

BoardsimProcess::~BoardsimProcess() { Stop(); }

std::string BoardsimProcess::Start(const QString& program, const QStringList& arguments,
                                   int timeoutMs) {
    path_.clear();
    failure_.clear();
    process_.start(program, arguments);
    if (!process_.waitForStarted(timeoutMs)) {
        failure_ = "cannot start " + program.toStdString();
        return path_;
    }
    while (!process_.canReadLine()) {
        if (!process_.waitForReadyRead(timeoutMs)) {
            failure_ = "boardsim printed no device path";
            return path_;
        }
    }
    path_ = process_.readLine().trimmed().toStdString();
    if (path_.empty()) failure_ = "boardsim printed no device path";
    return path_;
}

void BoardsimProcess::Kill() const {
    const qint64 pid = process_.processId();
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void BoardsimProcess::Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

}  // namespace boardsim
