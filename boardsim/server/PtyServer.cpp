#include "boardsim/server/PtyServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "boardsim/server/Options.h"

namespace boardsim {

namespace {

int OpenSlave(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Raw, so that CR, XON and XOFF pass as data; the PC's own open may set the same again.
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        tio.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

}  // namespace

uint64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

PtyServer::PtyServer(serial::IDevice& board, std::function<bool()> afterInput)
    : board_(board), afterInput_(std::move(afterInput)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        Fail(SystemError("cannot open a pseudo-terminal"));
    }
    const char* name = ::ptsname(master_);
    if (!name) Fail(SystemError("cannot name the pseudo-terminal"));
    path_ = name;
    // Our own descriptor on the slave keeps the terminal alive between the PC's opens: with no
    // slave open the master reads EIO and polls as hung up, and the bytes of a PC that opens
    // at once could be lost.
    slave_ = OpenSlave(path_);
    if (slave_ < 0) Fail(SystemError("cannot open " + path_));
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Packet mode tells us when the PC flushes its input, so that answer bytes still on their
    // way are dropped with what the flush discarded.
    int packetMode = 1;
    if (::ioctl(master_, TIOCPKT, &packetMode) != 0) Fail(SystemError("cannot use packet mode"));
}

PtyServer::~PtyServer() {
    if (slave_ >= 0) ::close(slave_);
    ::close(master_);
}

int PtyServer::Run(const volatile sig_atomic_t& stop, const sigset_t& waitMask, ByteLog& log) {
    while (!stop) {
        // What the PC sent, and whether it flushed its input, comes first: bytes the board
        // had sent before such a flush must not arrive after it.
        const bool lineUp = TakeInput(log);
        if (!afterInput_()) {
            log.Flush();
            return RuntimeExitCode;
        }

        const uint64_t now = NowUs();
        SendDue(now, log);
        log.Flush();

        if (!lineUp) {
            Reopen(waitMask, log);
            continue;
        }
        if (!Wait(now, waitMask)) {
            std::fprintf(stderr, "boardsim: %s\n", SystemError("poll").c_str());
            return RuntimeExitCode;
        }
    }
    return 0;
}

bool PtyServer::TakeInput(ByteLog& log) {
    for (;;) {
        uint8_t buffer[4097];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        if (n <= 0) return false;
        const uint64_t now = NowUs();
        if (buffer[0] == TIOCPKT_DATA) {
            for (ssize_t i = 1; i < n; ++i) {
                log.Byte(now, true, buffer[i]);
                board_.Receive(buffer[i], now);
            }
        } else if (buffer[0] & TIOCPKT_FLUSHREAD) {
            if (pendingAt_ < pending_.size()) {
                log.Note(now,
                         "PC flushed its input: " + std::to_string(pending_.size() - pendingAt_) +
                             " answer bytes not delivered");
            }
            pending_.clear();
            pendingAt_ = 0;
        }
    }
}

void PtyServer::SendDue(uint64_t now, ByteLog& log) {
    board_.Transmit(now, pending_);
    while (pendingAt_ < pending_.size()) {
        const ssize_t n =
            ::write(master_, pending_.data() + pendingAt_, pending_.size() - pendingAt_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) log.Byte(now, false, pending_[pendingAt_ + i]);
        pendingAt_ += static_cast<size_t>(n);
    }
    if (pendingAt_ == pending_.size()) {
        pending_.clear();
        pendingAt_ = 0;
    }
}

void PtyServer::Reopen(const sigset_t& waitMask, ByteLog& log) {
    // Our slave descriptor should prevent this; a PC that hung the line up (vhangup) takes it
    // with it. Open a fresh one and give the line a moment, never spin.
    ::close(slave_);
    slave_ = OpenSlave(path_);
    log.Note(NowUs(), "line hung up; terminal reopened");
    const timespec pause{0, 50'000'000};
    ::ppoll(nullptr, 0, &pause, &waitMask);
}

bool PtyServer::Wait(uint64_t now, const sigset_t& waitMask) {
    // With nothing to send the wait has no end.
    pollfd pfd{master_, POLLIN, 0};
    timespec wait{};
    timespec* timeout = nullptr;
    if (!pending_.empty()) {
        pfd.events |= POLLOUT;
    } else if (const auto next = board_.NextOutputAtUs()) {
        const uint64_t left = *next > now ? *next - now : 0;
        wait.tv_sec = static_cast<time_t>(left / 1'000'000);
        wait.tv_nsec = static_cast<long>(left % 1'000'000) * 1000;
        timeout = &wait;
    }
    return ::ppoll(&pfd, 1, timeout, &waitMask) >= 0 || errno == EINTR;
}

}  // namespace boardsim
