/*
 * On POSIX a TerminationPipe catches the signals, and a QSocketNotifier on its read end calls
 * Drain, which emits Received per signal; elsewhere every member does nothing.
 */
#include "serial/qt/TerminationSignals.h"

#include <QSocketNotifier>

#include <csignal>

#ifdef Q_OS_UNIX
#include "serial/TerminationPipe.h"
#endif

namespace serial {

#ifdef Q_OS_UNIX
TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent), pipe_(std::make_unique<TerminationPipe>()) {
    // Without a readable descriptor no notifier is made, so Received never fires.
    if (pipe_->ReadFd() < 0) return;
    notifier_ = new QSocketNotifier(pipe_->ReadFd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Drain);
}

TerminationSignals::~TerminationSignals() {
    // The notifier goes before the pipe it watches.
    delete notifier_;
}

void TerminationSignals::Drain() {
    // Take empties the pipe, so one activation emits every queued signal in order.
    for (const int signalNumber : pipe_->Take()) emit Received(signalNumber);
}
#else
// A complete empty type lets the unique_ptr member be destroyed here.
class TerminationPipe {};

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {}
TerminationSignals::~TerminationSignals() = default;
void TerminationSignals::Drain() {}
#endif

const char* TerminationSignals::Name(int signalNumber) {
    switch (signalNumber) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
#ifdef SIGHUP
        case SIGHUP:
            return "SIGHUP";
#endif
        default:
            return "signal";
    }
}

}  // namespace serial
