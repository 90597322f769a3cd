#include "serial/qt/QtSerialPort.h"

#include <QSerialPort>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up so that a wait never ends early and then
// has to be repeated with 0.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

#ifdef Q_OS_UNIX
// The device behind a name as Qt would take it ("ttyUSB0" is /dev/ttyUSB0), symbolic links
// followed: the lock file and the exclusive mode then hold for the device however it is named.
// Throws PortOpenError when nothing is there.
std::string ResolveDevice(const std::string& name) {
    const bool isPath =
        name.rfind('/', 0) == 0 || name.rfind("./", 0) == 0 || name.rfind("../", 0) == 0;
    const std::string path = isPath ? name : "/dev/" + name;
    std::error_code error;
    const auto canonical = std::filesystem::canonical(path, error);
    if (!error) return canonical.string();
    if (error == std::errc::no_such_file_or_directory) {
        throw PortOpenError(name, OpenFailure::NotFound, error.message());
    }
    return path;  // a directory we may not search: let the open tell
}

// Waits in poll() until the port's descriptor has the asked events or waitMs has passed, or
// until the stop's wake descriptor turns readable. Returns the port's events, 0 on a time-out.
short PollPort(int fd, short events, int waitMs, const StopSignal* stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    pollfd fds[2] = {{fd, events, 0}, {stop ? stop->WakeFd() : -1, POLLIN, 0}};
    const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    for (;;) {
        const int ready = ::poll(fds, count, MsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (stop && stop->Requested()) throw Interrupted();
        if (ready <= 0) return 0;  // a failing poll: Qt's own look finds the error
        if (fds[0].revents != 0) return fds[0].revents;
    }
}
#endif

// Asks the driver to hand over received bytes at once instead of after its latency timer.
// Any user with the port open may set this flag; ptys and most drivers refuse or ignore it.
bool RequestLowLatency([[maybe_unused]] QSerialPort& port) {
#ifdef Q_OS_LINUX
    const int fd = static_cast<int>(port.handle());
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0) return false;
    if (info.flags & ASYNC_LOW_LATENCY) return true;
    info.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &info) == 0;
#else
    // Windows has no call for it: the FTDI driver's latency timer is set in the port's
    // Device Manager page (Advanced, Latency Timer), where 1 ms gives the same effect.
    return false;
#endif
}

}  // namespace

OpenFailure ClassifyOpenFailure(int qtError, int accessErrno) {
    switch (qtError) {
        case QSerialPort::DeviceNotFoundError:
            return OpenFailure::NotFound;
        case QSerialPort::PermissionError:
            if (accessErrno == EACCES || accessErrno == EPERM) return OpenFailure::PermissionDenied;
            if (accessErrno == ENOENT) return OpenFailure::NotFound;
            return OpenFailure::InUse;
        default:
            return OpenFailure::Other;
    }
}

QtSerialPort::QtSerialPort(StopSignal* stop) : stop_(stop) {}

QtSerialPort::~QtSerialPort() { Close(); }

void QtSerialPort::Open(const std::string& name, const LineSettings& settings) {
    if (IsOpen()) return;
    name_ = name;
    baud_ = settings.baud;
    lowLatency_ = false;
#ifdef Q_OS_UNIX
    const std::string device = ResolveDevice(name);
#else
    const std::string& device = name;
#endif
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(QString::fromStdString(device));
    port->setBaudRate(static_cast<qint32>(settings.baud));
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    // No software flow control: XON and XOFF are the board's handshake bytes and must reach us.
    port->setFlowControl(QSerialPort::NoFlowControl);
    if (!port->open(QIODevice::ReadWrite)) {
        int accessErrno = 0;
#ifdef Q_OS_UNIX
        if (::access(device.c_str(), R_OK | W_OK) != 0) accessErrno = errno;
#endif
        throw PortOpenError(name, ClassifyOpenFailure(port->error(), accessErrno),
                            port->errorString().toStdString());
    }

    // A pseudo-terminal has no modem lines and refuses these with "Inappropriate ioctl for
    // device"; a board behind one works all the same, so a refusal is not an error.
    port->setDataTerminalReady(settings.dtr);
    port->setRequestToSend(settings.rts);
    lowLatency_ = RequestLowLatency(*port);
    port->clearError();

    // Qt keeps whatever the line received before the open; a fresh start must not see it.
    if (!port->clear(QSerialPort::AllDirections)) {
        const std::string reason = port->errorString().toStdString();
        port->close();
        throw PortOpenError(name, OpenFailure::Other, reason);
    }
    port_ = std::move(port);
}

void QtSerialPort::Close() {
    if (!port_) return;
    port_->close();
    port_.reset();
}

bool QtSerialPort::IsOpen() const { return port_ && port_->isOpen(); }

void QtSerialPort::CheckOpen() const {
    if (!IsOpen()) throw PortError("Port " + name_ + " is not open");
}

