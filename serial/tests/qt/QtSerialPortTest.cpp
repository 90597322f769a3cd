/*
 * Tests the Qt-backed port against a pseudo-terminal whose master end the test plays. Bytes pass
 * both ways unchanged, reads block in the OS and time out as asked, and opening or flushing drops
 * stale input. Open failures carry a reason and a message naming the device, and a link and its
 * target count as one port across processes. A hang-up fails each operation and closes the port. A
 * StopSignal given to the constructor ends waits from another thread until Reset.
 */
#include "serial/qt/QtSerialPort.h"

#include <QSerialPort>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <chrono>
#include <functional>
#include <numeric>
#include <optional>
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
    // Seconds and microseconds are summed separately over user and system time. For example, 1 s +
    // 600000 us of user time and 500000 us of system time give 1000 + 1100 = 2100 ms, so the
    // microsecond carry still comes out right after the division.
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
    // Each test of this fixture starts with the port open on the pty's path. pty_ is declared
    // before port_, so it is built first and destroyed after the port.
    void SetUp() override { port_.Open(pty_.Path(), {}); }

    // Reads until `count` bytes have come or a read times out.
    std::vector<uint8_t> ReadFromPort(size_t count, uint32_t timeoutMs) {
        std::vector<uint8_t> got(count);
        size_t have = 0;
        // A single Read may return fewer bytes than asked, so the loop reads into the rest of the
        // buffer; a zero return is a time-out and ends the loop with what has come so far.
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
    // Two bytes are waiting but only one is asked for, so the second must stay queued, which
    // BytesWaiting then reports as 1.
    ASSERT_EQ(port_.Read(two, 1, 1000), 1u) << "a read takes no more than asked";
    EXPECT_EQ(port_.BytesWaiting(), 1u);
    ASSERT_EQ(port_.Read(two + 1, 1, 1000), 1u);
    EXPECT_EQ(two[0], 0x11);
    EXPECT_EQ(two[1], 0x13);
}

TEST_F(QtSerialPortTest, ReadTimesOutAfterTheAskedTimeBlockingInTheOs) {
    uint8_t byte = 0;
    // At 0 ms the read must return at once. At 300 ms the wall-clock bound is 700 ms and the CPU
    // bound 20 + 30 = 50 ms, so a polling wait fails the last check.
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
    // The far end writes after 100 ms while the read may wait 5000. At least 90 ms elapsed shows
    // the read did wait, and under 1000 that it returned when the byte arrived, not at the
    // time-out.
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
    // The pause lets the bytes reach the slave's input queue while no port holds it, so the open
    // finds them waiting and has to discard them.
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
        // Both DTR settings must open on a line without modem lines; the 0x55 written afterwards
        // checks that the line still carries data.
        ASSERT_NO_THROW(port_.Open(pty_.Path(), settings)) << settings.dtr;
        const uint8_t byte = 0x55;
        port_.Write(&byte, 1);
        EXPECT_EQ(pty_.Read(1, 1000), std::vector<uint8_t>{0x55});
    }
}

TEST_F(QtSerialPortTest, OpenTwiceIsOneOpenAndClosedPortRefusesWork) {
    // Open on an already open port is ignored, so this bad name throws nothing and the port keeps
    // the pty's name.
    port_.Open("/dev/nonexistent-port", {});  // already open: changes nothing
    EXPECT_EQ(port_.Name(), pty_.Path());
    EXPECT_TRUE(port_.IsOpen());

    port_.Close();
    // A second Close on a closed port must not throw; after it, each operation throws PortError
    // instead of returning zero.
    port_.Close();
    EXPECT_FALSE(port_.IsOpen());
    uint8_t byte = 0;
    EXPECT_THROW(port_.Read(&byte, 1, 10), PortError);
    EXPECT_THROW(port_.WriteByte(1), PortError);
    EXPECT_THROW(port_.BytesWaiting(), PortError);
}

// Opens name on a fresh port and returns the error it throws; fails the test when it opens.
std::optional<PortOpenError> OpenFails(const std::string& name) {
    QtSerialPort port;
    try {
        port.Open(name, {});
    } catch (const PortOpenError& e) {
        EXPECT_FALSE(port.IsOpen()) << name;
        return e;
    }
    ADD_FAILURE() << name << " opened";
    return std::nullopt;
}

TEST(QtSerialPortOpen, FailuresNameThePortAndTheReason) {
    Pty pty;
    QtSerialPort holder;
    holder.Open(pty.Path(), {});

    struct Case {
        std::string name;
        OpenFailure reason;
        std::string text;
    };
    // The pty is refused as in use because holder opened it above and keeps it for the whole loop.
    // A bare name is looked for under /dev, yet Device() and the message keep it as given.
    const Case cases[] = {
        {"/dev/nonexistent-port", OpenFailure::NotFound, "does not exist"},
        {"nonexistent-port", OpenFailure::NotFound, "does not exist"},  // a name under /dev
        {pty.Path(), OpenFailure::InUse, "in use by another program"},
    };
    for (const auto& c : cases) {
        const auto error = OpenFails(c.name);
        // OpenFails has already added a failure when the open succeeded, so that case is not
        // checked further.
        if (!error) continue;
        EXPECT_EQ(error->Reason(), c.reason) << c.name;
        EXPECT_EQ(error->Device(), c.name);
        EXPECT_EQ(std::string(error->what()), "Cannot open " + c.name + ": " + c.text);
    }
}

