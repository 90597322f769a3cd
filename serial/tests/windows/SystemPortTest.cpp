// The Win32 port against the boardsim program on pseudo-terminals that Wine serves as COM ports.
// scripts/test-windows starts the boards and names their ports:
//   VEXO_TEST_COM_BOARD    the newer board, for a session and the port's own behaviour
//   VEXO_TEST_COM_HANGUP   a second board whose program ends during the test...
//   VEXO_TEST_HANGUP_PID   ...the Linux process id of that program, ended with /bin/kill
// Without them the device tests skip and say why; the name readings run everywhere.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/SystemPort.h"
#include "serial/windows/Win32Support.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

// The program's own path, for the test that opens a port from a second process.
std::string SelfPath;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// User plus kernel time of the whole process, to tell a blocking wait from a spinning one.
int64_t CpuMs() {
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) / 10000;
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

#define REQUIRE_PORT(variable, name)                                    \
    const std::string variable = Env(name);                             \
    if (variable.empty())                                               \
    GTEST_SKIP() << name                                                \
        " is not set: run scripts/test-windows, which maps boardsim's " \
        "pseudo-terminals as COM ports"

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

std::string Command(IPort& port, uint8_t command) {
    port.WriteByte(command);
    return ReadUntilPrompt(port);
}

void Expect(IPort& port, uint8_t expected, const std::string& what) {
    uint8_t byte = 0;
    if (port.Read(&byte, 1, 2000) == 0) throw std::runtime_error("nothing came: " + what);
    if (byte != expected) {
        throw std::runtime_error("byte " + std::to_string(byte) + " instead of " + what);
    }
}

