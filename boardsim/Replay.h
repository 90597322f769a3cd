// The board's side of a recorded trace (the --trace files of our programs): each byte the PC
// sends must be the next PC byte of the trace, and is answered with the board bytes the trace
// shows after it, either at their recorded distance from that PC byte or at once. The first PC
// byte that differs ends the replay: from then on nothing is answered, and the difference says
// where (position and trace line), what the trace expected and what came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "serial/testing/Device.h"

namespace boardsim {

struct TraceByte {
    bool fromPc = false;
    uint8_t value = 0;
    uint64_t atUs = 0;  // the recorded time
    size_t line = 0;    // in the trace file, from 1
};

// The byte lines of a trace, in order. Open, close, flush and error lines, blank lines and
// lines starting with '#' (a note in a hand-edited trace) carry no byte. Throws
// std::invalid_argument naming the line for anything else.
std::vector<TraceByte> ParseTrace(std::istream& in);

class Replay : public serial::IDevice {
public:
    // paced: each answer byte comes as long after the PC byte before it as it did in the trace;
    // otherwise at once.
    Replay(std::vector<TraceByte> trace, bool paced);

    void Receive(uint8_t byte, uint64_t atUs) override;
    std::optional<uint64_t> NextOutputAtUs() const override;
    size_t Transmit(uint64_t untilUs, std::vector<uint8_t>& out) override;

    // The first PC byte that differed from the trace, in words; empty while none has.
    const std::string& Divergence() const { return divergence_; }
    // Every PC byte of the trace has come, and no other.
    bool Complete() const;
    // How far the PC got: "the PC sent N of the trace's M bytes", and the next one expected.
    std::string Progress() const;

private:
    // Queues the board bytes from next_ up to the next PC byte, relative to a PC byte received
    // at atUs and recorded at recordedUs.
    void QueueAnswers(uint64_t atUs, uint64_t recordedUs);

    struct Due {
        uint64_t atUs;
        uint8_t value;
    };
    std::vector<TraceByte> trace_;
    bool paced_;
    size_t next_ = 0;  // the next trace byte to expect or queue
    size_t pcSent_ = 0;
    size_t pcTotal_ = 0;
    std::deque<Due> due_;
    std::string divergence_;
};

}  // namespace boardsim