TEST(QtSerialPortOpen, ADeviceTheUserMayNotOpenIsPermissionDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "root opens a device of any mode";
    Pty pty;
    // Mode 0 denies every user. The mode goes back to 0620 before any ASSERT, so a failed
    // assertion cannot leave the pty at mode 0.
    ASSERT_EQ(::chmod(pty.Path().c_str(), 0), 0);
    const auto error = OpenFails(pty.Path());
    ::chmod(pty.Path().c_str(), 0620);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Reason(), OpenFailure::PermissionDenied);
    EXPECT_EQ(std::string(error->what()),
              "Cannot open " + pty.Path() +
                  ": permission denied: add your user to the 'dialout' group, then log in again");
}

// Qt says PermissionError both for a port that another program holds and for one the user may
// not open; what access(2) says about the device decides.
TEST(QtSerialPortOpen, ClassifierTellsPermissionFromInUse) {
    struct Case {
        int qtError;
        int accessErrno;
        OpenFailure expected;
    };
    // A PermissionError whose access check found no error (0) means another holder, so InUse;
    // EACCES or EPERM make it PermissionDenied and ENOENT NotFound. Other Qt errors keep their own
    // reason whatever access reported, so UnknownError with EACCES stays Other.
    const Case cases[] = {
        {QSerialPort::PermissionError, EACCES, OpenFailure::PermissionDenied},
        {QSerialPort::PermissionError, EPERM, OpenFailure::PermissionDenied},
        {QSerialPort::PermissionError, 0, OpenFailure::InUse},
        {QSerialPort::PermissionError, ENOENT, OpenFailure::NotFound},
        {QSerialPort::DeviceNotFoundError, 0, OpenFailure::NotFound},
        {QSerialPort::DeviceNotFoundError, ENOENT, OpenFailure::NotFound},
        {QSerialPort::OpenError, 0, OpenFailure::Other},
        {QSerialPort::ResourceError, 0, OpenFailure::Other},
        {QSerialPort::UnknownError, EACCES, OpenFailure::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyOpenFailure(c.qtError, c.accessErrno), c.expected)
            << c.qtError << " " << c.accessErrno;
    }
}

// A symbolic link and the device it leads to are one port: whichever name opens first, the
// other is in use, in this process and in another.
class QtSerialPortLink : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the directory name keeps separate test processes from sharing one
        // link; TearDown removes the whole directory.
        dir_ = std::filesystem::temp_directory_path() / ("vexo-link-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        link_ = (dir_ / "ttyBoard").string();
        std::filesystem::create_symlink(pty_.Path(), link_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    Pty pty_;
    std::filesystem::path dir_;
    std::string link_;
};

TEST_F(QtSerialPortLink, TheLinkAndItsDeviceAreOnePort) {
    const std::pair<std::string, std::string> orders[] = {{pty_.Path(), link_},
                                                          {link_, pty_.Path()}};
    for (const auto& [first, second] : orders) {
        // There is one holder per order, destroyed at the end of each pass, so the second order
        // starts with the port free.
        QtSerialPort holder;
        holder.Open(first, {});
        EXPECT_EQ(holder.Name(), first) << "the name stays as given";
        const auto error = OpenFails(second);
        ASSERT_TRUE(error) << second;
        EXPECT_EQ(error->Reason(), OpenFailure::InUse) << first << " then " << second;
        EXPECT_EQ(error->Device(), second);

        // The holder works through the link as through the device.
        holder.WriteByte(0x0D);
        EXPECT_EQ(pty_.Read(1, 1000), std::vector<uint8_t>{0x0D});
    }
    // Closed again, the link opens.
    QtSerialPort port;
    EXPECT_NO_THROW(port.Open(link_, {}));
}

TEST_F(QtSerialPortLink, AnotherProcessFindsTheLinkInUse) {
    QtSerialPort holder;
    holder.Open(pty_.Path(), {});
    // The child opens a new port by the link while the parent's holder keeps the device. _exit
    // ends the child without running exit handlers or flushing buffers copied from the parent, so
    // only the exit code reaches the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The exit code carries the reason: 0 opened, 10 + reason when refused.
        int code = 0;
        try {
            QtSerialPort port;
            port.Open(link_, {});
        } catch (const PortOpenError& e) {
            code = 10 + static_cast<int>(e.Reason());
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 1 (another exception) or 0 (opened) fails here, and a child ended by a signal
    // already fails the ASSERT above.
    EXPECT_EQ(WEXITSTATUS(status), 10 + static_cast<int>(OpenFailure::InUse));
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
        // Each case gets a new pty and port, since each needs a line that has not been hung up
        // yet.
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
        // The port closes itself on the hang-up, so IsOpen is false without any Close.
        EXPECT_FALSE(port.IsOpen()) << c.what;
    }
}

TEST(QtSerialPortHangUp, AWaitingReadNoticesAtOnce) {
    Pty pty;
    QtSerialPort port;
    port.Open(pty.Path(), {});
    // The master closes 100 ms into a 5 s read, so the read has to wake on the hang-up itself.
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

// A stop wakes every wait of the port at once, however long its time-out.
TEST(QtSerialPortStop, AStopFromAnotherThreadEndsAWaitAtOnce) {
    struct Case {
        const char* what;
        std::function<void(QtSerialPort&)> wait;
    };
    const Case cases[] = {
        {"Read of 30 s",
         [](QtSerialPort& p) {
             uint8_t b;
             p.Read(&b, 1, 30000);
         }},
        // Nobody reads the far end: the terminal's buffer fills and the write waits for room,
        // for a minute at 9600 baud.
        {"Write of 64 KB",
         [](QtSerialPort& p) {
             const std::vector<uint8_t> bytes(64 * 1024, 0x55);
             p.Write(bytes.data(), bytes.size());
         }},
    };
    for (const auto& c : cases) {
        Pty pty;
        StopSignal stop;
        QtSerialPort port(&stop);
        port.Open(pty.Path(), {});
        // It is written by the stopper thread and read only after join, which orders the two
        // accesses.
        Clock::time_point requested;
        std::thread stopper([&stop, &requested] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            requested = Clock::now();
            stop.Request();
        });
        const auto start = Clock::now();
        EXPECT_THROW(c.wait(port), Interrupted) << c.what;
        const auto woken = Clock::now();
        stopper.join();
        // At least 150 ms shows the wait lasted until about the 200 ms stop. Woken minus requested
        // under 200 ms shows that the stop ended it, not the 30 s time-out or the write's minute.
        EXPECT_GE(MsSince(start), 150) << c.what << " ended before the stop";
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(woken - requested).count(),
                  200)
            << c.what;
        EXPECT_TRUE(port.IsOpen()) << "a stop is no failure of the line";
    }
}

