// A stop request must cut a real pause short at once and be visible to the virtual clock and
// the in-memory port, whose waits engines rely on to break off.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "serial/core/SteadyClock.h"
#include "serial/core/StopSignal.h"
#include "serial/testing/MemoryPort.h"
#include "serial/testing/VirtualClock.h"

namespace {

using namespace std::chrono_literals;

TEST(StopSignal, WakesAPauseOfTheRealClockFromAnotherThread) {
    serial::StopSignal stop;
    serial::SteadyClock clock(&stop);
    const auto start = std::chrono::steady_clock::now();
    std::thread requester([&] {
        std::this_thread::sleep_for(50ms);
        stop.Request();
    });
    EXPECT_THROW(clock.Pause(30s), serial::Interrupted);
    requester.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(StopSignal, StaysRaisedUntilResetThenPausesRunAgain) {
    serial::StopSignal stop;
    serial::SteadyClock clock(&stop);
    stop.Request();
    EXPECT_TRUE(stop.WaitFor(10s));
    EXPECT_THROW(clock.Pause(0ms), serial::Interrupted);
    stop.Reset();
    EXPECT_FALSE(stop.Requested());
    EXPECT_NO_THROW(clock.Pause(1ms));
    EXPECT_FALSE(stop.WaitFor(1ms));
}

TEST(StopSignal, EndsWaitsOfTheVirtualClockAndTheInMemoryPort) {
    serial::StopSignal stop;
    serial::VirtualClock clock(&stop);
    serial::MemoryPort port(clock);
    port.AddDevice("board", nullptr);
    port.Open("board", {});
    uint8_t byte = 0;
    EXPECT_EQ(port.Read(&byte, 1, 100), 0u);  // a plain time-out while no stop is asked
    stop.Request();
    EXPECT_THROW(port.Read(&byte, 1, 100), serial::Interrupted);
    EXPECT_THROW(clock.PauseMs(1), serial::Interrupted);
}

}  // namespace
