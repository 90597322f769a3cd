// The real clock: milliseconds on the monotonic clock, pauses that sleep in the OS.
#pragma once

#include "Port.h"

namespace serial {

class SteadyClock : public IClock {
public:
    uint64_t NowMs() override;
    void PauseMs(uint32_t ms) override;
};

}  // namespace serial
