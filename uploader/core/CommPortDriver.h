// The uploader's serial port component: the small set of port operations the uploader's link
// relies on, on top of serial::IPort. It keeps the old component's habits that the link's
// timing depends on: a port number that only takes effect while closed, a nesting suspension
// of the component's own polling (which throws away input nobody asked for), and reads that
// end on 500 ms of silence rather than on a fixed deadline.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "serial/Port.h"

namespace uploader {

enum class PortNumber { pnCOM1 = 1, pnCOM2 = 2, pnCOM3 = 3, pnCOM4 = 4 };

class CommPortDriver {
public:
    // Silence that ends a read, and the component's polling interval.
    static constexpr uint32_t InputTimeout = 500;
    static constexpr uint32_t ComPortPollingDelay = 100;

    // names: the devices behind COM1 to COM4. The port starts closed with COM1 selected.
    CommPortDriver(serial::IPort& port, serial::IClock& clock, std::array<std::string, 4> names);

    // Takes effect only while the port is closed; ignored while it is open.
    void SetComPort(PortNumber number);
    PortNumber ComPort() const { return comPort_; }
    const std::string& DeviceName(PortNumber number) const;
    // Puts another device behind a port number (the window's port menu); used from the next
    // open on.
    void SetDeviceName(PortNumber number, std::string name);

    // Opens the selected port at 9600 8N1, no flow control, DTR and RTS raised. Returns true
    // when the port is open afterwards; an open port stays as it is and gives true.
    bool Open();
    // Why the last Open failed (None after a successful one), and the user's words for it:
    // DescribeOpenFailure's text, or the system's when there is no better one.
    serial::OpenFailure LastOpenFailure() const { return openFailure_; }
    const std::string& LastOpenError() const { return openError_; }
    // Nothing happens when the port is closed already.
    void Close();
    bool IsOpen() const;

    // Discards received bytes not yet read and bytes not yet sent.
    void Flush(bool input, bool output);

    // Nesting: while the count is above zero the component does not read the port by itself.
    // Input that reached the port while polling ran is gone when the count leaves zero.
    void SuspendPolling();
    void ResumePolling();
    int PollingSuspension() const { return suspension_; }
    // What the component's own polling did in the meantime: while open and not suspended,
    // whatever arrived is read and dropped. The engine calls it when it is idle or pausing.
    void PollAndDiscard();

    // Queues one byte; the result is not looked at by the uploader. Dropped when closed.
    void SendByte(uint8_t byte);
    // Stores up to count bytes from buffer[0]; returns once count bytes came or once more than
    // InputTimeout ms passed since the last byte came (or since the call began). Returns 0 at
    // once when the port is closed.
    size_t ReadData(char* buffer, size_t count);
    // True and the byte when one came before InputTimeout ms of silence; false otherwise, and
    // byte keeps its old value.
    bool ReadByte(uint8_t& byte);

private:
    // A dead line (unplugged adapter) closes the port: from then on the link sees a closed
    // port, which answers nothing, as the old component did after a failed read.
    void LineLost();

    serial::IPort& port_;
    serial::IClock& clock_;
    std::array<std::string, 4> names_;
    PortNumber comPort_ = PortNumber::pnCOM1;
    int suspension_ = 0;
    serial::OpenFailure openFailure_ = serial::OpenFailure::None;
    std::string openError_;
};

}  // namespace uploader
