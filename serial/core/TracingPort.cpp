/*
 * Wraps an IPort and forwards every call to it, writing one time-stamped text line per event. Each
 * method calls the inner port first. On an exception it logs the error through CurrentError and
 * rethrows; on success it logs the call, or one line per byte moved. The first line written fixes
 * the time origin for all later stamps.
 */
#include "serial/core/TracingPort.h"

#include <cstdio>
#include <exception>

namespace serial {

namespace {

const char* OnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

TracingPort::TracingPort(IPort& inner, std::ostream& out) : inner_(inner), out_(out) {}

void TracingPort::Line(const std::string& text) {
    const auto now = std::chrono::steady_clock::now();
    // The first line sets the origin, so it always reads 0.000.
    if (!start_) start_ = now;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - *start_).count();
    char stamp[32];
    // For example, us = 12345 prints "   12.345 ": whole milliseconds padded to five characters,
    // then three digits of microseconds.
    std::snprintf(stamp, sizeof stamp, "%5lld.%03lld ", static_cast<long long>(us / 1000),
                  static_cast<long long>(us % 1000));
    out_ << stamp << text << '\n' << std::flush;
}

void TracingPort::Bytes(char direction, const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        char text[16];
        const uint8_t byte = data[i];
        // Only the printable ASCII range, space through '~', is also shown as a character.
        if (byte >= 0x20 && byte < 0x7F) {
            std::snprintf(text, sizeof text, "%c 0x%02X '%c'", direction, byte, byte);
        } else {
            std::snprintf(text, sizeof text, "%c 0x%02X", direction, byte);
        }
        Line(text);
    }
}

void TracingPort::CurrentError() {
    try {
        // Rethrows the exception being handled so it can be caught by type; this is only called
        // from inside a catch block.
        throw;
    } catch (const std::exception& e) {
        Line(std::string("error ") + e.what());
    } catch (...) {
        Line("error (unknown)");
    }
}

void TracingPort::Open(const std::string& name, const LineSettings& settings) {
    const bool wasOpen = inner_.IsOpen();
    try {
        inner_.Open(name, settings);
    } catch (...) {
        CurrentError();
        throw;
    }
    // Only a change from closed to open writes an "open" line; an Open on a port that was already
    // open writes nothing.
    if (!wasOpen) {
        Line("open " + name + " " + std::to_string(settings.baud) + " 8N1 DTR " +
             OnOff(settings.dtr) + " RTS " + OnOff(settings.rts));
    }
}

void TracingPort::Close() {
    const bool wasOpen = inner_.IsOpen();
    inner_.Close();
    if (wasOpen) Line("close");
}

bool TracingPort::IsOpen() const { return inner_.IsOpen(); }

void TracingPort::Write(const uint8_t* data, size_t count) {
    try {
        inner_.Write(data, count);
    } catch (...) {
        CurrentError();
        throw;
    }
    // Bytes are logged only after the inner write returns, so a failed write leaves an error line
    // and no byte lines.
    Bytes('>', data, count);
}

size_t TracingPort::BytesWaiting() {
    try {
        return inner_.BytesWaiting();
    } catch (...) {
        CurrentError();
        throw;
    }
}

size_t TracingPort::Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) {
    size_t got = 0;
    try {
        got = inner_.Read(buffer, maxCount, timeoutMs);
    } catch (...) {
        CurrentError();
        throw;
    }
    // A time-out returns 0, which writes no lines.
    Bytes('<', buffer, got);
    return got;
}

void TracingPort::Flush(bool input, bool output) {
    try {
        inner_.Flush(input, output);
    } catch (...) {
        CurrentError();
        throw;
    }
    // A flush that asks for neither direction writes no line.
    if (input || output) {
        Line(std::string("flush") + (input ? " input" : "") + (output ? " output" : ""));
    }
}

}  // namespace serial
