// The real serial port and the system's list of ports, with one whole implementation per
// platform: serial/posix (termios, /sys) and serial/windows (Win32, SetupAPI). No Qt: the
// command line and the board simulator link this without any toolkit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/Port.h"
#include "serial/core/StopSignal.h"

namespace serial {

// One port the system knows, as the programs list it for the user.
struct PortInfo {
    // What SystemPort::Open takes and the user sees: "/dev/ttyUSB0", "COM7".
    std::string name;
    // The system's words for it: "USB Serial Port (COM7)", "FT232R USB UART"; "" when none.
    std::string description;
    // Where the system knows them (USB adapters): ids and the adapter's serial number, which
    // survive a replug and a reboot where ttyUSBn and COMn do not.
    std::optional<uint16_t> vendorId;
    std::optional<uint16_t> productId;
    std::string serialNumber;
};

// The system's serial ports sorted by name as text ("COM10" before "COM2"). Linux: the tty
// devices that have a driver; Windows: the COM ports the system knows. Never throws: a list
// the system will not give comes back empty.
std::vector<PortInfo> SystemPorts();

// The device a user's port name stands for: "usb:SERIAL" picks the listed adapter with that
// serial number (throws PortOpenError with NotFound when none has it); any other name is
// returned as given.
std::string ResolvePortName(const std::string& name, const std::vector<PortInfo>& ports);

// The platform's serial port behind IPort. Meant for one worker thread; every wait blocks in
// the OS against one monotonic deadline and ends at once with serial::Interrupted when the
// port's StopSignal is raised.
class SystemPort : public IPort {
public:
    // stop, when given, must outlive the port.
    explicit SystemPort(StopSignal* stop = nullptr);
    ~SystemPort() override;
    SystemPort(const SystemPort&) = delete;
    SystemPort& operator=(const SystemPort&) = delete;

    // 8N1 at settings.baud, raw, no flow control of any kind (XON and XOFF are data), DTR and
    // RTS as given (a line without modem control, such as a pseudo-terminal, is accepted),
    // both queues cleared, for exclusive use. A symbolic link is followed first, so the link
    // and its device are one port. Throws PortOpenError telling why it cannot open.
    void Open(const std::string& name, const LineSettings& settings) override;
    // Never waits for unsent output to drain.
    void Close() override;
    bool IsOpen() const override;
    void Write(const uint8_t* data, size_t count) override;
    size_t BytesWaiting() override;
    size_t Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) override;
    void Flush(bool input, bool output) override;

    // The name given to the last Open.
    const std::string& Name() const;
    // Whether the driver runs in low-latency mode since the last Open (Linux: an FTDI adapter
    // then hands over short packets after 1 ms instead of 16).
    bool LowLatency() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace serial