TEST(QtSerialPortStop, ARequestedStopThrowsBeforeAnyWaitAndResetRestoresTheLine) {
    Pty pty;
    StopSignal stop;
    QtSerialPort port(&stop);
    port.Open(pty.Path(), {});
    // The stop is requested before any call, so nothing below may wait. Each call throws
    // Interrupted within 100 ms, the read without waiting included.
    stop.Request();

    struct Case {
        const char* what;
        std::function<void(QtSerialPort&)> call;
    };
    const Case cases[] = {
        {"Read of 30 s",
         [](QtSerialPort& p) {
             uint8_t b;
             p.Read(&b, 1, 30000);
         }},
        {"Read without waiting",
         [](QtSerialPort& p) {
             uint8_t b;
             p.Read(&b, 1, 0);
         }},
        {"BytesWaiting", [](QtSerialPort& p) { p.BytesWaiting(); }},
        {"Write", [](QtSerialPort& p) { p.WriteByte('w'); }},
    };
    for (const auto& c : cases) {
        const auto start = Clock::now();
        EXPECT_THROW(c.call(port), Interrupted) << c.what;
        EXPECT_LT(MsSince(start), 100) << c.what;
    }
    // The 50 ms read at the far end shows that the interrupted WriteByte put nothing on the line.
    EXPECT_TRUE(pty.Read(1, 50).empty()) << "a stopped write sent nothing";

    // After Reset, the same open port must carry all 256 values both ways again.
    stop.Reset();
    const auto bytes = AllByteValues();
    port.Write(bytes.data(), bytes.size());
    EXPECT_EQ(pty.Read(bytes.size(), 2000), bytes);
    pty.Write(bytes);
    std::vector<uint8_t> got(bytes.size());
    size_t have = 0;
    while (have < got.size()) {
        const size_t n = port.Read(got.data() + have, got.size() - have, 1000);
        if (n == 0) break;
        have += n;
    }
    got.resize(have);
    EXPECT_EQ(got, bytes);
}

// A StopSignal that is never requested must not change a wait. The read still times out at 300 ms,
// blocking rather than polling, and a byte written 100 ms later still wakes a 5 s read.
TEST(QtSerialPortStop, AWaitWithAStopAtHandStillTimesOutWithoutSpinning) {
    Pty pty;
    StopSignal stop;
    QtSerialPort port(&stop);
    port.Open(pty.Path(), {});
    uint8_t byte = 0;
    const auto start = Clock::now();
    const int64_t cpuBefore = CpuMs();
    EXPECT_EQ(port.Read(&byte, 1, 300), 0u);
    const int64_t elapsed = MsSince(start);
    EXPECT_GE(elapsed, 300);
    EXPECT_LT(elapsed, 700);
    EXPECT_LT(CpuMs() - cpuBefore, 50) << "the wait spun";

    std::thread farEnd([&pty] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty.Write({'>'});
    });
    EXPECT_EQ(port.Read(&byte, 1, 5000), 1u);
    farEnd.join();
    EXPECT_EQ(byte, '>');
}

}  // namespace
}  // namespace serial
