#include "serial/qt/TerminationSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <iterator>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace serial {

#ifdef Q_OS_UNIX
namespace {

constexpr int Handled[] = {SIGTERM, SIGINT, SIGHUP};

// The handler's only state: where to write. Set before the handlers go in.
volatile sig_atomic_t writeFd = -1;
struct sigaction previous[std::size(Handled)];

void OnSignal(int signalNumber) {
    const int savedErrno = errno;
    // Fewer bytes than PIPE_BUF go in whole or not at all; a full pipe drops the signal,
    // and a full pipe already holds enough of them.
    [[maybe_unused]] const auto written = ::write(writeFd, &signalNumber, sizeof signalNumber);
    errno = savedErrno;
}

}  // namespace
#endif

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
#ifdef Q_OS_UNIX
    if (::pipe(pipe_) != 0) return;
    for (int fd : pipe_) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Drain);
    writeFd = pipe_[1];

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls: the programs' blocking waits must not fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(Handled); ++i) {
        ::sigaction(Handled[i], &action, &previous[i]);
    }
#endif
}

TerminationSignals::~TerminationSignals() {
#ifdef Q_OS_UNIX
    if (pipe_[0] < 0) return;
    for (size_t i = 0; i < std::size(Handled); ++i) {
        ::sigaction(Handled[i], &previous[i], nullptr);
    }
    writeFd = -1;
    delete notifier_;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
#endif
}

void TerminationSignals::Drain() {
#ifdef Q_OS_UNIX
    int signalNumber = 0;
    while (::read(pipe_[0], &signalNumber, sizeof signalNumber) ==
           static_cast<ssize_t>(sizeof signalNumber)) {
        emit Received(signalNumber);
    }
#endif
}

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
