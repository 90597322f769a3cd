// The exchanges each program makes, played against a board on an in-memory line, with each
// program's own time-outs. They return what the program would conclude.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "boardsim/tests/Line.h"

namespace boardsim::testing {

// Turns two hex characters of either case into one byte, high digit first; any non-hex character
// gives nothing, which both read loops take as the end of the data. For example '4' and '1' give 4
// * 16 + 1 = 65.
inline std::optional<uint8_t> HexPair(char high, char low) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const int h = digit(high), l = digit(low);
    if (h < 0 || l < 0) return std::nullopt;
    return static_cast<uint8_t>(h * 16 + l);
}

// Adds the first `count` bytes modulo 65536 and returns the two's complement, so the sum plus the
// result is zero modulo 65536: bytes 1, 2, 3 add to 6 and give 0xFFFA, while a zero sum gives
// 0x10000, which truncates to 0.
inline uint16_t Checksum(const std::vector<uint8_t>& bytes, size_t count) {
    uint16_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum = static_cast<uint16_t>(sum + bytes[i]);
    return static_cast<uint16_t>(0x10000 - sum);
}

// The newer board as the downloader drives it.
namespace downloader {

// Each step only has to get some answer within its time-out; the answer's content is not checked
// until the newline, whose answer must hold "ok".
inline bool SendCounter(Line& line, uint32_t count) {
    if (line.Exchange('s', XON, 2000).empty()) return false;
    for (char digit : std::to_string(count)) {
        if (line.Exchange(digit, XON, 1000).empty()) return false;
    }
    return line.Exchange('\n', '>', 1000).find("ok") != std::string::npos;
}

// Returns how many bytes went through; the prompt is collected after a complete write.
inline size_t WriteImage(Line& line, const std::vector<uint8_t>& image, size_t count) {
    // The board echoes 'w' before the byte handshake starts; silence here means no write began.
    if (line.Exchange('w', 'w', 1000).empty()) return 0;
    size_t i = 0;
    // The board paces each byte with XON before it and XOFF after it, so `i` counts the bytes
    // followed by XOFF, and a byte that was sent without an XOFF is not counted.
    for (; i < count; ++i) {
        if (line.ReadByte(1100) != XON) break;
        line.Send(static_cast<char>(image[i]));
        if (line.ReadByte(1100) != XOFF) break;
    }
    // Only a complete write waits for the prompt; after a break, whatever the board still sends
    // stays on the line.
    if (i == count) line.Exchange(0, '>', 1000);
    return i;
}

inline std::optional<std::vector<uint8_t>> ReadChip(Line& line, size_t count) {
    line.Send('r');
    line.clock().PauseMs(500);
    // The pause runs on the virtual clock before the echoed 'r' is awaited, and any other first
    // byte is a failure.
    if (line.ReadByte(1100) != 'r') return std::nullopt;
    std::vector<uint8_t> bytes;
    while (bytes.size() < count) {
        const auto high = line.ReadByte(1100);
        const auto low = high ? line.ReadByte(1100) : std::nullopt;
        const auto value = low ? HexPair(*high, *low) : std::nullopt;
        if (!value) break;
        bytes.push_back(*value);
    }
    // The rest of the answer up to the prompt is gathered before a short read is refused, so a
    // failed read still leaves the line empty.
    line.Exchange(0, '>', 1000);
    if (bytes.size() != count) return std::nullopt;
    return bytes;
}

}  // namespace downloader

// The older boards as the uploader drives them.
namespace uploader {

// Flushing both directions first keeps stale bytes from being taken as answers. Here any byte at
// all counts as an answer, each digit waits for an XON, and success depends only on whether a '>'
// shows up within the two-second carriage-return exchange.
inline bool SendCounter(Line& line, uint32_t count) {
    line.port().Flush(true, true);
    line.Send('s');
    if (!line.ReadByte(500)) return false;
    for (char digit : std::to_string(count)) {
        if (line.ReadByte(500) != XON) return false;
        line.Send(digit);
        if (!line.ReadByte(500)) return false;
    }
    return line.UploaderCommand('\r', 2).prompt;
}

// Unlike the downloader's write, this one never collects a prompt, which is left on the line for
// the next command's flush.
inline size_t WriteChip(Line& line, const std::vector<uint8_t>& image, size_t count) {
    line.clock().PauseMs(500);
    line.port().Flush(true, true);
    line.Send('w');
    if (!line.ReadByte(500)) return 0;
    size_t i = 0;
    for (; i < count; ++i) {
        if (line.ReadByte(500) != XON) break;
        line.Send(static_cast<char>(image[i]));
        if (line.ReadByte(500) != XOFF) break;
    }
    return i;
}

// The first answer byte may be anything. Any silent or non-hex pair returns nothing at once,
// without draining the line.
inline std::optional<std::vector<uint8_t>> ReadChip(Line& line, size_t count) {
    line.port().Flush(true, true);
    line.clock().PauseMs(500);
    line.Send('r');
    if (!line.ReadByte(500)) return std::nullopt;
    std::vector<uint8_t> bytes;
    while (bytes.size() < count) {
        const auto high = line.ReadByte(500);
        const auto low = high ? line.ReadByte(500) : std::nullopt;
        const auto value = low ? HexPair(*high, *low) : std::nullopt;
        if (!value) return std::nullopt;
        bytes.push_back(*value);
    }
    return bytes;
}

}  // namespace uploader

}  // namespace boardsim::testing
