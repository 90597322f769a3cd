#include "serial/qt/QtSerialPort.h"

#include <QSerialPort>

#include <algorithm>
#include <chrono>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <cerrno>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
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

std::string OpenFailure(const std::string& name, const QSerialPort& port) {
    std::string reason;
    switch (port.error()) {
        case QSerialPort::DeviceNotFoundError:
            reason = "no such port";
            break;
        case QSerialPort::PermissionError:
            reason = "the port is in use by another program, or access is denied";
            break;
        default:
            reason = port.errorString().toStdString();
            break;
    }
    return "Cannot open " + name + ": " + reason;
}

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
    return false;
#endif
}

}  // namespace

QtSerialPort::QtSerialPort() = default;

QtSerialPort::~QtSerialPort() { Close(); }

void QtSerialPort::Open(const std::string& name, const LineSettings& settings) {
    if (IsOpen()) return;
    name_ = name;
    baud_ = settings.baud;
    lowLatency_ = false;
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(QString::fromStdString(name));
    port->setBaudRate(static_cast<qint32>(settings.baud));
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    // No software flow control: XON and XOFF are the board's handshake bytes and must reach us.
    port->setFlowControl(QSerialPort::NoFlowControl);
    if (!port->open(QIODevice::ReadWrite)) throw PortError(OpenFailure(name, *port));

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
        throw PortError("Cannot open " + name + ": " + reason);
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
    if (count == 0) return;
    const qint64 queued =
        port_->write(reinterpret_cast<const char*>(data), static_cast<qint64>(count));
    if (queued != static_cast<qint64>(count)) Fail("write");

    const auto wireMs = static_cast<int64_t>(count) * 10 * 1000 / std::max<uint32_t>(baud_, 1);
    const auto deadline = Clock::now() + std::chrono::milliseconds(1000 + wireMs);
    while (port_->bytesToWrite() > 0) {
        const int left = MsLeft(deadline);
        if (left == 0) {
            throw PortError(name_ + ": write failed: the port did not take the bytes in time");
        }
        if (port_->waitForBytesWritten(left)) continue;
        if (port_->error() != QSerialPort::TimeoutError && port_->error() != QSerialPort::NoError) {
            Fail("write");
        }
        port_->clearError();
    }
}

void QtSerialPort::Pull(int waitMs) {
    if (port_->waitForReadyRead(waitMs)) return;
    const auto error = port_->error();
    if (error == QSerialPort::TimeoutError || error == QSerialPort::NoError) {
        port_->clearError();
        return;
    }
    // Any other error ends the link: on a hung-up line the wait fails at once, every time,
    // so going on would turn the caller's time-out into a busy loop.
    Fail("read");
}

size_t QtSerialPort::BytesWaiting() {
    CheckOpen();
    // With no event loop nothing moves input into the port by itself.
    Pull(0);
    return static_cast<size_t>(port_->bytesAvailable());
}

size_t QtSerialPort::Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) {
    CheckOpen();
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
