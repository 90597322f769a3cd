// The PC end of an in-memory line to a board, with the ways each program reads its answers:
// the downloader gathers until a terminator byte, the uploader reads 70-character passes
// that end after 500 ms of silence and overwrite its reply from the first character.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boardsim/Board.h"
#include "serial/testing/MemoryPort.h"
#include "serial/testing/VirtualClock.h"

namespace boardsim::testing {

inline constexpr char XON = 0x11;
inline constexpr char XOFF = 0x13;

class Line {
public:
    explicit Line(const Config& config) : board_(config), port_(clock_) {
        port_.AddDevice("board", &board_);
        port_.Open("board", serial::LineSettings{});
    }

    Board& board() { return board_; }
    serial::VirtualClock& clock() { return clock_; }
    serial::MemoryPort& port() { return port_; }

    void Send(char byte) { port_.WriteByte(static_cast<uint8_t>(byte)); }
    void Send(const std::string& bytes) {
        for (char c : bytes) Send(c);
    }

    std::optional<char> ReadByte(uint32_t timeoutMs) {
        uint8_t b = 0;
        if (port_.Read(&b, 1, timeoutMs) == 0) return std::nullopt;
        return static_cast<char>(b);
    }

    // Everything waiting right now, without waiting.
    std::string Drain() {
        std::string text;
        uint8_t buffer[256];
        while (size_t n = port_.Read(buffer, sizeof buffer, 0)) text.append(buffer, buffer + n);
        return text;
    }

    // The downloader's exchange: send (nothing for 0), gather until the terminator arrived or
    // the time-out passed.
    std::string Exchange(char command, char terminator, uint32_t timeoutMs) {
        if (command != 0) Send(command);
        const uint64_t deadline = clock_.NowMs() + timeoutMs;
        std::string text;
        while (text.find(terminator) == std::string::npos && clock_.NowMs() < deadline) {
            uint8_t buffer[256];
            const auto left = static_cast<uint32_t>(deadline - clock_.NowMs());
            const size_t n = port_.Read(buffer, sizeof buffer, left);
            text.append(buffer, buffer + n);
        }
        return text;
    }

    // Reads `count` bytes one at a time; stops early at a silent read.
    std::string ReadBytes(size_t count, uint32_t timeoutMs) {
        std::string text;
        while (text.size() < count) {
            const auto b = ReadByte(timeoutMs);
            if (!b) break;
            text += *b;
        }
        return text;
    }

    // The uploader's exchange: pause 1000 ms, flush, send, then 500 ms-silence passes of up
    // to 70 bytes into a 70-character reply until it holds ">" or the time-out has passed.
    struct UploaderReply {
        bool prompt = false;
        std::string reply;
    };
    UploaderReply UploaderCommand(char command, uint32_t seconds) {
        clock_.PauseMs(1000);
        port_.Flush(true, true);
        UploaderReply result{false, std::string(70, ' ')};
        Send(command);
        const uint64_t deadline = clock_.NowMs() + uint64_t{seconds} * 1000;
        do {
            size_t stored = 0;
            while (stored < 70) {
                uint8_t b = 0;
                if (port_.Read(&b, 1, 500) == 0) break;
                result.reply[stored++] = static_cast<char>(b);
            }
            if (result.reply.find('>') != std::string::npos) {
                result.prompt = true;
                break;
            }
        } while (clock_.NowMs() <= deadline);
        return result;
    }

private:
    serial::VirtualClock clock_;
    Board board_;
    serial::MemoryPort port_;
};

// Where each program looks in an answer.
namespace downloader {
// The chip key: two characters from the second one.
inline std::string ChipKey(const std::string& answer) {
    return answer.size() > 1 ? answer.substr(1, 2) : std::string();
}
// The character after the first ",", the first one when there is none.
inline char BlankFlag(const std::string& answer) {
    const size_t comma = answer.find(',');
    const size_t at = comma == std::string::npos ? 0 : comma + 1;
    return at < answer.size() ? answer[at] : '\0';
}
// Up to four characters from the second one after the first "=".
inline std::string ChecksumDigits(const std::string& answer) {
    const size_t eq = answer.find('=');
    const size_t at = eq == std::string::npos ? 1 : eq + 2;
    return at < answer.size() ? answer.substr(at, 4) : std::string();
}
}  // namespace downloader

namespace uploader {
// The chip code: the first two characters after stripping blanks and control characters.
inline std::string ChipCode(const std::string& reply) {
    size_t first = 0;
    while (first < reply.size() && static_cast<unsigned char>(reply[first]) <= 32) ++first;
    size_t last = reply.size();
    while (last > first && static_cast<unsigned char>(reply[last - 1]) <= 32) --last;
    return reply.substr(first, std::min<size_t>(2, last - first));
}
inline char BlankFlag(const std::string& reply) { return reply.size() > 3 ? reply[3] : '\0'; }
inline std::string ChecksumDigits(const std::string& reply) { return reply.substr(13, 4); }
}  // namespace uploader

}  // namespace boardsim::testing
