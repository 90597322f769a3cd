// A basic session of the newer board through a real pseudo-terminal: the boardsim program at
// the far end (started through QProcess, hence the Qt test), the system's port on a worker
// thread, as in the programs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "serial/SystemPort.h"

#ifdef VEXO_BOARDSIM
#include "boardsim/process/BoardsimProcess.h"
#endif

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;
// In the write below, each data byte goes out only after an XON from the board and is answered by
// an XOFF.
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

#ifdef VEXO_BOARDSIM
using boardsim::BoardsimProcess;

// Runs the body on a worker thread and hands back what it threw, for the test thread to report.
std::string OnWorkerThread(const std::function<void()>& body) {
    // It is written by the worker and read only after join. An empty string means the body
    // finished without throwing a std::exception.
    std::string failure;
    std::thread worker([&] {
        try {
            body();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    worker.join();
    return failure;
}

// Appends reads until a '>' appears anywhere in the text. Bytes after the '>' in the same read
// stay in the result. A read that gets nothing in 2 s throws, quoting what came so far.
std::string ReadUntilPrompt(IPort& port) {
    std::string text;
    uint8_t buffer[256];
    while (text.find('>') == std::string::npos) {
        const size_t n = port.Read(buffer, sizeof buffer, 2000);
        if (n == 0) throw std::runtime_error("no prompt after \"" + text + "\"");
        text.append(reinterpret_cast<const char*>(buffer), n);
    }
    return text;
}

// Sends one command byte and returns the board's answer up to and including its prompt.
std::string Command(IPort& port, uint8_t command) {
    port.WriteByte(command);
    return ReadUntilPrompt(port);
}

// Takes exactly one byte and throws when none comes within 2 s or it differs; the message gives
// the byte in decimal.
void Expect(IPort& port, uint8_t expected, const std::string& what) {
    uint8_t byte = 0;
    if (port.Read(&byte, 1, 2000) == 0) throw std::runtime_error("nothing came: " + what);
    if (byte != expected) {
        throw std::runtime_error("byte " + std::to_string(byte) + " instead of " + what);
    }
}

// Start's result must not be empty; when it is, Failure() gives the reason.
TEST(BoardsimSession, ProbeCountWriteAndReadBackThroughAPty) {
    BoardsimProcess board;
    ASSERT_FALSE(board.Start(VEXO_BOARDSIM, {"--generation", "new", "--chip", "89C52"}).empty())
        << board.Failure();

    // These cover both handshake bytes, CR, LF, '>' and both extreme values, so each must travel
    // as plain data.
    const std::vector<uint8_t> data = {0x02, 0x11, 0x13, 0x0D, 0x0A, 0x3E, 0x00, 0xFF};
    std::string banner, erase, count, readBack;
    const std::string failure = OnWorkerThread([&] {
        SystemPort port;
        port.Open(board.Path(), {});
        banner = Command(port, '\r');
        erase = Command(port, 'e');

        // The count is sent digit by digit, each digit answered with an XON, and is ended by LF;
        // '8' matches the eight bytes of data.
        port.WriteByte('s');
        Expect(port, XON, "XON after s");
        port.WriteByte('8');
        Expect(port, XON, "XON after the digit");
        count = Command(port, '\n');

        port.WriteByte('w');
        Expect(port, 'w', "the echo of w");
        for (const uint8_t byte : data) {
            Expect(port, XON, "XON");
            port.WriteByte(byte);
            Expect(port, XOFF, "XOFF");
        }
        Expect(port, '>', "the prompt after the write");

        readBack = Command(port, 'r');
    });
    ASSERT_EQ(failure, "");
    EXPECT_NE(banner.find("Vexo"), std::string::npos) << banner;
    EXPECT_EQ(banner.back(), '>') << banner;
    EXPECT_NE(erase.find("ok"), std::string::npos) << erase;
    EXPECT_NE(count.find("ok"), std::string::npos) << count;
    // The read-back is the echoed 'r', then each written byte as two upper-case hex digits, then
    // the prompt.
    EXPECT_EQ(readBack, "r0211130D0A3E00FF>");
}

TEST(BoardsimSession, TheBoardProgramEndingIsADisconnectedDevice) {
    BoardsimProcess board;
    ASSERT_FALSE(board.Start(VEXO_BOARDSIM, {"--generation", "new"}).empty()) << board.Failure();
    const std::string path = board.Path();
    std::string banner;
    int64_t noticedAfterMs = -1;
    const std::string failure = OnWorkerThread([&] {
        SystemPort port;
        port.Open(path, {});
        banner = Command(port, '\r');
        // Killing the far-end program drops its side of the pseudo-terminal while the port still
        // holds the line open.
        board.Kill();
        const auto start = Clock::now();
        try {
            uint8_t byte = 0;
            port.Read(&byte, 1, 5000);
        } catch (const PortError&) {
            noticedAfterMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            // Rethrown so that OnWorkerThread records the text the test then compares.
            throw;
        }
    });
    EXPECT_NE(banner.find("Vexo"), std::string::npos) << banner;
    EXPECT_EQ(failure, "Device disconnected: " + path);
    EXPECT_GE(noticedAfterMs, 0);
    EXPECT_LT(noticedAfterMs, 1000);
}
#else
// Without the boardsim program, only this one test is registered, and it reports itself as
// skipped.
TEST(BoardsimSession, ProbeCountWriteAndReadBackThroughAPty) {
    GTEST_SKIP() << "built without the boardsim program";
}
#endif

}  // namespace
}  // namespace serial
