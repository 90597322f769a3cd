// The serial port on POSIX: termios on a non-blocking descriptor, every wait in poll() beside
// the stop signal's descriptor. No buffer of our own: a read takes at most what the caller
// asked for from the kernel, so a device that floods the line fills the kernel's few
// kilobytes and then waits, and the program's memory does not grow.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "serial/SystemPort.h"
#include "serial/core/PortNames.h"
#include "serial/posix/Posix.h"

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up so that a wait never ends early and then
// has to be repeated with 0.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
}

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// What a tty's descriptor says once the line is gone (an unplugged adapter, a pty whose
// master closed): the kernel swaps in operations that fail with these.
bool HangUpErrno(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

speed_t SpeedFor(uint32_t baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

// The device behind a name: "ttyUSB0" is /dev/ttyUSB0, symbolic links followed, so that the
// lock file and the exclusive mode hold for the device however it is named.
std::string ResolveDevice(const std::string& name, const std::string& shownName) {
    const std::string path = DeviceKey(name);
    std::error_code error;
    const auto canonical = std::filesystem::canonical(path, error);
    if (!error) return canonical.string();
    if (error == std::errc::no_such_file_or_directory) {
        throw PortOpenError(shownName, OpenFailure::NotFound, error.message());
    }
    return path;  // a directory we may not search: let the open tell
}

// The process number in a lock file, 0 when it holds none.
pid_t LockOwner(const std::string& path) {
    std::ifstream in(path);
    long pid = 0;
    if (!(in >> pid) || pid <= 0) return 0;
    return static_cast<pid_t>(pid);
}

bool ProcessAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Asks the driver to hand over received bytes at once instead of after its latency timer
// (an FTDI adapter: 1 ms instead of 16). Any user with the port open may set this flag; ptys
// and most drivers refuse or ignore it.
bool RequestLowLatency([[maybe_unused]] int fd) {
#ifdef __linux__
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0) return false;
    if (info.flags & ASYNC_LOW_LATENCY) return true;
    info.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &info) == 0;
#else
    return false;
#endif
}

}  // namespace

namespace posix {

OpenFailure ClassifyOpenError(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return OpenFailure::PermissionDenied;
        case EBUSY:
            return OpenFailure::InUse;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return OpenFailure::NotFound;
        default:
            return OpenFailure::Other;
    }
}

std::string LockDirectory() {
    for (const char* dir : {"/run/lock", "/var/lock", "/tmp"}) {
        if (::access(dir, W_OK) == 0) return dir;
    }
    return {};
}

std::string LockFilePath(const std::string& lockDir, const std::string& device) {
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    std::replace(name.begin(), name.end(), '/', '_');
    return lockDir + "/LCK.." + name;
}

}  // namespace posix

struct SystemPort::Impl {
    StopSignal* stop = nullptr;
    int fd = -1;
    std::string name;
    std::string lockPath;
    uint32_t baud = 9600;
    bool lowLatency = false;

    void CheckOpen() const {
        if (fd < 0) throw PortError("Port " + name + " is not open");
    }
    void CheckStop() const {
        if (stop) stop->ThrowIfRequested();
    }

    // Takes the device's lock file; the process that holds it instead (this one included),
    // 0 when taken. Where no lock can be written the exclusive mode alone guards the port.
    pid_t TakeLock(const std::string& device);
    void ReleaseLock();
    void Configure(const LineSettings& settings, const std::string& shownName);
    void CloseNow();

    // Closes the port and reports the hang-up; every later call finds the port closed, so
    // nothing polls a dead descriptor again.
    [[noreturn]] void HungUp() {
        CloseNow();
        throw PortError("Device disconnected: " + name);
    }
    [[noreturn]] void Fail(const std::string& action, int error) {
        if (HangUpErrno(error)) HungUp();
        throw PortError(name + ": " + action + " failed: " + ErrnoText(error));
    }

    // Blocks in poll() until the port has the asked events, waitMs has passed or a stop is
    // requested (Interrupted). Returns the port's events, 0 on a time-out.
    short Wait(short events, int waitMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        pollfd fds[2] = {{fd, events, 0}, {stop ? stop->WakeFd() : -1, POLLIN, 0}};
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        for (;;) {
            const int ready = ::poll(fds, count, MsLeft(deadline));
            if (ready < 0 && errno != EINTR) Fail("wait", errno);
            CheckStop();
            if (ready > 0 && fds[0].revents != 0) return fds[0].revents;
            if (ready == 0 || MsLeft(deadline) == 0) return 0;
        }
    }
};

