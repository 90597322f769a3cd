// A clock that moves only when the code under test waits: a 30 s time-out costs no real time.
#pragma once

#include <cstdint>

#include "serial/Port.h"
#include "serial/core/StopSignal.h"

namespace serial {

class VirtualClock : public IClock {
public:
    VirtualClock() = default;
    // With a stop signal, a pause ends with Interrupted once a stop has been requested, as on
    // the real clock.
    explicit VirtualClock(StopSignal* stop) : stop_(stop) {}

    std::chrono::milliseconds Now() override { return std::chrono::milliseconds(nowUs_ / 1000); }
    void Pause(std::chrono::milliseconds duration) override {
        if (stop_ != nullptr) stop_->ThrowIfRequested();
        nowUs_ += static_cast<uint64_t>(duration.count()) * 1000;
    }
    StopSignal* Stop() const { return stop_; }

    uint64_t NowUs() const { return nowUs_; }
    // Moves time forward to the given moment; never backward.
    void AdvanceToUs(uint64_t us) {
        if (us > nowUs_) nowUs_ = us;
    }

private:
    StopSignal* stop_ = nullptr;
    uint64_t nowUs_ = 1'000'000;  // not 0, so that "now minus something" never underflows
};

}  // namespace serial
