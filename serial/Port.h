// The transport seam: both programs' cores talk to a serial line only through these two
// interfaces, so a real port, an in-memory board or a pseudo-terminal can stand behind them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace serial {

// A failure of the port itself: it cannot be opened, refuses a byte, or the line hung up
// (an unplugged USB adapter). The text is meant for the user.
class PortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why a port could not be opened, for a diagnosis the user can act on.
enum class OpenFailure { None, PermissionDenied, InUse, NotFound, Other };

// The user's words for a reason: "permission denied: add your user to the 'dialout' group,
// then log in again", "in use by another program", "does not exist". None and Other have no
// words of their own (Other takes the system's text, see the overload below).
std::string DescribeOpenFailure(OpenFailure reason);
// As above, with systemText standing for Other.
std::string DescribeOpenFailure(OpenFailure reason, const std::string& systemText);

// An open that failed. what() reads "Cannot open DEVICE: " followed by Explanation().
class PortOpenError : public PortError {
public:
    PortOpenError(std::string device, OpenFailure reason, std::string text);

    const std::string& Device() const { return device_; }
    OpenFailure Reason() const { return reason_; }
    // The system's own text for the failure, whatever the reason.
    const std::string& SystemText() const { return text_; }
    // The words for the user: the reason's (DescribeOpenFailure), the system's text when the
    // reason is Other, and for a "usb:SERIAL" name no adapter has, the text saying so.
    const std::string& Explanation() const { return explanation_; }

private:
    std::string device_;
    OpenFailure reason_;
    std::string text_;
    std::string explanation_;
};

// 9600 baud, 8 data bits, no parity, 1 stop bit and no flow control are fixed for every
// programmer board; only the modem lines differ between the two programs.
struct LineSettings {
    uint32_t baud = 9600;
    bool dtr = false;
    bool rts = false;
};

class IPort {
public:
    virtual ~IPort() = default;

    // Opens the named device for exclusive use; throws PortError when it cannot.
    virtual void Open(const std::string& name, const LineSettings& settings) = 0;
    // Closes the port; nothing happens when it is closed already.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // Hands the bytes to the line; throws PortError when the port refuses them.
    virtual void Write(const uint8_t* data, size_t count) = 0;
    void WriteByte(uint8_t byte) { Write(&byte, 1); }

    // Number of received bytes not yet read; throws PortError on a dead line.
    virtual size_t BytesWaiting() = 0;

    // Waits, blocking in the OS, until at least one byte has arrived or timeoutMs has passed,
    // then copies up to maxCount waiting bytes. Returns the count, 0 on a time-out.
    // A timeout of 0 only takes what is already waiting. Throws PortError on a dead line, and
    // serial::Interrupted when a port built with a StopSignal is asked to stop.
    virtual size_t Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) = 0;

    // Discards received bytes not yet read and/or bytes not yet sent.
    virtual void Flush(bool input, bool output) = 0;
};

// A port owned elsewhere, used through another owner: every call goes to it unchanged. A port
// that watches or alters one call derives from it and overrides that call.
class ForwardingPort : public IPort {
public:
    explicit ForwardingPort(IPort& inner) : inner_(inner) {}
    void Open(const std::string& name, const LineSettings& settings) override {
        inner_.Open(name, settings);
    }
    void Close() override { inner_.Close(); }
    bool IsOpen() const override { return inner_.IsOpen(); }
    void Write(const uint8_t* data, size_t count) override { inner_.Write(data, count); }
    size_t BytesWaiting() override { return inner_.BytesWaiting(); }
    size_t Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) override {
        return inner_.Read(buffer, maxCount, timeoutMs);
    }
    void Flush(bool input, bool output) override { inner_.Flush(input, output); }

private:
    IPort& inner_;
};

class IClock {
public:
    virtual ~IClock() = default;
    // Time on a monotonic clock.
    virtual std::chrono::milliseconds Now() = 0;
    // Suspends the calling thread for the given time. A clock built with a StopSignal
    // throws serial::Interrupted when a stop is requested before or during the pause.
    virtual void Pause(std::chrono::milliseconds duration) = 0;

    // Plain-number forms for code that counts in milliseconds.
    uint64_t NowMs() { return static_cast<uint64_t>(Now().count()); }
    void PauseMs(uint32_t ms) { Pause(std::chrono::milliseconds(ms)); }
};

}  // namespace serial
