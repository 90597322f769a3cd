#include "serial/TerminationPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

namespace serial {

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

bool MakePipe(int (&fds)[2]) {
    if (::pipe(fds) != 0) return false;
    for (int fd : fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return true;
}

void ClosePipe(int (&fds)[2]) {
    for (int& fd : fds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

}  // namespace

TerminationPipe::TerminationPipe() {
    if (!MakePipe(pipe_)) return;
    if (!MakePipe(cancel_)) {
        ClosePipe(pipe_);
        return;
    }
    writeFd = pipe_[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls: the programs' blocking waits must not fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(Handled); ++i) {
        ::sigaction(Handled[i], &action, &previous[i]);
    }
}

TerminationPipe::~TerminationPipe() {
    if (pipe_[0] < 0) return;
    for (size_t i = 0; i < std::size(Handled); ++i) {
        ::sigaction(Handled[i], &previous[i], nullptr);
    }
    writeFd = -1;
    ClosePipe(pipe_);
    ClosePipe(cancel_);
}

std::vector<int> TerminationPipe::Take() {
    std::vector<int> signals;
    if (pipe_[0] < 0) return signals;
    int signalNumber = 0;
    while (::read(pipe_[0], &signalNumber, sizeof signalNumber) ==
           static_cast<ssize_t>(sizeof signalNumber)) {
        signals.push_back(signalNumber);
    }
    return signals;
}

std::vector<int> TerminationPipe::Wait() {
    if (pipe_[0] < 0) return {};
    pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {cancel_[0], POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || fds[1].revents != 0) return {};
        std::vector<int> signals = Take();
        if (!signals.empty()) return signals;
    }
}

void TerminationPipe::Cancel() {
    if (cancel_[1] < 0) return;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(cancel_[1], &byte, 1);
}

}  // namespace serial
