/*
 * Drives one serial port on top of serial::IPort and a clock. Open maps the selected number to a
 * device name and records why an open failed. A port error during flush, write or read closes the
 * port, so every later call sees a closed port and sends or reads nothing. Reads keep going while
 * bytes keep coming and stop after InputTimeout ms of silence, and polling discards unread input
 * only while no suspension is held.
 */
#include "uploader/core/CommPortDriver.h"

#include <utility>

namespace uploader {

CommPortDriver::CommPortDriver(serial::IPort& port, serial::IClock& clock,
                               std::array<std::string, 4> names)
    : port_(port), clock_(clock), names_(std::move(names)) {}

void CommPortDriver::SetComPort(PortNumber number) {
    // The component applies a new number on its next open only.
    if (!IsOpen()) comPort_ = number;
}

const std::string& CommPortDriver::DeviceName(PortNumber number) const {
    // Numbers 1 to 4 map to indexes 0 to 3, so pnCOM3 selects names_[2].
    return names_[static_cast<size_t>(number) - 1];
}

bool CommPortDriver::Open() {
    // An open port keeps the failure record of its last open.
    if (IsOpen()) return true;
    const std::string& name = DeviceName(comPort_);
    openFailure_ = serial::OpenFailure::None;
    openError_.clear();
    // An empty name is reported as not found without touching the port.
    if (name.empty()) {
        openFailure_ = serial::OpenFailure::NotFound;
        openError_ = "no serial port behind this button";
        return false;
    }
    try {
        port_.Open(name, serial::LineSettings{9600, true, true});
    } catch (const serial::PortOpenError& e) {
        openFailure_ = e.Reason();
        openError_ = e.Explanation();
        return false;
    } catch (const serial::PortError& e) {
        openFailure_ = serial::OpenFailure::Other;
        openError_ = e.what();
        return false;
    }
    // Stale input from before the open would have been polled away at once.
    PollAndDiscard();
    // The discard can hit a dead line and close the port, so the result is read again instead of
    // returning true.
    return IsOpen();
}

void CommPortDriver::Close() {
    try {
        port_.Close();
    } catch (const serial::PortError&) {
        // closing a dead line: it is closed either way
    }
}

bool CommPortDriver::IsOpen() const { return port_.IsOpen(); }

void CommPortDriver::LineLost() { Close(); }

void CommPortDriver::Flush(bool input, bool output) {
    if (!IsOpen()) return;
    try {
        port_.Flush(input, output);
    } catch (const serial::PortError&) {
        LineLost();
    }
}

void CommPortDriver::SuspendPolling() {
    // Only the first of nested suspensions discards pending input.
    if (suspension_ == 0) PollAndDiscard();
    ++suspension_;
}

void CommPortDriver::ResumePolling() {
    // A resume without a matching suspend leaves the count at zero.
    if (suspension_ > 0) --suspension_;
}

void CommPortDriver::PollAndDiscard() {
    if (suspension_ == 0) Flush(true, false);
}

void CommPortDriver::SendByte(uint8_t byte) {
    if (!IsOpen()) return;
    try {
        port_.WriteByte(byte);
    } catch (const serial::PortError&) {
        LineLost();
    }
}

size_t CommPortDriver::ReadData(char* buffer, size_t count) {
    if (!IsOpen()) return 0;
    size_t got = 0;
    uint64_t last = clock_.NowMs();
    while (got < count) {
        const uint64_t now = clock_.NowMs();
        // Silence is measured from the last byte received, or from the start of the call.
        if (now - last > InputTimeout) break;
        // Block in the OS until a byte comes or the silence exceeds InputTimeout.
        const auto wait = static_cast<uint32_t>(last + InputTimeout + 1 - now);
        size_t n = 0;
        try {
            n = port_.Read(reinterpret_cast<uint8_t*>(buffer) + got, count - got, wait);
        } catch (const serial::PortError&) {
            LineLost();
            break;
        }
        if (n > 0) {
            got += n;
            last = clock_.NowMs();
        }
    }
    return got;
}

bool CommPortDriver::ReadByte(uint8_t& byte) {
    char c = 0;
    // ReadData returns 0 or 1 here; on 0 the caller's byte stays untouched.
    if (ReadData(&c, 1) != 1) return false;
    byte = static_cast<uint8_t>(c);
    return true;
}

}  // namespace uploader