// Runs the body on a thread of its own, as the programs run their port, and hands back what
// it threw.
std::string OnWorkerThread(const std::function<void()>& body) {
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

TEST(WindowsPortNames, OpenFailuresFromTheSystemsCodes) {
    const std::pair<DWORD, OpenFailure> cases[] = {
        {ERROR_FILE_NOT_FOUND, OpenFailure::NotFound},
        {ERROR_PATH_NOT_FOUND, OpenFailure::NotFound},
        {ERROR_INVALID_NAME, OpenFailure::NotFound},
        {ERROR_ACCESS_DENIED, OpenFailure::InUse},
        {ERROR_SHARING_VIOLATION, OpenFailure::InUse},
        {ERROR_GEN_FAILURE, OpenFailure::Other},
        {ERROR_NOT_READY, OpenFailure::Other},
    };
    for (const auto& [code, reason] : cases) {
        EXPECT_EQ(ClassifyWindowsOpenFailure(code), reason) << code;
    }
}

TEST(WindowsPortNames, UsbIdentityFromTheInstanceId) {
    struct Case {
        std::string id;
        std::optional<uint16_t> vendor;
        std::optional<uint16_t> product;
        std::string serial;
    };
    const Case cases[] = {
        {"USB\\VID_0403&PID_6001\\A12345", 0x0403, 0x6001, "A12345"},
        {"usb\\vid_1a86&pid_7523\\5&2c3f1a0b&0&2", 0x1A86, 0x7523, ""},  // made up by Windows
        {"USB\\VID_10C4&PID_EA70&MI_00\\6&1234&0&0000", 0x10C4, 0xEA70, ""},
        {"FTDIBUS\\VID_0403+PID_6001+A700FDTZA\\0000", 0x0403, 0x6001, "A700FDTZ"},
        {"ACPI\\PNP0501\\1", std::nullopt, std::nullopt, ""},  // a port on the board
        {"USB\\VID_04G3&PID_6001\\X", std::nullopt, 0x6001, "X"},
        {"", std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto identity = windows::ParseInstanceId(c.id);
        EXPECT_EQ(identity.vendorId, c.vendor) << c.id;
        EXPECT_EQ(identity.productId, c.product) << c.id;
        EXPECT_EQ(identity.serialNumber, c.serial) << c.id;
    }
}

TEST(WindowsStopSignal, ItsEventIsSignalledFromRequestToReset) {
    StopSignal stop;
    const HANDLE event = static_cast<HANDLE>(stop.WakeEvent());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    std::thread requester([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.Request();
    });
    EXPECT_EQ(::WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    requester.join();
    EXPECT_EQ(::WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "stays signalled";
    stop.Reset();
    EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(WindowsPortBoard, ProbeCountWriteAndReadBackWithHandshakeBytesAsData) {
    REQUIRE_PORT(com, "VEXO_TEST_COM_BOARD");
    const std::vector<uint8_t> data = {0x02, 0x11, 0x13, 0x0D, 0x0A, 0x3E, 0x00, 0xFF};
    std::string banner, erase, count, readBack;
    const std::string failure = OnWorkerThread([&] {
        SystemPort port;
        // The uploader's lines: a pty has no DTR or RTS, which must not fail the open.
        port.Open(com, {9600, true, true});
        banner = Command(port, '\r');
        erase = Command(port, 'e');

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
    EXPECT_EQ(readBack, "r0211130D0A3E00FF>");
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

TEST(WindowsPortBoard, OpenFailuresNameThePortAndTheReason) {
    REQUIRE_PORT(com, "VEXO_TEST_COM_BOARD");
    std::string lower = com;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    SystemPort holder;
    holder.Open(com, {});
    struct Case {
        std::string name;
        OpenFailure reason;
        std::string text;
    };
    const Case cases[] = {
        {"COM199", OpenFailure::NotFound, "does not exist"},
        {com, OpenFailure::InUse, "in use by another program"},
        {lower, OpenFailure::InUse, "in use by another program"},  // one port, two spellings
        {"\\\\.\\" + com, OpenFailure::InUse, "in use by another program"},
    };
    for (const auto& c : cases) {
        const auto error = OpenFails(c.name);
        if (!error) continue;
        EXPECT_EQ(error->Reason(), c.reason) << c.name << ": " << error->SystemText();
        EXPECT_EQ(error->Device(), c.name);
        EXPECT_EQ(std::string(error->what()), "Cannot open " + c.name + ": " + c.text);
    }
    // Closed, it opens again, and the refused opens took nothing with them.
    holder.Close();
    SystemPort again;
    EXPECT_NO_THROW(again.Open(com, {}));
}

TEST(WindowsPortBoard, AnotherProcessFindsThePortInUse) {
    REQUIRE_PORT(com, "VEXO_TEST_COM_BOARD");
    SystemPort holder;
    holder.Open(com, {});
    const auto exitCodeOfTry = [&]() -> DWORD {
        std::string commandLine = "\"" + SelfPath + "\" --try-open " + com;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &process)) {
            ADD_FAILURE() << "cannot start " << commandLine;
            return 1;
        }
        ::WaitForSingleObject(process.hProcess, 60000);
        DWORD code = 1;
        ::GetExitCodeProcess(process.hProcess, &code);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        return code;
    };
    EXPECT_EQ(exitCodeOfTry(), 10u + static_cast<DWORD>(OpenFailure::InUse));
    holder.Close();
    EXPECT_EQ(exitCodeOfTry(), 0u) << "the closed port opens in another process";
}

TEST(WindowsPortBoard, ReadTimesOutAfterTheAskedTimeBlockingInTheOs) {
    REQUIRE_PORT(com, "VEXO_TEST_COM_BOARD");
    SystemPort port;
    port.Open(com, {});
    uint8_t byte = 0;
    for (const uint32_t timeoutMs : {0u, 60u, 300u}) {
        const auto start = Clock::now();
        const int64_t cpuBefore = CpuMs();
        EXPECT_EQ(port.Read(&byte, 1, timeoutMs), 0u) << timeoutMs;
        const int64_t elapsed = MsSince(start);
        EXPECT_GE(elapsed, timeoutMs) << timeoutMs;
        EXPECT_LT(elapsed, timeoutMs + 400) << timeoutMs;  // room for a loaded machine
        EXPECT_LT(CpuMs() - cpuBefore, 20 + timeoutMs / 10) << "the wait spun for " << timeoutMs;
    }
}

TEST(WindowsPortBoard, OpenAndFlushDiscardWaitingInput) {
    REQUIRE_PORT(com, "VEXO_TEST_COM_BOARD");
    SystemPort port;
    port.Open(com, {});
    // The board answers a CR with its banner, which then waits unread.
    const auto banner = [&port] {
        port.WriteByte('\r');
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        size_t waiting = 0;
        while (Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const size_t now = port.BytesWaiting();
            if (now > 0 && now == waiting) break;  // the whole answer is in
            waiting = now;
        }
        return waiting;
    };
    EXPECT_GT(banner(), 20u);
    port.Close();
    port.Open(com, {});
    uint8_t buffer[128] = {};
    EXPECT_EQ(port.BytesWaiting(), 0u) << "input from before the open";
    EXPECT_EQ(port.Read(buffer, sizeof buffer, 100), 0u);

    EXPECT_GT(banner(), 20u);
    port.Flush(true, true);
    EXPECT_EQ(port.BytesWaiting(), 0u);
    EXPECT_EQ(port.Read(buffer, sizeof buffer, 100), 0u);

    // The line still works after the flush: a byte read takes no more than asked.
    port.WriteByte('\r');
    ASSERT_EQ(port.Read(buffer, 1, 2000), 1u);
    EXPECT_EQ(buffer[0], '\r');
    EXPECT_NE(ReadUntilPrompt(port).find("Vexo"), std::string::npos);
}

TEST(WindowsPortBoard, ClosedPortRefusesWorkAndOpenTwiceIsOneOpen) {
    REQUIRE_PORT(com, "VEXO_TEST_COM_BOARD");
    SystemPort port;
    port.Open(com, {});
    port.Open("COM199", {});  // already open: changes nothing
    EXPECT_EQ(port.Name(), com);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_FALSE(port.LowLatency());
    port.Close();
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    uint8_t byte = 0;
    EXPECT_THROW(port.Read(&byte, 1, 10), PortError);
    EXPECT_THROW(port.WriteByte(1), PortError);
    EXPECT_THROW(port.BytesWaiting(), PortError);
    EXPECT_THROW(port.Flush(true, true), PortError);
}

TEST(WindowsPortBoard, AStopFromAnotherThreadEndsAWaitingReadAtOnce) {
    REQUIRE_PORT(com, "VEXO_TEST_COM_BOARD");
    StopSignal stop;
    SystemPort port(&stop);
    port.Open(com, {});
    Clock::time_point requested;
    std::thread stopper([&stop, &requested] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        requested = Clock::now();
        stop.Request();
    });
    uint8_t byte = 0;
    const auto start = Clock::now();
    EXPECT_THROW(port.Read(&byte, 1, 30000), Interrupted);
    const auto woken = Clock::now();
    stopper.join();
    EXPECT_GE(MsSince(start), 150) << "ended before the stop";
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(woken - requested).count(),
              100);
    EXPECT_TRUE(port.IsOpen()) << "a stop is no failure of the line";

    // Raised, it ends every call before any wait; after a reset the line works again.
    for (const auto& [what, call] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"Read", [&] { port.Read(&byte, 1, 30000); }},
             {"Read without waiting", [&] { port.Read(&byte, 1, 0); }},
             {"BytesWaiting", [&] { port.BytesWaiting(); }},
             {"Write", [&] { port.WriteByte('\r'); }},
         }) {
        const auto before = Clock::now();
        EXPECT_THROW(call(), Interrupted) << what;
        EXPECT_LT(MsSince(before), 100) << what;
    }
    stop.Reset();
    EXPECT_EQ(port.Read(&byte, 1, 200), 0u) << "the stopped write sent nothing";
    EXPECT_NE(Command(port, '\r').find("Vexo"), std::string::npos);
}

TEST(WindowsPortBoard, TheSystemListsTheMappedPortInTextOrder) {
    REQUIRE_PORT(com, "VEXO_TEST_COM_BOARD");
    const auto ports = SystemPorts();
    std::vector<std::string> names;
    for (const auto& info : ports) names.push_back(info.name);
    EXPECT_NE(std::find(names.begin(), names.end(), com), names.end())
        << ::testing::PrintToString(names);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << ::testing::PrintToString(names);
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "listed once";
}

// An unplugged adapter: the far end's program ends, the waiting read notices at once, the port
// closes, and nothing reads 0 until some time-out.
TEST(WindowsPortHangUp, AWaitingReadReportsTheDisconnectedDevice) {
    REQUIRE_PORT(com, "VEXO_TEST_COM_HANGUP");
    const std::string pid = Env("VEXO_TEST_HANGUP_PID");
    ASSERT_FALSE(pid.empty()) << "VEXO_TEST_HANGUP_PID names the program behind " << com;
    SystemPort port;
    port.Open(com, {});
    ASSERT_NE(Command(port, '\r').find("Vexo"), std::string::npos);

    // Wine starts a Linux program from a Windows one: the board's program is ended from here.
    std::string commandLine = "/bin/kill -TERM " + pid;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &process))
        << ::GetLastError();
    if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);
    if (process.hThread != nullptr) ::CloseHandle(process.hThread);

    const auto start = Clock::now();
    std::string failure;
    try {
        uint8_t byte = 0;
        port.Read(&byte, 1, 10000);
        ADD_FAILURE() << "the read did not notice the hang-up";
    } catch (const PortError& e) {
        failure = e.what();
    }
    EXPECT_EQ(failure, "Device disconnected: " + com);
    EXPECT_LT(MsSince(start), 2000) << "the read asked for 10 s";
    EXPECT_FALSE(port.IsOpen());
    EXPECT_THROW(port.WriteByte('\r'), PortError);
}

}  // namespace
}  // namespace serial

int main(int argc, char** argv) {
    // The second process of AnotherProcessFindsThePortInUse: exits 0 when the port opened,
    // 10 + the reason when it was refused.
    if (argc == 3 && std::string(argv[1]) == "--try-open") {
        try {
            serial::SystemPort port;
            port.Open(argv[2], {});
            return 0;
        } catch (const serial::PortOpenError& e) {
            return 10 + static_cast<int>(e.Reason());
        } catch (...) {
            return 1;
        }
    }
    serial::SelfPath = argv[0];
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
