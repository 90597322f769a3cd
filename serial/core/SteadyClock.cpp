/*
 * Implements IClock on the monotonic clock. Without a stop signal a pause is a plain sleep; with
 * one it waits on the signal and throws Interrupted once a stop is requested.
 */
#include "serial/core/SteadyClock.h"

#include <thread>

namespace serial {

std::chrono::milliseconds SteadyClock::Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

void SteadyClock::Pause(std::chrono::milliseconds duration) {
    if (stop_ == nullptr) {
        std::this_thread::sleep_for(duration);
        return;
    }
    stop_->ThrowIfRequested();
    if (stop_->WaitFor(duration)) throw Interrupted();
}

}  // namespace serial
