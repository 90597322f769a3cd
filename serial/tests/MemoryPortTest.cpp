/*
 * Checks the in-memory port against a device that echoes each byte 5 ms after it arrives. Reads
 * move the virtual clock only as far as the echo or the time-out. Reopening a port drops what the
 * device sent before, and a second Open of an open port is ignored. An unknown name, a closed port
 * or an unplugged adapter makes the port throw PortError. The fixture makes COM1 answer through
 * the echo and COM2 open with no device; a last test checks that the real steady clock pauses in
 * real time.
 */
#include "serial/testing/MemoryPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include "serial/core/SteadyClock.h"
#include "serial/testing/VirtualClock.h"

namespace serial {
namespace {

// Echoes every byte a fixed time after it arrived.
class EchoDevice : public IDevice {
public:
    explicit EchoDevice(uint64_t delayUs) : delayUs_(delayUs) {}

    // Each byte falls due its arrival time plus the fixed delay, so the queue stays in due order
    // as long as arrival times do not go back.
    void Receive(uint8_t byte, uint64_t atUs) override {
        pending_.push_back({atUs + delayUs_, byte});
    }
    // Gives the port the moment of the earliest pending byte, which an empty read can jump the
    // clock to; none when nothing is pending.
    std::optional<uint64_t> NextOutputAtUs() const override {
        if (pending_.empty()) return std::nullopt;
        return pending_.front().atUs;
    }
    // Hands over, in order, every byte due at or before untilUs and stops at the first that is not
    // yet due; returns how many were moved.
    size_t Transmit(uint64_t untilUs, std::vector<uint8_t>& out) override {
        size_t n = 0;
        while (!pending_.empty() && pending_.front().atUs <= untilUs) {
            out.push_back(pending_.front().byte);
            pending_.pop_front();
            ++n;
        }
        return n;
    }

private:
    struct Pending {
        uint64_t atUs;
        uint8_t byte;
    };
    uint64_t delayUs_;
    std::deque<Pending> pending_;
};

class MemoryPortTest : public ::testing::Test {
protected:
    MemoryPortTest() {
        port_.AddDevice("COM1", &echo_);
        port_.AddDevice("COM2", nullptr);
    }

    VirtualClock clock_;
    // A 5'000 µs delay: the timings in the first test are all built on this 5 ms.
    EchoDevice echo_{5'000};
    MemoryPort port_{clock_};
    uint8_t buffer_[16] = {};
};

// 'a' is due 5'000 µs after start, so a 1 s read ends there. The silent read then adds the full
// 30'000'000 µs. 'b' falls due 5 ms after it is written: a 0 ms read moves nothing, a 4 ms read
// stops 1 ms short, and one more millisecond reaches the due time.
TEST_F(MemoryPortTest, ReadWaitsOnlyUntilTheAnswerOrTheTimeOut) {
    port_.Open("COM1", {});
    const uint64_t start = clock_.NowUs();
    port_.WriteByte('a');
    ASSERT_EQ(port_.Read(buffer_, sizeof buffer_, 1000), 1u);
    EXPECT_EQ(buffer_[0], 'a');
    EXPECT_EQ(clock_.NowUs() - start, 5'000u) << "the read ends when the echo is complete";

    EXPECT_EQ(port_.Read(buffer_, sizeof buffer_, 30'000), 0u);
    EXPECT_EQ(clock_.NowUs() - start, 5'000u + 30'000'000u) << "a silent line costs the time-out";

    port_.WriteByte('b');
    EXPECT_EQ(port_.Read(buffer_, sizeof buffer_, 0), 0u) << "a zero time-out does not wait";
    EXPECT_EQ(port_.Read(buffer_, sizeof buffer_, 4), 0u) << "the echo is due after 5 ms";
    EXPECT_EQ(port_.BytesWaiting(), 0u);
    clock_.PauseMs(1);
    EXPECT_EQ(port_.BytesWaiting(), 1u);
}

// 'x' echoes 5 ms after the first open and is due long before the reopen, so the empty read shows
// that Open discarded it. The count of 2 is the first open plus the reopen after Close. DTR stays
// false, as asked by the {} open, because the third Open is ignored.
TEST_F(MemoryPortTest, OpeningDiscardsWhatTheDeviceSaidBeforeAndOpenTwiceIsOneOpen) {
    port_.Open("COM1", {9600, true, true});
    port_.WriteByte('x');
    port_.Close();
    clock_.PauseMs(10);
    port_.Open("COM1", {});
    port_.Open("COM1", {9600, true, false});
    EXPECT_EQ(port_.OpenCount(), 2);
    EXPECT_FALSE(port_.Settings().dtr) << "the second Open of an open port changed nothing";
    EXPECT_EQ(port_.Read(buffer_, sizeof buffer_, 100), 0u);
}

// COM2 has no device, so written bytes go nowhere and a read only times out. After Unplug, reads,
// the waiting count and writes all throw, and the name can no longer be opened.
TEST_F(MemoryPortTest, FailuresThrowPortError) {
    EXPECT_THROW(port_.Open("COM9", {}), PortError);
    EXPECT_THROW(port_.WriteByte('x'), PortError) << "closed";

    port_.Open("COM2", {});
    port_.WriteByte('x');
    EXPECT_EQ(port_.Read(buffer_, sizeof buffer_, 500), 0u) << "no board: silence, not an error";

    port_.Close();
    port_.Open("COM1", {});
    port_.Unplug();
    EXPECT_THROW(port_.Read(buffer_, 1, 100), PortError);
    EXPECT_THROW(port_.BytesWaiting(), PortError);
    EXPECT_THROW(port_.WriteByte('x'), PortError);
    port_.Close();
    EXPECT_THROW(port_.Open("COM1", {}), PortError) << "an unplugged adapter's name is gone";
}

// Elapsed time is measured separately with std::chrono::steady_clock. The 1000 ms ceiling only
// catches a pause that is far too long.
TEST(SteadyClock, PausesInRealTime) {
    SteadyClock clock;
    const auto start = std::chrono::steady_clock::now();
    const uint64_t before = clock.NowMs();
    clock.PauseMs(30);
    const uint64_t after = clock.NowMs();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_GE(after - before, 30u);
    EXPECT_LT(after - before, 1000u);
}

}  // namespace
}  // namespace serial
