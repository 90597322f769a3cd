// SIGTERM, SIGINT and SIGHUP as a Qt signal on the thread that owns the object, so that a
// program closes the way its Exit does (stop the run, give the port back, save what must be
// saved) instead of dying mid-transfer. The handlers stay installed while the object lives:
// a second signal while the first is handled comes the same way and never kills the process.
//
// POSIX: serial::TerminationPipe takes the signals, a QSocketNotifier on its pipe hands them
// on. Windows: no such signals reach a windowed program; the object does nothing. One object
// at a time.
#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace serial {

class TerminationPipe;

class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // "SIGTERM", "SIGINT", "SIGHUP"; "signal" for any other number.
    static const char* Name(int signalNumber);

signals:
    void Received(int signalNumber);

private:
    void Drain();

    std::unique_ptr<TerminationPipe> pipe_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace serial
