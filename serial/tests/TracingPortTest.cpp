/*
 * Tests TracingPort wrapped around a MemoryPort on a virtual clock. The trace shows one line per
 * byte each way, plus lines for open, flush, close and errors. Errors are rethrown unchanged,
 * every line is flushed to the stream, and stamps count from the first line. Events strips each
 * line's stamp after checking its format and that it never goes back; the tests compare the
 * remaining text.
 */
#include "serial/core/TracingPort.h"

#include <gtest/gtest.h>

#include <deque>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/core/StopSignal.h"
#include "serial/testing/MemoryPort.h"
#include "serial/testing/VirtualClock.h"

namespace serial {
namespace {

// Answers every byte with the same byte, one millisecond later.
class Echo : public IDevice {
public:
    // The echo is due 1000 µs after arrival, so every read in these tests finds its bytes well
    // within its time-out.
    void Receive(uint8_t byte, uint64_t atUs) override { pending_.push_back({atUs + 1000, byte}); }
    std::optional<uint64_t> NextOutputAtUs() const override {
        if (pending_.empty()) return std::nullopt;
        return pending_.front().first;
    }
    size_t Transmit(uint64_t untilUs, std::vector<uint8_t>& out) override {
        size_t n = 0;
        for (; !pending_.empty() && pending_.front().first <= untilUs; ++n) {
            out.push_back(pending_.front().second);
            pending_.pop_front();
        }
        return n;
    }

private:
    std::deque<std::pair<uint64_t, uint8_t>> pending_;
};

// The trace's lines without their time stamps; fails the test on a line whose stamp is not
// milliseconds with three decimals, right-aligned, or that goes back in time.
std::vector<std::string> Events(const std::string& trace) {
    // A stamp is digits, a dot and exactly three decimals after optional leading spaces, then one
    // space and the event text.
    static const std::regex TraceLinePattern(R"(^( *\d+\.\d{3}) (.+)$)");
    std::vector<std::string> events;
    std::istringstream lines(trace);
    double last = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, TraceLinePattern)) {
            ADD_FAILURE() << "not a trace line: '" << line << "'";
            continue;
        }
        // Stamps are right-aligned to at least 9 characters: "    0.000" is four spaces and five
        // characters.
        EXPECT_GE(match[1].length(), 9) << line;
        const double at = std::stod(match[1]);
        // last starts at 0, so the first stamp only has to be non-negative.
        EXPECT_GE(at, last) << line;
        last = at;
        events.push_back(match[2]);
    }
    return events;
}

class TracingPortTest : public ::testing::Test {
protected:
    // Members are built in declaration order: stop_, clock_, echo_, memory_, trace_, port_.
    // memory_ needs clock_, and port_ needs both memory_ and trace_, so that order must hold.
    TracingPortTest() : memory_(clock_), port_(memory_, trace_) {
        memory_.AddDevice("/dev/ttyUSB0", &echo_);
    }

    StopSignal stop_;
    VirtualClock clock_{&stop_};
    Echo echo_;
    MemoryPort memory_;
    std::ostringstream trace_;
    TracingPort port_;
};

// Each byte is traced as "0x" and two uppercase hex digits. 0x3E and 0x20 also show the character
// in quotes; 0x0D, 0x00, 0xFF and 0x7F do not. The read loop gathers partial reads, and ASSERT_GT
// ends the test on a time-out instead of looping forever. The second Open, the timed-out read,
// BytesWaiting and the second Close add no lines.
TEST_F(TracingPortTest, EveryByteEachWayOneLineAndTheLineEvents) {
    port_.Open("/dev/ttyUSB0", {9600, false, true});
    port_.Open("/dev/ttyUSB0", {});  // open already: nothing happens, nothing traced
    const std::vector<uint8_t> sent = {0x0D, '>', 0x00, 0xFF, 0x7F, ' '};
    port_.Write(sent.data(), sent.size());
    std::vector<uint8_t> got(sent.size());
    size_t have = 0;
    while (have < got.size()) {
        const size_t n = port_.Read(got.data() + have, got.size() - have, 1000);
        ASSERT_GT(n, 0u);
        have += n;
    }
    EXPECT_EQ(got, sent) << "bytes pass unchanged";
    uint8_t byte = 0;
    EXPECT_EQ(port_.Read(&byte, 1, 500), 0u);  // a time-out: no line
    EXPECT_EQ(port_.BytesWaiting(), 0u);
    port_.Flush(true, false);
    port_.Flush(true, true);
    port_.Close();
    port_.Close();

    const std::vector<std::string> expected = {
        "open /dev/ttyUSB0 9600 8N1 DTR off RTS on",
        "> 0x0D",
        "> 0x3E '>'",
        "> 0x00",
        "> 0xFF",
        "> 0x7F",
        "> 0x20 ' '",
        "< 0x0D",
        "< 0x3E '>'",
        "< 0x00",
        "< 0xFF",
        "< 0x7F",
        "< 0x20 ' '",
        "flush input",
        "flush input output",
        "close",
    };
    EXPECT_EQ(Events(trace_.str()), expected);
    EXPECT_EQ(memory_.Written(), sent);
}

