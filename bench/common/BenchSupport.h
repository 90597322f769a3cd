// What the benchmarks share: CPU and wall time, option numbers, the worker thread that runs a
// session, and a port and a clock that count the traffic and the pauses of a workflow.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/Percentile.h"
#include "serial/Port.h"
#include "serial/core/SteadyClock.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// User and system time of this process so far.
double CpuSeconds();
double Seconds(Clock::time_point from, Clock::time_point to);

// A decimal number within [low, high]; nullopt for anything else.
std::optional<uint32_t> ParseNumber(const char* text, uint32_t low, uint32_t high);

// "paced at B baud", or "unpaced" for 0.
std::string Pacing(uint32_t baud);

// Runs the body on a QThread with no event loop, as the programs run their port, and hands
// back what it threw ("" when nothing).
std::string RunOnWorkerThread(const std::function<void()>& body);

// One line of a report's step table: where the time beyond the limit goes.
void PrintStep(const std::string& label, int labelWidth, double wallS, double limitS,
               uint64_t chars);

// Counts the characters the workflow writes and reads. With `countFlushedInput`, input that a
// flush throws away unread counts too (it crossed the line all the same).
class CountingPort : public serial::IPort {
public:
    CountingPort(serial::IPort& inner, bool countFlushedInput)
        : inner_(inner), countFlushedInput_(countFlushedInput) {}
    uint64_t sent = 0;
    uint64_t received = 0;

    void Open(const std::string& name, const serial::LineSettings& settings) override {
        inner_.Open(name, settings);
    }
    void Close() override { inner_.Close(); }
    bool IsOpen() const override { return inner_.IsOpen(); }
    void Write(const uint8_t* data, size_t count) override;
    size_t BytesWaiting() override { return inner_.BytesWaiting(); }
    size_t Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) override;
    void Flush(bool input, bool output) override;

private:
    serial::IPort& inner_;
    bool countFlushedInput_;
};

// The real clock, adding up the pauses the workflow asks for.
class CountingClock : public serial::IClock {
public:
    uint64_t pausedMs = 0;
    std::chrono::milliseconds Now() override { return inner_.Now(); }
    void Pause(std::chrono::milliseconds duration) override;

private:
    serial::SteadyClock inner_;
};

}  // namespace bench
