// A port that writes every byte each way, and the port's open, close, flush and errors, to a
// text stream: the --trace FILE of both programs, for finding out what happened on a line.
//
//     0.000 open /dev/ttyUSB0 9600 8N1 DTR off RTS off
//    12.345 > 0x0D          a byte from the PC to the board
//    12.401 < 0x3E '>'      a byte from the board to the PC, printable ones also as text
//
// The time is milliseconds on the monotonic clock since the trace's first line, which reads
// 0.000 however long the program ran before its first open. Every line is flushed as it is
// written, so a crash leaves the trace up to its last byte.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "serial/Port.h"

namespace serial {

class TracingPort : public IPort {
public:
    // inner and out must outlive the tracer.
    TracingPort(IPort& inner, std::ostream& out);

    void Open(const std::string& name, const LineSettings& settings) override;
    void Close() override;
    bool IsOpen() const override;
    void Write(const uint8_t* data, size_t count) override;
    size_t BytesWaiting() override;
    // A time-out leaves no line; bytes read leave one each.
    size_t Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) override;
    void Flush(bool input, bool output) override;

private:
    void Line(const std::string& text);
    void Bytes(char direction, const uint8_t* data, size_t count);
    // Writes the error of the exception being handled, which the caller then rethrows.
    void CurrentError();

    IPort& inner_;
    std::ostream& out_;
    std::optional<std::chrono::steady_clock::time_point> start_;  // of the first line
};

}  // namespace serial