// A failing call is traced as "error " plus what(). The {} open is traced as 9600 8N1 with both
// lines off. With a stop requested, the read's wait on the virtual clock throws Interrupted. The
// stop is reset before Unplug so the later calls fail with PortError; each of the three failures
// adds one line.
TEST_F(TracingPortTest, ErrorsAreTracedAndRethrownUnchanged) {
    try {
        port_.Open("/dev/ttyS9", {});
        ADD_FAILURE() << "opened";
    } catch (const PortError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open /dev/ttyS9: no such device");
    }

    port_.Open("/dev/ttyUSB0", {});
    stop_.Request();
    uint8_t byte = 0;
    EXPECT_THROW(port_.Read(&byte, 1, 1000), Interrupted);
    stop_.Reset();

    memory_.Unplug();
    const std::string unplugged = "Port /dev/ttyUSB0: input/output error (device disconnected)";
    try {
        port_.WriteByte('x');
        ADD_FAILURE() << "wrote";
    } catch (const PortError& e) {
        EXPECT_EQ(std::string(e.what()), unplugged);
    }
    EXPECT_THROW(port_.BytesWaiting(), PortError);
    EXPECT_THROW(port_.Flush(true, true), PortError);

    const std::vector<std::string> expected = {
        "error Cannot open /dev/ttyS9: no such device",
        "open /dev/ttyUSB0 9600 8N1 DTR off RTS off",
        "error Interrupted",
        "error " + unplugged,
        "error " + unplugged,
        "error " + unplugged,
    };
    EXPECT_EQ(Events(trace_.str()), expected);
}

TEST(TracingPortStream, EachLineIsFlushedAsItIsWritten) {
    // A stream buffer that counts flushes: a crash must not lose lines waiting in a buffer.
    class Counting : public std::stringbuf {
    public:
        int syncs = 0;

    protected:
        // Counts each flush of the stream buffer and then does the normal stringbuf sync.
        int sync() override {
            ++syncs;
            return std::stringbuf::sync();
        }
    };
    Counting buffer;
    std::ostream out(&buffer);
    VirtualClock clock;
    Echo echo;
    MemoryPort memory(clock);
    memory.AddDevice("COM3", &echo);
    TracingPort port(memory, out);
    port.Open("COM3", {});
    const uint8_t bytes[] = {1, 2, 3};
    port.Write(bytes, 3);
    // Four lines and four syncs: the open plus three written bytes. The echoes are never read, so
    // they add nothing.
    EXPECT_EQ(buffer.syncs, 4);
    EXPECT_EQ(Events(buffer.str()).size(), 4u);
}

// The programs make their tracer at start and open the first port a tick later: the trace
// still begins at 0.000, and later lines count from that first one.
TEST_F(TracingPortTest, TimesCountFromTheFirstLine) {
    // The sleeps pass in real time while the virtual clock stands still. The 40 ms gap showing in
    // the second stamp means stamps follow real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    port_.Open("/dev/ttyUSB0", {9600, false, false});
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    port_.Close();

    std::istringstream lines(trace_.str());
    std::string first;
    std::string second;
    ASSERT_TRUE(std::getline(lines, first) && std::getline(lines, second)) << trace_.str();
    // The 80 ms before the first line do not count: the first stamp is 0.000.
    EXPECT_EQ(first, "    0.000 open /dev/ttyUSB0 9600 8N1 DTR off RTS off");
    EXPECT_GE(std::stod(second), 40.0) << second;
}

}  // namespace
}  // namespace serial
