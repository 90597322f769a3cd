// The far end of an in-memory line: something that consumes the PC's bytes and produces
// answers at given moments. The board simulator implements it; serial::MemoryPort drives it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace serial {

class IDevice {
public:
    virtual ~IDevice() = default;
    // A byte from the PC, handed to the line at the given moment (microseconds).
    virtual void Receive(uint8_t byte, uint64_t atUs) = 0;
    // The moment at which the next answer byte is complete on the line, if one is pending.
    virtual std::optional<uint64_t> NextOutputAtUs() const = 0;
    // Appends to out every answer byte complete at or before untilUs; returns how many.
    virtual size_t Transmit(uint64_t untilUs, std::vector<uint8_t>& out) = 0;
};

}  // namespace serial
