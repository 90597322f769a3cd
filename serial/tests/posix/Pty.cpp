/*
 * Opens a pseudo-terminal pair that stands in for a serial line. The code under test opens the
 * slave by its path, and the test plays the far end through the master with Write and Read.
 * FillOutput fills the slave's output until a write would block. CloseMaster hangs up the far end
 * early, and the destructor closes whatever is still open.
 */
#include "serial/tests/posix/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace serial::testing {

Pty::Pty() {
    char name[256] = {};
    // The name buffer gets the slave's path; null termios and window-size arguments leave the
    // defaults that the raw-mode setup below replaces.
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    path_ = name;
    // A pty starts cooked, with echo and software flow control; the far end of a serial
    // line is raw.
    termios attributes{};
    ::tcgetattr(slave_, &attributes);
    ::cfmakeraw(&attributes);
    ::tcsetattr(slave_, TCSANOW, &attributes);
}

Pty::~Pty() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
}

void Pty::Write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    // Keeps writing after partial writes and retries on EINTR. Any other error, or a zero-byte
    // write, throws.
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("write to the pty master failed");
        done += static_cast<size_t>(n);
    }
}

std::vector<uint8_t> Pty::Read(size_t count, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> got;
    // Collects up to count bytes until the deadline and may return fewer. Each poll waits only the
    // time left, and a poll time-out or interrupt loops back to check the deadline. A read of 0 or
    // an error ends early with what has been gathered.
    while (got.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd fd{master_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
        uint8_t buffer[512];
        const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

size_t Pty::FillOutput() {
    ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) | O_NONBLOCK);
    const std::vector<uint8_t> block(4096, 0x55);
    size_t total = 0;
    for (;;) {
        const ssize_t n = ::write(slave_, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) & ~O_NONBLOCK);
    return total;
}

void Pty::CloseMaster() {
    if (master_ >= 0) ::close(master_);
    // Set to -1 so the destructor's call does not close the descriptor a second time.
    master_ = -1;
}

}  // namespace serial::testing
