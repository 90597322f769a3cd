// The real clock: the monotonic clock, pauses that sleep in the OS and wake on a stop request.
#pragma once

#include "serial/Port.h"
#include "serial/core/StopSignal.h"

namespace serial {

class SteadyClock : public IClock {
public:
    // stop, when given, must outlive the clock; a pause then ends with Interrupted as soon as
    // a stop is requested.
    explicit SteadyClock(StopSignal* stop = nullptr) : stop_(stop) {}

    std::chrono::milliseconds Now() override;
    void Pause(std::chrono::milliseconds duration) override;

private:
    StopSignal* stop_;
};

}  // namespace serial
