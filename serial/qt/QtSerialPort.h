// The real serial port: QSerialPort's blocking API behind IPort.
//
// Meant for one worker thread with no event loop: Open creates the QSerialPort on the calling
// thread, and every later call, Close and the destructor included, belongs on that thread
// (or comes after it has ended). Every wait blocks in the OS against one monotonic deadline and
// ends at once with serial::Interrupted when the port's StopSignal is raised.
#pragma once

#include <memory>
#include <string>

#include "serial/Port.h"
#include "serial/core/StopSignal.h"

class QSerialPort;

namespace serial {

class QtSerialPort : public IPort {
public:
    // stop, when given, must outlive the port: Read, Write and BytesWaiting then throw
    // Interrupted as soon as a stop is requested, and before they wait when one is.
    explicit QtSerialPort(StopSignal* stop = nullptr);
    ~QtSerialPort() override;
    QtSerialPort(const QtSerialPort&) = delete;
    QtSerialPort& operator=(const QtSerialPort&) = delete;

    // 8N1 at settings.baud, no flow control of any kind, DTR and RTS as given (a line without
    // modem control, such as a pseudo-terminal, is accepted), both queues cleared. Takes a
    // system name ("ttyUSB0", "COM3") or a device path ("/dev/pts/5"); a symbolic link is
    // followed first, so the link and its device are one port, locked as one. Nothing happens
    // when the port is open already. Throws PortOpenError telling why it cannot open.
    void Open(const std::string& name, const LineSettings& settings) override;
    void Close() override;
    bool IsOpen() const override;

    // Returns once the kernel holds the bytes; throws PortError when it does not take them
    // within a second plus their wire time.
    void Write(const uint8_t* data, size_t count) override;
    size_t BytesWaiting() override;
    size_t Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) override;
    void Flush(bool input, bool output) override;

    // The name given to the last Open.
    const std::string& Name() const { return name_; }
    // Whether the driver runs in low-latency mode since the last Open (an FTDI adapter then
    // hands over short packets after 1 ms instead of 16). False for ptys and most drivers.
    bool LowLatency() const { return lowLatency_; }

private:
    void CheckOpen() const;
    // Throws Interrupted when a stop is requested.
    void CheckStop() const;
    // Blocks until data is in Qt's write buffer no more.
    void Drain(int waitMs);
    // One blocking wait for input of at most waitMs; throws on a dead line and on a stop.
    void Pull(int waitMs);
    // Lets Qt take what the line holds, waiting at most waitMs; whether input came.
    bool Take(int waitMs);
    // Turns the port's current error into a PortError; a hung-up line is closed first.
    [[noreturn]] void Fail(const std::string& action);
    bool LineHungUp() const;

    StopSignal* stop_;
    std::unique_ptr<QSerialPort> port_;
    std::string name_;
    uint32_t baud_ = 9600;
    bool lowLatency_ = false;
};

// Why Qt failed to open a port. qtError is the QSerialPort::SerialPortError it reported;
// accessErrno is what access(2) said about reading and writing the device, 0 when allowed.
// Qt reports a port held by another program and one the user may not open alike, as a
// PermissionError: the device's own access rights tell the two apart.
OpenFailure ClassifyOpenFailure(int qtError, int accessErrno);

}  // namespace serial
