// A clock that moves only when the code under test waits: a 30 s time-out costs no real time.
#pragma once

#include <cstdint>

#include "Port.h"

namespace serial {

class VirtualClock : public IClock {
public:
    uint64_t NowMs() override { return nowUs_ / 1000; }
    void PauseMs(uint32_t ms) override { nowUs_ += uint64_t{ms} * 1000; }

    uint64_t NowUs() const { return nowUs_; }
    // Moves time forward to the given moment; never backward.
    void AdvanceToUs(uint64_t us) {
        if (us > nowUs_) nowUs_ = us;
    }

private:
    uint64_t nowUs_ = 1'000'000;  // not 0, so that "now minus something" never underflows
};

}  // namespace serial
