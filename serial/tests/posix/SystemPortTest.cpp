#include "serial/SystemPort.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <optional>
#include <thread>

#include "serial/posix/Posix.h"
#include "serial/tests/posix/Pty.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;
using testing::Pty;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// CPU time of the calling thread alone, to tell a blocking wait from a spinning one. The port
// waits on its caller's thread; the whole process's time also counted other tests' leftover
// threads and failed under load.
int64_t ThreadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

std::vector<uint8_t> AllByteValues() {
    std::vector<uint8_t> bytes(256);
    std::iota(bytes.begin(), bytes.end(), uint8_t{0});
    return bytes;
}

class SystemPortTest : public ::testing::Test {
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
    SystemPort port_;
};

TEST_F(SystemPortTest, EveryByteValuePassesUnchangedBothWays) {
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

TEST_F(SystemPortTest, ReadTimesOutAfterTheAskedTimeBlockingInTheOs) {
    uint8_t byte = 0;
    for (const uint32_t timeoutMs : {0u, 60u, 300u}) {
        const auto start = Clock::now();
        const int64_t cpuBefore = ThreadCpuMs();
        EXPECT_EQ(port_.Read(&byte, 1, timeoutMs), 0u) << timeoutMs;
        const int64_t elapsed = MsSince(start);
        const int64_t cpu = ThreadCpuMs() - cpuBefore;
        EXPECT_GE(elapsed, timeoutMs) << timeoutMs;
        EXPECT_LT(elapsed, timeoutMs + 400) << timeoutMs;  // room for a loaded machine
        EXPECT_LT(cpu, 20 + timeoutMs / 10) << "the wait spun for " << timeoutMs << " ms";
    }
}

TEST_F(SystemPortTest, ReadReturnsAsSoonAsAByteArrives) {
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

TEST_F(SystemPortTest, OpenAndFlushDiscardWaitingInput) {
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

TEST_F(SystemPortTest, ModemLinesOnALineWithoutThemDoNotFailTheOpen) {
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

TEST_F(SystemPortTest, OpenTwiceIsOneOpenAndClosedPortRefusesWork) {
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

// Opens name on a fresh port and returns the error it throws; fails the test when it opens.
std::optional<PortOpenError> OpenFails(const std::string& name) {
    SystemPort port;
    try {
        port.Open(name, {});
    } catch (const PortOpenError& e) {
        EXPECT_FALSE(port.IsOpen()) << name;
        return e;
    }
    ADD_FAILURE() << name << " opened";
    return std::nullopt;
}

TEST(SystemPortOpen, FailuresNameThePortAndTheReason) {
    Pty pty;
    SystemPort holder;
    holder.Open(pty.Path(), {});

    struct Case {
        std::string name;
        OpenFailure reason;
        std::string text;
    };
    const Case cases[] = {
        {"/dev/nonexistent-port", OpenFailure::NotFound, "does not exist"},
        {"nonexistent-port", OpenFailure::NotFound, "does not exist"},  // a name under /dev
        {pty.Path(), OpenFailure::InUse, "in use by another program"},
    };
    for (const auto& c : cases) {
        const auto error = OpenFails(c.name);
        if (!error) continue;
        EXPECT_EQ(error->Reason(), c.reason) << c.name;
        EXPECT_EQ(error->Device(), c.name);
        EXPECT_EQ(std::string(error->what()), "Cannot open " + c.name + ": " + c.text);
    }
}

// Root opens a device of any mode: then a child that has become "nobody" tries, and its exit
// code carries the reason (10 + reason; 0 opened, 1 anything else).
TEST(SystemPortOpen, ADeviceTheUserMayNotOpenIsPermissionDenied) {
    Pty pty;
    ASSERT_EQ(::chmod(pty.Path().c_str(), 0), 0);
    if (::geteuid() != 0) {
        const auto error = OpenFails(pty.Path());
        ::chmod(pty.Path().c_str(), 0620);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Reason(), OpenFailure::PermissionDenied);
        EXPECT_EQ(std::string(error->what()),
                  "Cannot open " + pty.Path() +
                      ": permission denied: add your user to the 'dialout' group, then log in "
                      "again");
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 1;
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            try {
                SystemPort port;
                port.Open(pty.Path(), {});
                code = 0;
            } catch (const PortOpenError& e) {
                code = 10 + static_cast<int>(e.Reason());
            } catch (...) {
            }
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(pty.Path().c_str(), 0620);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10 + static_cast<int>(OpenFailure::PermissionDenied));
}

// What each errno of an open means for the user; a held lock file is in use as well.
TEST(SystemPortOpen, OpenErrorsReadAsTheirReasons) {
    struct Case {
        int error;
        OpenFailure expected;
    };
    const Case cases[] = {
        {EACCES, OpenFailure::PermissionDenied},
        {EPERM, OpenFailure::PermissionDenied},
        {EBUSY, OpenFailure::InUse},
        {ENOENT, OpenFailure::NotFound},
        {ENODEV, OpenFailure::NotFound},
        {ENXIO, OpenFailure::NotFound},
        {EIO, OpenFailure::Other},
        {ENOTTY, OpenFailure::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(posix::ClassifyOpenError(c.error), c.expected) << c.error;
    }
}

// A symbolic link and the device it leads to are one port: whichever name opens first, the
// other is in use, in this process and in another.
class SystemPortLink : public ::testing::Test {
protected:
    void SetUp() override {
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

TEST_F(SystemPortLink, TheLinkAndItsDeviceAreOnePort) {
    const std::pair<std::string, std::string> orders[] = {{pty_.Path(), link_},
                                                          {link_, pty_.Path()}};
    for (const auto& [first, second] : orders) {
        SystemPort holder;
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
    SystemPort port;
    EXPECT_NO_THROW(port.Open(link_, {}));
}

TEST_F(SystemPortLink, AnotherProcessFindsTheLinkInUse) {
    SystemPort holder;
    holder.Open(pty_.Path(), {});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The exit code carries the reason: 0 opened, 10 + reason when refused.
        int code = 0;
        try {
            SystemPort port;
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
    EXPECT_EQ(WEXITSTATUS(status), 10 + static_cast<int>(OpenFailure::InUse));
}

// An unplugged adapter: every operation on the hung-up line fails at once with a clear text
// and closes the port, instead of reading nothing until some time-out.
TEST(SystemPortHangUp, EveryOperationReportsTheDisconnectedDevice) {
    struct Case {
        const char* what;
        std::function<void(SystemPort&)> operation;
    };
    const Case cases[] = {
        {"Read",
         [](SystemPort& p) {
             uint8_t b;
             p.Read(&b, 1, 5000);
         }},
        {"Read without waiting",
         [](SystemPort& p) {
             uint8_t b;
             p.Read(&b, 1, 0);
         }},
        {"BytesWaiting", [](SystemPort& p) { p.BytesWaiting(); }},
        {"Write", [](SystemPort& p) { p.WriteByte('w'); }},
        {"Flush", [](SystemPort& p) { p.Flush(true, true); }},
    };
    for (const auto& c : cases) {
        Pty pty;
        SystemPort port;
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

TEST(SystemPortHangUp, AWaitingReadNoticesAtOnce) {
    Pty pty;
    SystemPort port;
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

// The line hangs up under a worker that goes on as the programs' workers do (a read with a
// time-out; once the port is closed, an open on the next tick): it hears of it once, and
// neither the port nor its next opens keep it busy.
TEST(SystemPortHangUp, ReportedOnceAndAWorkerThatGoesOnDoesNotSpin) {
    Pty pty;
    const std::string path = pty.Path();
    SystemPort port;
    port.Open(path, {});
    std::vector<std::string> errors;
    int64_t firstErrorMs = -1;
    int64_t cpuMs = -1;
    std::thread worker([&] {
        const int64_t cpuBefore = ThreadCpuMs();
        const auto start = Clock::now();
        while (MsSince(start) < 800) {
            try {
                if (!port.IsOpen()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    port.Open(path, {});
                    continue;
                }
                uint8_t byte = 0;
                port.Read(&byte, 1, 2000);
            } catch (const PortError& e) {
                if (errors.empty()) firstErrorMs = MsSince(start);
                errors.push_back(e.what());
            }
        }
        cpuMs = ThreadCpuMs() - cpuBefore;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.CloseMaster();
    worker.join();
    ASSERT_FALSE(errors.empty());
    const std::string disconnected = "Device disconnected: " + path;
    EXPECT_EQ(errors.front(), disconnected);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), disconnected), 1);
    EXPECT_LT(firstErrorMs, 1000);
    EXPECT_LT(cpuMs, 50) << "the worker spun";
}

// Output the far end never takes: closing discards it instead of waiting for the line (a
// UART would wait up to 30 s for it to drain), and nothing of it reaches the far end later
// but what the far end's own line discipline (4 KB) had taken in already.
TEST(SystemPortClose, ReturnsAtOnceAndDiscardsOutputThatCannotDrain) {
    constexpr size_t FarEndBuffer = 4096;
    Pty pty;
    SystemPort port;
    port.Open(pty.Path(), {});
    const size_t filled = pty.FillOutput();
    ASSERT_GT(filled, 2 * FarEndBuffer);
    const auto start = Clock::now();
    port.Close();
    EXPECT_LT(MsSince(start), 100);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_LE(pty.Read(filled, 200).size(), FarEndBuffer)
        << "the unsent output went out after the close";
}

// The lock file other serial programs honour: one a living process holds makes the port in
// use; one left by a process that is gone is taken over, and the port's close removes ours.
TEST(SystemPortLock, ALivingOwnerHoldsThePortAndAGoneOneDoesNot) {
    const std::string dir = posix::LockDirectory();
    if (dir.empty()) GTEST_SKIP() << "no writable lock directory";
    Pty pty;
    const std::string lock = posix::LockFilePath(dir, std::filesystem::canonical(pty.Path()));

    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const pid_t living = ::getppid();

    struct Case {
        pid_t owner;
        bool opens;
    };
    for (const Case c : {Case{living, false}, Case{gone, true}}) {
        std::ofstream(lock) << "      " << c.owner << "\n";
        SystemPort port;
        if (c.opens) {
            EXPECT_NO_THROW(port.Open(pty.Path(), {})) << c.owner;
            std::ifstream in(lock);
            pid_t owner = 0;
            in >> owner;
            EXPECT_EQ(owner, ::getpid()) << "the lock names this process";
            port.Close();
            EXPECT_FALSE(std::filesystem::exists(lock)) << "the close left the lock file";
        } else {
            const auto error = OpenFails(pty.Path());
            ASSERT_TRUE(error);
            EXPECT_EQ(error->Reason(), OpenFailure::InUse);
            EXPECT_EQ(error->SystemText(), "locked by process " + std::to_string(c.owner));
            EXPECT_TRUE(std::filesystem::exists(lock)) << "another's lock was removed";
        }
        std::filesystem::remove(lock);
    }
}

TEST(SystemPortLock, LockFileNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/ttyUSB0", "/run/lock/LCK..ttyUSB0"},
        {"/dev/pts/5", "/run/lock/LCK..pts_5"},
        {"/tmp/x/ttyBoard", "/run/lock/LCK.._tmp_x_ttyBoard"},
    };
    for (const auto& [device, path] : cases) {
        EXPECT_EQ(posix::LockFilePath("/run/lock", device), path) << device;
    }
}

// A stop wakes every wait of the port at once, however long its time-out.
TEST(SystemPortStop, AStopFromAnotherThreadEndsAWaitAtOnce) {
    struct Case {
        const char* what;
        std::function<void(SystemPort&)> wait;
    };
    const Case cases[] = {
        {"Read of 30 s",
         [](SystemPort& p) {
             uint8_t b;
             p.Read(&b, 1, 30000);
         }},
        // Nobody reads the far end: the terminal's buffer fills and the write waits for room,
        // for a minute at 9600 baud.
        {"Write of 64 KB",
         [](SystemPort& p) {
             const std::vector<uint8_t> bytes(64 * 1024, 0x55);
             p.Write(bytes.data(), bytes.size());
         }},
    };
    for (const auto& c : cases) {
        Pty pty;
        StopSignal stop;
        SystemPort port(&stop);
        port.Open(pty.Path(), {});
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
        EXPECT_GE(MsSince(start), 150) << c.what << " ended before the stop";
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(woken - requested).count(),
                  200)
            << c.what;
        EXPECT_TRUE(port.IsOpen()) << "a stop is no failure of the line";

        // After a reset the line works, and nothing of a stopped write follows a new one.
        stop.Reset();
        (void)pty.Read(128 * 1024, 200);
        port.WriteByte('>');
        EXPECT_EQ(pty.Read(2, 500), std::vector<uint8_t>{'>'}) << c.what;
    }
}

TEST(SystemPortStop, ARequestedStopThrowsBeforeAnyWaitAndResetRestoresTheLine) {
    Pty pty;
    StopSignal stop;
    SystemPort port(&stop);
    port.Open(pty.Path(), {});
    stop.Request();

    struct Case {
        const char* what;
        std::function<void(SystemPort&)> call;
    };
    const Case cases[] = {
        {"Read of 30 s",
         [](SystemPort& p) {
             uint8_t b;
             p.Read(&b, 1, 30000);
         }},
        {"Read without waiting",
         [](SystemPort& p) {
             uint8_t b;
             p.Read(&b, 1, 0);
         }},
        {"BytesWaiting", [](SystemPort& p) { p.BytesWaiting(); }},
        {"Write", [](SystemPort& p) { p.WriteByte('w'); }},
    };
    for (const auto& c : cases) {
        const auto start = Clock::now();
        EXPECT_THROW(c.call(port), Interrupted) << c.what;
        EXPECT_LT(MsSince(start), 100) << c.what;
    }
    EXPECT_TRUE(pty.Read(1, 50).empty()) << "a stopped write sent nothing";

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

TEST(SystemPortStop, AWaitWithAStopAtHandStillTimesOutWithoutSpinning) {
    Pty pty;
    StopSignal stop;
    SystemPort port(&stop);
    port.Open(pty.Path(), {});
    uint8_t byte = 0;
    const auto start = Clock::now();
    const int64_t cpuBefore = ThreadCpuMs();
    EXPECT_EQ(port.Read(&byte, 1, 300), 0u);
    const int64_t elapsed = MsSince(start);
    EXPECT_GE(elapsed, 300);
    EXPECT_LT(elapsed, 700);
    EXPECT_LT(ThreadCpuMs() - cpuBefore, 50) << "the wait spun";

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