bool QtSerialPort::LineHungUp() const {
    if (port_->error() == QSerialPort::ResourceError) return true;
#ifdef Q_OS_UNIX
    // A hung-up tty (an unplugged adapter, a pty whose master closed) fails every ioctl with
    // EIO, while Qt reports only a ReadError with a stale errno text.
    termios attributes{};
    const int fd = static_cast<int>(port_->handle());
    if (fd < 0) return true;
    if (::tcgetattr(fd, &attributes) != 0) return errno == EIO || errno == ENXIO || errno == ENODEV;
#elif defined(Q_OS_WIN)
    // A removed USB adapter fails every status query on its handle.
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(port_->handle(), &errors, &status)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_REMOVED ||
               error == ERROR_ACCESS_DENIED || error == ERROR_OPERATION_ABORTED ||
               error == ERROR_INVALID_HANDLE;
    }
#endif
    return false;
}

void QtSerialPort::Fail(const std::string& action) {
    if (LineHungUp()) {
        Close();
        throw PortError("Device disconnected: " + name_);
    }
    const std::string reason = port_->errorString().toStdString();
    port_->clearError();
    throw PortError(name_ + ": " + action + " failed: " + reason);
}

void QtSerialPort::Write(const uint8_t* data, size_t count) {
    CheckOpen();
    CheckStop();
    if (count == 0) return;
    const qint64 queued =
        port_->write(reinterpret_cast<const char*>(data), static_cast<qint64>(count));
    if (queued != static_cast<qint64>(count)) Fail("write");

    const auto wireMs = static_cast<int64_t>(count) * 10 * 1000 / std::max<uint32_t>(baud_, 1);
    try {
        Drain(static_cast<int>(1000 + wireMs));
    } catch (const Interrupted&) {
        // What the stopped write left in Qt's buffer must not go out with a later one.
        port_->clear(QSerialPort::Output);
        throw;
    }
}

void QtSerialPort::CheckStop() const {
    if (stop_) stop_->ThrowIfRequested();
}

void QtSerialPort::Drain(int waitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (port_->bytesToWrite() > 0) {
        CheckStop();
        const int left = MsLeft(deadline);
        if (left == 0) {
            throw PortError(name_ + ": write failed: the port did not take the bytes in time");
        }
#ifdef Q_OS_UNIX
        // Sleep in poll() beside the stop's descriptor, then let Qt write without waiting.
        if (PollPort(static_cast<int>(port_->handle()), POLLOUT, left, stop_) == 0) continue;
        const int qtWait = 0;
#else
        // No descriptor to wait on beside the stop: short slices that look at it in between.
        const int qtWait = std::min(left, 50);
#endif
        if (port_->waitForBytesWritten(qtWait)) continue;
        if (port_->error() != QSerialPort::TimeoutError && port_->error() != QSerialPort::NoError) {
            Fail("write");
        }
        port_->clearError();
    }
}

bool QtSerialPort::Take(int waitMs) {
    if (port_->waitForReadyRead(waitMs)) return true;
    const auto error = port_->error();
    if (error == QSerialPort::TimeoutError || error == QSerialPort::NoError) {
        port_->clearError();
        return false;
    }
    // Any other error ends the link: on a hung-up line the wait fails at once, every time,
    // so going on would turn the caller's time-out into a busy loop.
    Fail("read");
}

void QtSerialPort::Pull(int waitMs) {
    CheckStop();
#ifdef Q_OS_UNIX
    short events = POLLIN;
    if (waitMs > 0) {
        events = PollPort(static_cast<int>(port_->handle()), POLLIN, waitMs, stop_);
        if (events == 0) return;
    }
    if (Take(0) || port_->bytesAvailable() > 0) return;
    // Woken for a hang-up that Qt's own look did not report: end the link rather than poll
    // the same event again and again.
    if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0 && LineHungUp()) Fail("read");
#else
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    do {
        CheckStop();
        if (Take(std::min(MsLeft(deadline), 50))) return;
    } while (MsLeft(deadline) > 0);
#endif
}

size_t QtSerialPort::BytesWaiting() {
    CheckOpen();
    CheckStop();
    // With no event loop nothing moves input into the port by itself.
    Pull(0);
    return static_cast<size_t>(port_->bytesAvailable());
}

size_t QtSerialPort::Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) {
    CheckOpen();
    CheckStop();
    if (port_->bytesAvailable() == 0) {
        if (timeoutMs == 0) {
            Pull(0);
        } else {
            const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
            for (int left = MsLeft(deadline); left > 0 && port_->bytesAvailable() == 0;
                 left = MsLeft(deadline)) {
                Pull(left);
            }
        }
    }
    if (maxCount == 0) return 0;
    const qint64 got = port_->read(reinterpret_cast<char*>(buffer), static_cast<qint64>(maxCount));
    if (got < 0) Fail("read");
    return static_cast<size_t>(got);
}

void QtSerialPort::Flush(bool input, bool output) {
    CheckOpen();
    QSerialPort::Directions directions;
    if (input) directions |= QSerialPort::Input;
    if (output) directions |= QSerialPort::Output;
    if (!directions) return;
    if (!port_->clear(directions)) Fail("clear");
}

}  // namespace serial
