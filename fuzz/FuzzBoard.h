// The board as the engine fuzzers see it: the board simulator answers every command correctly,
// and the fuzz input decides, byte by byte, what becomes of each answer byte on its way to the
// PC (passed, replaced, lost, late, drowned in noise, cut off, the cable pulled). An input that
// is all passes (or has run out) is a healthy board, so the fuzzer starts from complete
// workflows and a single changed byte makes one fault at one moment.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "boardsim/Board.h"
#include "serial/testing/Device.h"
#include "serial/testing/MemoryPort.h"
#include "serial/testing/VirtualClock.h"

namespace vexofuzz {

// A vector whose storage is handed from one run's bench to the next (one bench at a time; Tag
// tells apart vectors of one type): grown anew in every run, a 2 KB read-back's buffers cost an
// allocation per doubling, the last ones in fresh pages, about a third of the read-back's time.
template <class T, int Tag>
class Recycled {
public:
    Recycled() : items(std::move(Spare())) { items.clear(); }
    ~Recycled() { Spare() = std::move(items); }
    Recycled(const Recycled&) = delete;
    Recycled& operator=(const Recycled&) = delete;

    std::vector<T> items;

private:
    static std::vector<T>& Spare() {
        static std::vector<T> spare;
        return spare;
    }
};

// The fuzz input after its header, read one byte at a time; past its end every byte is 0 (a
// pass), so the rest of the session runs on a healthy board.
class Script {
public:
    Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Whether every byte from here on is a pass.
    bool Done() const { return pos_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// One op per answer byte of the board:
//   0x00-0xBF  pass the byte
//   0xC0+a     replace it with the next input byte
//   0xC8+a     lose it
//   0xD0+a     delay it (and everything after it) by Delays[a] ms
//   0xD8+a     send the next a+1 input bytes before it
//   0xE0+a     send a flood of ((a & 3) + 1) x FloodUnit copies of the next input byte before
//              it, all at once (a < 4) or one every 100 us (a >= 4), while the run's flood
//              budget lasts (FloodBudget unless the target gives less)
//   0xE8+a     lose it and the rest of the board's answer
//   0xF0+a     send it a+2 times
//   0xF8       pull the cable: the port fails from now on
//   0xF9       reset the board: the rest of its answer and its transfer state are lost
//   0xFA-0xFF  pass it and the next 2^(a+3) bytes without reading ops (to reach deep places)
class FuzzBoard : public serial::IDevice {
public:
    static constexpr uint32_t Delays[8] = {1, 5, 50, 400, 999, 1200, 5500, 31000};
    static constexpr uint32_t FloodUnit = 24 * 1024;  // four units are past 64 KiB
    // All delays and paced floods of one run together: what a hostile line may cost in time.
    // Past it, delays and pacing are ignored, so that the run's virtual time stays bounded by
    // what the engine itself waits.
    static constexpr uint64_t DelayBudgetUs = 20ull * 60 * 1'000'000;
    // All floods of one run together: one of four units, past the 64 KiB an answer may keep, or
    // several smaller ones. Past it, a flood op only passes its byte: an input of many floods
    // would otherwise cost the engine megabytes of reading per run and nothing new.
    static constexpr uint32_t FloodBudget = 4 * FloodUnit;

    // armed: the input decides from the first answer on; otherwise every byte passes until Arm,
    // so that a target can bring the board to the exchange it fuzzes on a healthy line.
    // floodBudget: what all floods of the run may send together (FloodBudget unless a target
    // keeps its floods smaller).
    FuzzBoard(const boardsim::Config& config, Script& script, serial::MemoryPort& port,
              bool armed = true, uint32_t floodBudget = FloodBudget)
        : board_(config), script_(script), port_(port), armed_(armed), floodLeft_(floodBudget) {}

    void Arm() { armed_ = true; }
    // Whether any answer byte met an op other than a pass since Arm: a board that did not is
    // a healthy one, and the exchange must have succeeded.
    bool Faulted() const { return faulted_; }
    bool Unplugged() const { return unplugged_; }
    boardsim::Board& Sim() { return board_; }
    const boardsim::Board& Sim() const { return board_; }

    void Receive(uint8_t byte, uint64_t atUs) override;

    std::optional<uint64_t> NextOutputAtUs() const override {
        if (head_ == queue_.size()) return std::nullopt;
        return queue_[head_].atUs;
    }

    size_t Transmit(uint64_t untilUs, std::vector<uint8_t>& out) override;

private:
    // count copies of byte, the first complete at atUs, then one every spacingUs (all at once
    // when 0); or, when literal is not NoLiteral, the count bytes of literals_ from there, all
    // at once.
    static constexpr uint32_t NoLiteral = UINT32_MAX;
    struct Run {
        uint64_t atUs;
        uint8_t byte;
        uint32_t count;
        uint32_t spacingUs;
        uint32_t literal = NoLiteral;
    };

    // The line keeps order: nothing overtakes what was queued before it.
    void Send(uint64_t atUs, uint8_t byte, uint32_t count = 1, uint32_t spacingUs = 0);
    // The bytes [first, last) at atUs in one run: the rest of an answer that passes whole (the
    // input has run out, or the board is not armed yet), which a read-back's 4 KB of text
    // would otherwise cost a run per byte.
    void SendAll(uint64_t atUs, const uint8_t* first, const uint8_t* last);

    // The part of a wanted delay that the budget still allows.
    uint64_t Spend(uint64_t us) {
        if (us > budgetUs_) return 0;
        budgetUs_ -= us;
        return us;
    }

    // Applies the next op to one answer byte; true when the rest of the answer is lost.
    bool Apply(uint8_t byte, uint64_t atUs);

    boardsim::Board board_;
    Script& script_;
    serial::MemoryPort& port_;
    bool armed_;
    bool faulted_ = false;
    Recycled<uint8_t, 0> dueStore_;
    std::vector<uint8_t>& due_ = dueStore_.items;  // kept: not one allocation per byte received
    // The runs on their way, from head_ on: a vector emptied when it drains, not a deque, whose
    // blocks cost an allocation each (with the sanitizer's fill and fresh pages).
    Recycled<Run, 0> queueStore_;
    std::vector<Run>& queue_ = queueStore_.items;
    Recycled<uint8_t, 2> literalStore_;
    std::vector<uint8_t>& literals_ = literalStore_.items;  // emptied with queue_
    size_t head_ = 0;
    uint64_t lineFreeUs_ = 0;  // when the last byte queued is complete
    uint64_t budgetUs_ = DelayBudgetUs;
    uint32_t floodLeft_;
    uint32_t skip_ = 0;
    bool unplugged_ = false;
};

// The in-memory port behind a buffer of received bytes that is read from its front in constant
// time. The in-memory port moves its whole input up on every read, so a 40 KB read-back taken
// byte by byte would cost seconds per run. A read that waits returns, as a real driver's does,
// with what the adapter gathered in a moment after the first byte (a USB adapter's latency
// timer, a UART's FIFO threshold): without it a paced flood of 96 KiB, one byte per 100 us,
// costs 96 Ki reads per run. Otherwise, seen from the engine, nothing changes: a read still
// blocks only when nothing has arrived and never past its time-out, and a dead line still
// throws on every call.
class LinearPort : public serial::IPort {
public:
    LinearPort(serial::IPort& port, const FuzzBoard& board, serial::VirtualClock& clock,
               uint64_t gatherUs)
        : port_(port), board_(board), clock_(clock), gatherUs_(gatherUs) {}

    void Open(const std::string& name, const serial::LineSettings& settings) override {
        const bool wasOpen = port_.IsOpen();
        port_.Open(name, settings);
        if (!wasOpen) Drop();
    }
    void Close() override {
        port_.Close();
        Drop();
    }
    bool IsOpen() const override { return port_.IsOpen(); }
    void Write(const uint8_t* data, size_t count) override { port_.Write(data, count); }
    size_t BytesWaiting() override { return port_.BytesWaiting() + Held(); }
    size_t Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) override;
    void Flush(bool input, bool output) override {
        port_.Flush(input, output);
        if (input) Drop();
    }

private:
    size_t Held() const { return held_.size() - head_; }
    void Drop() {
        held_.clear();
        head_ = 0;
    }
    void Take(uint32_t timeoutMs);

    // Reads up to count bytes to the end of the held ones; returns how many came.
    size_t Append(size_t count, uint32_t timeoutMs);

    serial::IPort& port_;
    const FuzzBoard& board_;
    serial::VirtualClock& clock_;
    const uint64_t gatherUs_;
    Recycled<uint8_t, 1> heldStore_;
    std::vector<uint8_t>& held_ = heldStore_.items;
    size_t head_ = 0;
};

}  // namespace vexofuzz
