// The downloader's serial port: a port name, open/close rules and single-byte reads with the
// board's read time-out, on top of the transport seam serial::IPort. Errors are
// serial::PortError, whose text is meant for the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "serial/Port.h"

namespace downloader {

class TComPort {
public:
    // A read of one byte waits at most this long: 1000 ms plus 100 ms per requested byte.
    static constexpr uint32_t ReadByteTimeoutMs = 1100;

    // WaitText returns at most this many new bytes per call: the driver's queue.
    static constexpr size_t ChunkBytes = 4096;

    explicit TComPort(serial::IPort& port) : port_(port) {}

    const std::string& Port() const { return name_; }
    // The same name changes nothing. A new name on a closed port is only stored. A new name on
    // an open port closes it and opens it again under the new name; when that fails the error
    // is thrown and the port stays closed.
    void SetPort(const std::string& name);

    // Nothing when already open; otherwise opens the named port for exclusive use at 9600 8N1,
    // no flow control, DTR and RTS off. Throws serial::PortError when it cannot.
    void Open();
    void Close();
    bool Connected() const { return port_.IsOpen(); }

    // Discards whatever waits in the input and the output queue.
    void ClearBuffers();
    // The byte leaves at once; throws when the port refuses it.
    void WriteByte(uint8_t byte);
    // Number of received bytes not yet read.
    size_t InputCount();
    // Returns up to count bytes that are already waiting, as text, without waiting.
    std::string ReadText(size_t count);
    // Waits until at least one byte has arrived or timeoutMs has passed, then returns every
    // byte waiting as text (empty on a time-out). Blocks in the port, never spins.
    std::string WaitText(uint32_t timeoutMs);
    // Waits at most ReadByteTimeoutMs for one byte. Returns 1 and stores it, or 0 (no error).
    size_t ReadByte(uint8_t& byte);
    // Puts text back in front of the input, to be read again by the next read. SendAndWait
    // uses it for bytes that arrived together with its terminator but belong to what follows.
    void Unread(const std::string& text);

private:
    serial::IPort& port_;
    std::string name_ = "COM1";
    // Consumes count pending bytes; an emptied store is cleared.
    void Consume(size_t count);
    size_t PendingCount() const { return pending_.size() - head_; }

    // Bytes taken from the port but not yet consumed are pending_ from head_ on: a read-back
    // puts kilobytes back and then takes them a byte at a time, which erasing from the front
    // would make quadratic.
    std::string pending_;
    size_t head_ = 0;
    std::vector<uint8_t> buffer_;  // WaitText's read buffer, ChunkBytes once first used
};

}  // namespace downloader
