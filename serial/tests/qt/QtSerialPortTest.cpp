#include "serial/qt/QtSerialPort.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <numeric>
#include <thread>

#include "serial/tests/qt/Pty.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;
using testing::Pty;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// User plus system time of the whole process, to tell a blocking wait from a spinning one.
int64_t CpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

std::vector<uint8_t> AllByteValues() {
    std::vector<uint8_t> bytes(256);
    std::iota(bytes.begin(), bytes.end(), uint8_t{0});
    return bytes;
}

class QtSerialPortTest : public ::testing::Test {
protected:
    void SetUp() override { port_.Open(pty_.Path(), {}); }

    // Reads until `count` bytes have come or a read times out.
    std::vector<uint8_t> ReadFromPort(size_t count, uint32_t timeoutMs) {
        std::vector<uint8_t> got(count);
        size_t have = 0;
        while (have < count) {
            const size_t n = port_.Read(got.data() + have, count - have, timeoutMs);
            if (n == 0) break;
            have += n;
        }
        got.resize(have);
        return got;
    }

    Pty pty_;
    QtSerialPort port_;
};

TEST_F(QtSerialPortTest, EveryByteValuePassesUnchangedBothWays) {
    // 0x11 and 0x13 are the board's handshake, CR and LF its line ends: no flow control and
    // no line translation may touch them.
    const auto bytes = AllByteValues();
    ASSERT_TRUE(port_.IsOpen());
    port_.Write(bytes.data(), bytes.size());
    EXPECT_EQ(pty_.Read(bytes.size(), 2000), bytes);

    pty_.Write(bytes);
    EXPECT_EQ(ReadFromPort(bytes.size(), 1000), bytes);

    pty_.Write({0x11, 0x13});
    uint8_t two[2] = {};
    ASSERT_EQ(port_.Read(two, 1, 1000), 1u) << "a read takes no more than asked";
    EXPECT_EQ(port_.BytesWaiting(), 1u);
    ASSERT_EQ(port_.Read(two + 1, 1, 1000), 1u);
    EXPECT_EQ(two[0], 0x11);
    EXPECT_EQ(two[1], 0x13);
}

TEST_F(QtSerialPortTest, ReadTimesOutAfterTheAskedTimeBlockingInTheOs) {
    uint8_t byte = 0;
    for (const uint32_t timeoutMs : {0u, 60u, 300u}) {
        const auto start = Clock::now();
        const int64_t cpuBefore = CpuMs();
        EXPECT_EQ(port_.Read(&byte, 1, timeoutMs), 0u) << timeoutMs;
        const int64_t elapsed = MsSince(start);
        const int64_t cpu = CpuMs() - cpuBefore;
        EXPECT_GE(elapsed, timeoutMs) << timeoutMs;
        EXPECT_LT(elapsed, timeoutMs + 400) << timeoutMs;  // room for a loaded machine
        EXPECT_LT(cpu, 20 + timeoutMs / 10) << "the wait spun for " << timeoutMs << " ms";
    }
}

TEST_F(QtSerialPortTest, ReadReturnsAsSoonAsAByteArrives) {
    std::thread farEnd([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty_.Write({'>'});
    });
    uint8_t byte = 0;
    const auto start = Clock::now();
    const size_t n = port_.Read(&byte, 1, 5000);
    const int64_t elapsed = MsSince(start);
    farEnd.join();
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(byte, '>');
    EXPECT_GE(elapsed, 90);
    EXPECT_LT(elapsed, 1000);
}

TEST_F(QtSerialPortTest, OpenAndFlushDiscardWaitingInput) {
    port_.Close();
    pty_.Write({'o', 'l', 'd'});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port_.Open(pty_.Path(), {});
    uint8_t buffer[8] = {};
    EXPECT_EQ(port_.Read(buffer, sizeof buffer, 100), 0u) << "input from before the open";

    pty_.Write({'n', 'e', 'w'});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(port_.BytesWaiting(), 3u);
    port_.Flush(true, true);
    EXPECT_EQ(port_.BytesWaiting(), 0u);
    EXPECT_EQ(port_.Read(buffer, sizeof buffer, 50), 0u);
}

