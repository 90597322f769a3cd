// bench_link_windows: the PC's share of each handshaked byte through the Win32 serial port,
// measured as bench_link measures the Linux one: from the moment the board's XON was read to
// the moment the data byte was handed to the OS. Against the newer board (boardsim, 89C55)
// on a COM port; scripts/bench-windows-link maps a paced boardsim under Wine and runs
// bench_link beside it, so both figures come from one run on one machine.
//
//   bench_link_windows COMn [--bytes N]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/Percentile.h"
#include "serial/SystemPort.h"

namespace {

using Clock = std::chrono::steady_clock;
// Measures, against a board answering on a named serial port, how long this process takes to pass
// each data byte to the OS once the board's XON for it has arrived. main opens the port, checks
// for the newer board's banner, erases it, sends the byte count and starts the write. ReadByte,
// Expect and Command hold the protocol's steps. Each step throws on a missing or wrong answer, and
// main reports that message and exits with 1. CpuSeconds gives the CPU share over the write loop.
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr uint32_t AnswerMs = 2000;
constexpr uint32_t MaxBytes = 20480;

// Reads one byte with AnswerMs as its limit; a read that returns nothing becomes an exception
// naming the step.
uint8_t ReadByte(serial::IPort& port, const char* what) {
    uint8_t byte = 0;
    if (port.Read(&byte, 1, AnswerMs) == 0)
        throw std::runtime_error(std::string("no answer: ") + what);
    return byte;
}

void Expect(serial::IPort& port, uint8_t expected, const char* what) {
    const uint8_t got = ReadByte(port, what);
    if (got != expected) throw std::runtime_error("byte " + std::to_string(got) + ": " + what);
}

// Sends one command byte and gathers the answer until a '>' arrives; the returned text includes
// the prompt.
std::string Command(serial::IPort& port, uint8_t command, uint32_t timeoutMs) {
    port.WriteByte(command);
    std::string text;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.find('>') == std::string::npos) {
        // The deadline is checked only between reads, and each read may block up to AnswerMs, so
        // the wait can run about 2 s past timeoutMs.
        if (Clock::now() > deadline) throw std::runtime_error("no prompt after " + text);
        uint8_t buffer[256];
        const size_t n = port.Read(buffer, sizeof buffer, AnswerMs);
        text.append(reinterpret_cast<const char*>(buffer), n);
    }
    return text;
}

double CpuSeconds() {
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    // FILETIME counts 100 ns units, so dividing kernel plus user ticks by 1e7 gives seconds.
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help") {
        std::fprintf(argc < 2 ? stderr : stdout, "usage: bench_link_windows COMn [--bytes N]\n");
        return argc < 2 ? 2 : 0;
    }
    const std::string com = argv[1];
    uint32_t bytes = 2048;
    // --bytes is taken only as exactly the second and third arguments; strtoul yields 0 for a
    // non-number, which the range check rejects.
    if (argc == 4 && std::string(argv[2]) == "--bytes") {
        bytes = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    }
    if (bytes == 0 || bytes > MaxBytes) {
        std::fprintf(stderr, "bench_link_windows: --bytes takes 1..%u\n", MaxBytes);
        return 2;
    }
    try {
        serial::SystemPort port;
        port.Open(com, {});
        if (Command(port, '\r', AnswerMs).find("Vexo") == std::string::npos) {
            throw std::runtime_error("no newer board on " + com);
        }
        // Erasing gets 30 s instead of AnswerMs.
        if (Command(port, 'e', 30000).find("ok") == std::string::npos) {
            throw std::runtime_error("erase failed");
        }
        // The count goes as 's' and then its decimal digits, each acknowledged by XON; '\n' ends
        // it and must be answered "ok".
        port.WriteByte('s');
        Expect(port, XON, "XON after s");
        for (const char digit : std::to_string(bytes)) {
            port.WriteByte(static_cast<uint8_t>(digit));
            Expect(port, XON, "XON after a digit");
        }
        if (Command(port, '\n', AnswerMs).find("ok") == std::string::npos) {
            throw std::runtime_error("count refused");
        }

        std::vector<double> shareUs;
        shareUs.reserve(bytes);
        port.WriteByte('w');
        Expect(port, 'w', "echo of w");
        // Timing starts after the echo of 'w', so the command exchange is left out of wall time.
        const auto start = Clock::now();
        const double cpuBefore = CpuSeconds();
        for (uint32_t i = 0; i < bytes; ++i) {
            Expect(port, XON, "XON before the byte");
            // The share runs from this XON read until WriteByte returns.
            const auto xonAt = Clock::now();
            // Handshake values among the data, as in a real image.
            port.WriteByte(static_cast<uint8_t>(i % 7 == 0 ? XON : (i * 37) & 0xFF));
            shareUs.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - xonAt).count());
            Expect(port, XOFF, "XOFF after the byte");
        }
        Expect(port, '>', "prompt after the write");
        const double wallS = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpuS = CpuSeconds() - cpuBefore;
        // Each data byte costs XON, the byte and XOFF, 30 bits at 9600 baud: 2048 bytes give 6.4
        // s. The echo and prompt are not counted.
        const double limitS = bytes * 30.0 / 9600;
        std::printf("bench_link_windows: %s, %u bytes written\n", com.c_str(), bytes);
        std::printf(
            "write: wall %.3f s, wire limit at 9600 %.3f s, ratio %.3f, CPU %.3f s = %.1f %% of "
            "wall\n",
            wallS, limitS, wallS / limitS, cpuS, 100.0 * cpuS / wallS);
        std::printf(
            "PC share per handshaked byte (XON read to byte handed to the OS): median %.1f us, "
            "p99 %.1f us\n",
            bench::Percentile(shareUs, 0.5), bench::Percentile(shareUs, 0.99));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_link_windows: %s\n", e.what());
        return 1;
    }
    return 0;
}
