// What the board answered while a Detect ran, kept beside the engine's own exchanges, so that
// a board still inside an interrupted write is told from a port without a board.
//
// Inside its write a board takes every byte for data: the probe's CR is programmed as the next
// byte, and the answer is the write's handshake, XOFF for that byte and XON for the one after
// (or, when the CR was the last byte, XOFF and the new board's prompt). No byte leaves the write
// without being programmed, so the board cannot be brought back to its prompt from the PC
// without writing the chip further: the user resets it.
#pragma once

#include <cstdint>
#include <string>

#include "programmer/Programmer.h"
#include "serial/Port.h"

namespace programmer {

class ProbeTap final : public serial::ForwardingPort {
public:
    explicit ProbeTap(serial::IPort& inner) : ForwardingPort(inner) {}

    // Keeps every byte read from now on, until Stop.
    void Start() {
        answer_.clear();
        keeping_ = true;
    }
    void Stop() { keeping_ = false; }
    const std::string& Answer() const { return answer_; }

    size_t Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) override {
        const size_t count = ForwardingPort::Read(buffer, maxCount, timeoutMs);
        // At most one answer's worth: a streaming board must not grow it.
        if (keeping_ && answer_.size() < 256)
            answer_.append(reinterpret_cast<const char*>(buffer), count);
        return count;
    }

private:
    std::string answer_;
    bool keeping_ = false;
};

enum class WriteHandshake {
    None,    // no write handshake in the answer
    Inside,  // XOFF, XON: the probe was programmed and the board waits for the next byte
    Ended,   // XOFF alone or XOFF and ">": the probe was the write's last byte
};

// Reads the answers to a Detect's probes for the write handshake (XON 0x11, XOFF 0x13); each
// probe the board took for data added one XOFF, XON pair. An XON the board sent for the next
// byte before the write was broken off may still come first.
inline WriteHandshake ProbeAnswerHandshake(const std::string& answer) {
    constexpr char Xon = 0x11;
    constexpr char Xoff = 0x13;
    size_t at = answer.find_first_not_of(Xon);
    if (at == std::string::npos) return WriteHandshake::None;
    const size_t first = at;
    while (at + 1 < answer.size() && answer[at] == Xoff && answer[at + 1] == Xon) at += 2;
    const std::string rest = answer.substr(at);
    if (rest.empty()) return at > first ? WriteHandshake::Inside : WriteHandshake::None;
    if (rest == std::string{Xoff} || rest == std::string{Xoff, '>'}) return WriteHandshake::Ended;
    return WriteHandshake::None;
}

// A Detect: probe() runs the generation's own exchanges through tap. When its answer shows
// that the probe was the last byte of an interrupted write, the board is back at its prompt
// and probe() runs once more.
template <class Probe>
Detection DetectAfterAWrite(const ProbeTap& tap, Probe probe) {
    Detection detection = probe();
    if (detection.kind == Detected::NoBoard &&
        ProbeAnswerHandshake(tap.Answer()) == WriteHandshake::Ended)
        detection = probe();
    return detection;
}

}  // namespace programmer