pid_t SystemPort::Impl::TakeLock(const std::string& device) {
    const std::string dir = posix::LockDirectory();
    if (dir.empty()) return 0;
    const std::string path = posix::LockFilePath(dir, device);
    // Written aside and linked into place, so that the lock never exists without its owner.
    const std::string draft = path + "." + std::to_string(::getpid());
    const int draftFd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (draftFd < 0) return 0;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    const bool written = ::write(draftFd, text, static_cast<size_t>(length)) == length;
    ::close(draftFd);
    pid_t holder = 0;
    for (int attempt = 0; written && attempt < 2; ++attempt) {
        if (::link(draft.c_str(), path.c_str()) == 0) {
            lockPath = path;
            holder = 0;
            break;
        }
        if (errno != EEXIST) break;  // the directory takes no links: go without a lock file
        holder = LockOwner(path);
        if (holder > 0 && ProcessAlive(holder)) break;
        holder = 0;
        ::unlink(path.c_str());  // left behind by a process that is gone
    }
    ::unlink(draft.c_str());
    return holder;
}

void SystemPort::Impl::ReleaseLock() {
    if (lockPath.empty()) return;
    if (LockOwner(lockPath) == ::getpid()) ::unlink(lockPath.c_str());
    lockPath.clear();
}

void SystemPort::Impl::Configure(const LineSettings& settings, const std::string& shownName) {
    termios attributes{};
    if (::tcgetattr(fd, &attributes) != 0) {
        throw PortOpenError(shownName, OpenFailure::Other, ErrnoText(errno));
    }
    const speed_t speed = SpeedFor(settings.baud);
    if (speed == B0) {
        throw PortOpenError(shownName, OpenFailure::Other,
                            "unsupported baud rate " + std::to_string(settings.baud));
    }
    // Raw 8N1: no echo, no line editing or translation, and no flow control of any kind, since
    // XON and XOFF are the board's handshake bytes (a pty starts cooked with IXON on).
    ::cfmakeraw(&attributes);
    attributes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    attributes.c_iflag |= IGNBRK;
    attributes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
#ifdef CRTSCTS
    attributes.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    // CLOCAL: the modem lines do not hang the line up, nor hold the open.
    attributes.c_cflag |= CS8 | CREAD | CLOCAL;
    // VMIN 1 on a non-blocking descriptor: "nothing yet" reads as EAGAIN, so that a read of 0
    // can only mean a hung-up line (with VMIN 0 the kernel answers 0 for both).
    attributes.c_cc[VMIN] = 1;
    attributes.c_cc[VTIME] = 0;
    ::cfsetispeed(&attributes, speed);
    ::cfsetospeed(&attributes, speed);
    if (::tcsetattr(fd, TCSANOW, &attributes) != 0) {
        throw PortOpenError(shownName, OpenFailure::Other, ErrnoText(errno));
    }

    // A pseudo-terminal has no modem lines and refuses these with ENOTTY; a board behind one
    // works all the same, so a refusal is not an error.
    const int lines = TIOCM_DTR;
    ::ioctl(fd, settings.dtr ? TIOCMBIS : TIOCMBIC, &lines);
    const int rts = TIOCM_RTS;
    ::ioctl(fd, settings.rts ? TIOCMBIS : TIOCMBIC, &rts);
    lowLatency = RequestLowLatency(fd);

    // The kernel keeps whatever the line received before the open; a fresh start must not see
    // it.
    if (::tcflush(fd, TCIOFLUSH) != 0) {
        throw PortOpenError(shownName, OpenFailure::Other, ErrnoText(errno));
    }
}

void SystemPort::Impl::CloseNow() {
    if (fd < 0) return;
    // A UART closes only once its output has drained (for up to 30 s by default), which a
    // stalled line never does: discard what is unsent, and ask the driver not to wait. Only
    // an administrator may change the wait; for everyone else the discarded output suffices.
    ::tcflush(fd, TCOFLUSH);
#ifdef __linux__
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.closing_wait != ASYNC_CLOSING_WAIT_NONE &&
        ::geteuid() == 0) {
        info.closing_wait = ASYNC_CLOSING_WAIT_NONE;
        ::ioctl(fd, TIOCSSERIAL, &info);
    }
#endif
    ::close(fd);
    fd = -1;
    ReleaseLock();
}