TEST_F(QtSerialPortTest, ModemLinesOnALineWithoutThemDoNotFailTheOpen) {
    // The uploader raises DTR and RTS, the downloader holds them off; a pty has neither.
    for (const LineSettings settings :
         {LineSettings{9600, true, true}, LineSettings{9600, false, false}}) {
        port_.Close();
        ASSERT_NO_THROW(port_.Open(pty_.Path(), settings)) << settings.dtr;
        const uint8_t byte = 0x55;
        port_.Write(&byte, 1);
        EXPECT_EQ(pty_.Read(1, 1000), std::vector<uint8_t>{0x55});
    }
}

TEST_F(QtSerialPortTest, OpenTwiceIsOneOpenAndClosedPortRefusesWork) {
    port_.Open("/dev/nonexistent-port", {});  // already open: changes nothing
    EXPECT_EQ(port_.Name(), pty_.Path());
    EXPECT_TRUE(port_.IsOpen());

    port_.Close();
    port_.Close();
    EXPECT_FALSE(port_.IsOpen());
    uint8_t byte = 0;
    EXPECT_THROW(port_.Read(&byte, 1, 10), PortError);
    EXPECT_THROW(port_.WriteByte(1), PortError);
    EXPECT_THROW(port_.BytesWaiting(), PortError);
}

TEST(QtSerialPortOpen, FailuresNameThePortAndTheReason) {
    Pty pty;
    QtSerialPort holder;
    holder.Open(pty.Path(), {});

    struct Case {
        std::string name;
        std::string reason;
    };
    const Case cases[] = {
        {"/dev/nonexistent-port", "does not exist"},
        {pty.Path(), "in use"},
    };
    for (const auto& c : cases) {
        QtSerialPort port;
        try {
            port.Open(c.name, {});
            ADD_FAILURE() << c.name << " opened";
        } catch (const PortError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("Cannot open " + c.name), std::string::npos) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
        EXPECT_FALSE(port.IsOpen());
    }
}

// An unplugged adapter: every operation on the hung-up line fails at once with a clear text
// and closes the port, instead of reading nothing until some time-out.
TEST(QtSerialPortHangUp, EveryOperationReportsTheDisconnectedDevice) {
    struct Case {
        const char* what;
        std::function<void(QtSerialPort&)> operation;
    };
    const Case cases[] = {
        {"Read",
         [](QtSerialPort& p) {
             uint8_t b;
             p.Read(&b, 1, 5000);
         }},
        {"Read without waiting",
         [](QtSerialPort& p) {
             uint8_t b;
             p.Read(&b, 1, 0);
         }},
        {"BytesWaiting", [](QtSerialPort& p) { p.BytesWaiting(); }},
        {"Write", [](QtSerialPort& p) { p.WriteByte('w'); }},
        {"Flush", [](QtSerialPort& p) { p.Flush(true, true); }},
    };
    for (const auto& c : cases) {
        Pty pty;
        QtSerialPort port;
        port.Open(pty.Path(), {});
        pty.CloseMaster();
        const auto start = Clock::now();
        try {
            c.operation(port);
            ADD_FAILURE() << c.what << " did not notice the hang-up";
        } catch (const PortError& e) {
            EXPECT_EQ(std::string(e.what()), "Device disconnected: " + pty.Path()) << c.what;
        }
        EXPECT_LT(MsSince(start), 1000) << c.what;  // the read asked for 5000
        EXPECT_FALSE(port.IsOpen()) << c.what;
    }
}

TEST(QtSerialPortHangUp, AWaitingReadNoticesAtOnce) {
    Pty pty;
    QtSerialPort port;
    port.Open(pty.Path(), {});
    std::thread unplug([&pty] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty.CloseMaster();
    });
    uint8_t byte = 0;
    const auto start = Clock::now();
    EXPECT_THROW(port.Read(&byte, 1, 5000), PortError);
    unplug.join();
    EXPECT_LT(MsSince(start), 1000);
}

}  // namespace
}  // namespace serial