SystemPort::SystemPort(StopSignal* stop) : impl_(std::make_unique<Impl>()) { impl_->stop = stop; }

SystemPort::~SystemPort() { impl_->CloseNow(); }

void SystemPort::Open(const std::string& name, const LineSettings& settings) {
    Impl& d = *impl_;
    if (d.fd >= 0) return;
    d.name = name;
    d.baud = settings.baud;
    d.lowLatency = false;

    const std::string target =
        name.rfind("usb:", 0) == 0 ? ResolvePortName(name, SystemPorts()) : name;
    const std::string device = ResolveDevice(target, name);
    if (const pid_t holder = d.TakeLock(device); holder != 0) {
        throw PortOpenError(name, OpenFailure::InUse,
                            "locked by process " + std::to_string(holder));
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        d.ReleaseLock();
        throw PortOpenError(name, posix::ClassifyOpenError(error), ErrnoText(error));
    }
    d.fd = fd;
    try {
        // Exclusive mode: a second open of the device fails with EBUSY (except for root, whom
        // the lock file stops).
        if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
            throw PortOpenError(name, OpenFailure::Other, ErrnoText(errno));
        }
        d.Configure(settings, name);
    } catch (...) {
        d.CloseNow();
        throw;
    }
}

void SystemPort::Close() { impl_->CloseNow(); }

bool SystemPort::IsOpen() const { return impl_->fd >= 0; }

const std::string& SystemPort::Name() const { return impl_->name; }

bool SystemPort::LowLatency() const { return impl_->lowLatency; }

void SystemPort::Write(const uint8_t* data, size_t count) {
    Impl& d = *impl_;
    d.CheckOpen();
    d.CheckStop();
    // The kernel takes the bytes at once unless its buffer is full: then wait for room, for
    // at most a second plus the bytes' wire time.
    const auto wire = std::chrono::milliseconds(static_cast<int64_t>(count) * 10 * 1000 /
                                                std::max<uint32_t>(d.baud, 1));
    const auto deadline = Clock::now() + std::chrono::seconds(1) + wire;
    size_t done = 0;
    try {
        while (done < count) {
            const ssize_t n = ::write(d.fd, data + done, count - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) d.Fail("write", errno);
            const int left = MsLeft(deadline);
            if (left == 0) {
                throw PortError(d.name + ": write failed: the port did not take the bytes in time");
            }
            const short events = d.Wait(POLLOUT, left);
            if (events & (POLLHUP | POLLERR | POLLNVAL)) d.HungUp();
        }
    } catch (const Interrupted&) {
        // What the stopped write left in the kernel must not go out with a later one.
        ::tcflush(d.fd, TCOFLUSH);
        throw;
    }
}

size_t SystemPort::BytesWaiting() {
    Impl& d = *impl_;
    d.CheckOpen();
    d.CheckStop();
    pollfd fd{d.fd, POLLIN, 0};
    if (::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL))) d.HungUp();
    int waiting = 0;
    if (::ioctl(d.fd, FIONREAD, &waiting) != 0) d.Fail("read", errno);
    return static_cast<size_t>(std::max(waiting, 0));
}

size_t SystemPort::Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) {
    Impl& d = *impl_;
    d.CheckOpen();
    d.CheckStop();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool hangUpSeen = false;
    for (;;) {
        if (maxCount > 0) {
            const ssize_t n = ::read(d.fd, buffer, maxCount);
            if (n > 0) return static_cast<size_t>(n);
            if (n == 0) d.HungUp();  // with O_NONBLOCK "nothing yet" is EAGAIN, 0 is the end
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) d.Fail("read", errno);
        } else if (BytesWaiting() > 0) {
            return 0;
        }
        // The poll said the line is gone and the read found nothing left: never poll again.
        if (hangUpSeen) d.HungUp();
        const int left = MsLeft(deadline);
        if (left == 0) return 0;
        const short events = d.Wait(POLLIN, left);
        if (events == 0) return 0;
        hangUpSeen = (events & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
}

void SystemPort::Flush(bool input, bool output) {
    Impl& d = *impl_;
    d.CheckOpen();
    if (!input && !output) return;
    const int which = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    if (::tcflush(d.fd, which) != 0) d.Fail("clear", errno);
    // A hung-up line may still take a flush; its poll tells.
    pollfd fd{d.fd, POLLIN, 0};
    if (::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL))) d.HungUp();
}

}  // namespace serial
