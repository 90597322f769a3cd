// bench_link: how close the Qt serial backend comes to the wire-time limit, and what it costs
// in CPU, on the two transfers that dominate both programs: handshaked write round trips
// (XON, byte, XOFF per byte) and a hex read-back (two characters per byte).
//
// Starts the boardsim program (newer board, 89C55) on a pseudo-terminal, paced at --baud or
// unpaced, and runs the exchanges on a QThread through serial::SystemPort with the blocking
// API, as the programs' worker threads do. Two shorter runs compare the round trips with a
// busy-waiting read (what spinning costs), and the backend ("block") against plain POSIX calls
// with no Qt ("plain", the floor that the machine and the pty set) in alternating chunks, to
// tell what the backend itself adds.
//
//   bench_link [--bytes N] [--baud B] [--compare-bytes N] [--timer-slack NS] [--boardsim PATH]
//
// A real board answers on time; the simulator sleeps until each answer is due, and Linux lets
// such a sleep end up to the thread's timer slack (50 us by default) late, once per round
// trip on the critical path. The bench therefore sets a 1 ns slack, which boardsim inherits,
// so that the figures show the link and not the simulator's timer; --timer-slack 0 keeps the
// system default for comparison. Our own side never sleeps on a timer: it waits for input.
#include <QCoreApplication>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "boardsim/process/BoardsimProcess.h"
#include "serial/SystemPort.h"

namespace {

constexpr uint8_t CR = 13;
constexpr uint8_t LF = 10;
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr uint32_t MaxBytes = 20480;      // the 89C55, the largest chip
constexpr uint32_t ReferenceBaud = 9600;  // the programs' only speed
constexpr uint32_t AnswerMs = 2000;       // longer than any pause of the board between two bytes

using bench::Clock;
using bench::CpuSeconds;
using bench::ParseNumber;

struct Options {
    uint32_t bytes = MaxBytes;
    uint32_t baud = 0;
    std::optional<uint32_t> compareBytes;
    uint32_t timerSlackNs = 1;
    std::string boardsim = VEXO_BOARDSIM;
};

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: bench_link [--bytes N] [--baud B] [--compare-bytes N] [--timer-slack NS]\n"
                 "                  [--boardsim PATH]\n"
                 "  --bytes N         write round trips and bytes read back (1..%u, default %u)\n"
                 "  --baud B          boardsim pacing; 0 = unpaced (default 0)\n"
                 "  --compare-bytes N round trips of each comparison run (busy-wait read;\n"
                 "                    plain POSIX calls), 0 = none (default: --bytes, at\n"
                 "                    most 1024)\n"
                 "  --timer-slack NS  timer slack of this process and boardsim; 0 = the\n"
                 "                    system default (default 1)\n"
                 "  --boardsim PATH   the boardsim program (default: the one built with this)\n",
                 MaxBytes, MaxBytes);
}

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            Usage(stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) return std::nullopt;
        const char* value = argv[++i];
        std::optional<uint32_t> number;
        if (arg == "--bytes") {
            number = ParseNumber(value, 1, MaxBytes);
            if (number) options.bytes = *number;
        } else if (arg == "--baud") {
            number = ParseNumber(value, 0, 4'000'000);
            if (number) options.baud = *number;
        } else if (arg == "--compare-bytes") {
            number = ParseNumber(value, 0, MaxBytes);
            if (number) options.compareBytes = *number;
        } else if (arg == "--timer-slack") {
            number = ParseNumber(value, 0, 1'000'000'000);
            if (number) options.timerSlackNs = *number;
        } else if (arg == "--boardsim") {
            options.boardsim = value;
            number = 0;
        }
        if (!number) return std::nullopt;
    }
    return options;
}

struct Measurement {
    double wallS = 0;
    double cpuS = 0;
};

class Meter {
public:
    Meter() : start_(Clock::now()), cpu_(CpuSeconds()) {}
    Measurement Stop() const {
        return {std::chrono::duration<double>(Clock::now() - start_).count(), CpuSeconds() - cpu_};
    }

private:
    Clock::time_point start_;
    double cpu_;
};

// The exchanges of the newer board, written plainly for measuring: every wait is one blocking
// Read against a deadline, except in the busy-wait comparison.
class Session {
public:
    explicit Session(serial::SystemPort& port) : port_(port) {}

    uint8_t ReadByte(const char* what, bool spin = false) {
        uint8_t byte = 0;
        if (spin) {
            // What we do not do: poll the port without blocking until a byte is there.
            const auto deadline = Clock::now() + std::chrono::milliseconds(AnswerMs);
            while (port_.BytesWaiting() == 0) {
                if (Clock::now() > deadline)
                    throw std::runtime_error(std::string("no answer: ") + what);
            }
            port_.Read(&byte, 1, 0);
        } else if (port_.Read(&byte, 1, AnswerMs) == 0) {
            throw std::runtime_error(std::string("no answer: ") + what);
        }
        return byte;
    }

    void Expect(uint8_t expected, const char* what, bool spin = false) {
        const uint8_t got = ReadByte(what, spin);
        if (got != expected) {
            throw std::runtime_error("unexpected byte " + std::to_string(got) + ": " + what);
        }
    }

    std::string Command(uint8_t command, uint32_t timeoutMs) {
        port_.WriteByte(command);
        std::string text;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (text.find('>') == std::string::npos) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) throw std::runtime_error("no prompt after " + text);
            char buffer[256];
            const size_t n = port_.Read(reinterpret_cast<uint8_t*>(buffer), sizeof buffer,
                                        static_cast<uint32_t>(left.count()));
            text.append(buffer, n);
        }
        return text;
    }

    void SetCounter(uint32_t count) {
        port_.WriteByte('s');
        Expect(XON, "XON after s");
        for (const char digit : std::to_string(count)) {
            port_.WriteByte(static_cast<uint8_t>(digit));
            Expect(XON, "XON after a digit of the count");
        }
        const std::string answer = Command(LF, AnswerMs);
        if (answer.find("ok") == std::string::npos) {
            throw std::runtime_error("count refused: " + answer);
        }
    }

    // With `rounds`, measures from the first XON to the prompt: the round trips alone, without
    // the board's 25 ms pause between its echo and its first XON, which would weigh on a short
    // comparison run.
    // With `handshakeUs`, adds the PC's own share of each handshaked byte: from the moment
    // the XON was read to the moment the data byte was handed to the OS.
    void Write(const std::vector<uint8_t>& data, bool spin, Measurement* rounds = nullptr,
               std::vector<double>* handshakeUs = nullptr) {
        port_.WriteByte('w');
        Expect('w', "echo of w", spin);
        std::optional<Meter> meter;
        for (size_t i = 0; i < data.size(); ++i) {
            try {
                Expect(XON, "XON before the byte", spin);
                const auto xonAt = Clock::now();
                if (rounds && !meter) meter.emplace();
                port_.WriteByte(data[i]);
                if (handshakeUs) {
                    handshakeUs->push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - xonAt).count());
                }
                Expect(XOFF, "XOFF after the byte", spin);
            } catch (const std::runtime_error& e) {
                throw std::runtime_error(std::string(e.what()) + " at byte " + std::to_string(i));
            }
        }
        Expect('>', "prompt after the write", spin);
        if (meter) *rounds = meter->Stop();
    }

    std::vector<uint8_t> Read(size_t count) {
        port_.WriteByte('r');
        Expect('r', "echo of r");
        std::vector<uint8_t> data;
        data.reserve(count);
        std::optional<uint8_t> high;
        bool prompt = false;
        while (!prompt) {
            uint8_t buffer[1024];
            const size_t n = port_.Read(buffer, sizeof buffer, AnswerMs);
            if (n == 0)
                throw std::runtime_error("read-back stopped after " + std::to_string(data.size()) +
                                         " bytes");
            for (size_t i = 0; i < n && !prompt; ++i) {
                const char c = static_cast<char>(buffer[i]);
                int nibble = -1;
                if (c >= '0' && c <= '9') nibble = c - '0';
                if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
                if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
                if (c == '>') {
                    prompt = true;
                } else if (nibble < 0) {
                    throw std::runtime_error(std::string("not a hex digit in the read-back: ") + c);
                } else if (high) {
                    data.push_back(static_cast<uint8_t>(*high << 4 | nibble));
                    high.reset();
                } else {
                    high = static_cast<uint8_t>(nibble);
                }
            }
        }
        return data;
    }

private:
    serial::SystemPort& port_;
};

// Bytes that include the handshake values, so that a line that swallows them shows.
std::vector<uint8_t> TestData(size_t count) {
    std::vector<uint8_t> data(count);
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = static_cast<uint8_t>(state >> 16);
        if (i % 97 == 0) data[i] = XON;
        if (i % 89 == 0) data[i] = XOFF;
    }
    return data;
}

// The newer board's write with plain POSIX calls on the device: poll, read, write, no Qt.
// Measured like Session::Write's `rounds`.
Measurement PlainWrite(const std::string& device, const std::vector<uint8_t>& data) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + device);
    termios attributes{};
    ::tcgetattr(fd, &attributes);
    ::cfmakeraw(&attributes);
    attributes.c_cc[VMIN] = 1;
    attributes.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &attributes);
    const auto send = [fd](uint8_t byte) {
        if (::write(fd, &byte, 1) != 1) throw std::runtime_error("write failed");
    };
    const auto expect = [fd](uint8_t expected) {
        pollfd ready{fd, POLLIN, 0};
        uint8_t byte = 0;
        if (::poll(&ready, 1, AnswerMs) != 1 || ::read(fd, &byte, 1) != 1 || byte != expected) {
            throw std::runtime_error("plain write: no or wrong answer");
        }
    };
    send('w');
    expect('w');
    std::optional<Meter> meter;
    for (const uint8_t byte : data) {
        expect(XON);
        if (!meter) meter.emplace();
        send(byte);
        expect(XOFF);
    }
    expect('>');
    const Measurement m = meter ? meter->Stop() : Measurement{};
    ::close(fd);
    return m;
}

Measurement& operator+=(Measurement& sum, const Measurement& part) {
    sum.wallS += part.wallS;
    sum.cpuS += part.cpuS;
    return sum;
}

// The machine's load changes from minute to minute, so the backend and the plain calls are
// compared in alternating chunks of one short stretch of time.
constexpr int CompareRounds = 4;

struct Results {
    Measurement write;
    Measurement read;
    std::optional<Measurement> spin;
    std::optional<Measurement> blocking;  // the backend, alternating with...
    std::optional<Measurement> plain;     // ...plain POSIX calls
    std::vector<double> handshakeUs;      // the PC's share of each byte of `write`
    bool lowLatency = false;
};

Results RunBench(const std::string& device, const Options& options, uint32_t compareBytes) {
    serial::SystemPort port;
    port.Open(device, {});
    Session session(port);
    Results results;
    results.lowLatency = port.LowLatency();

    if (session.Command(CR, AnswerMs).find("Vexo") == std::string::npos) {
        throw std::runtime_error("boardsim did not answer the probe as the newer board");
    }
    if (session.Command('e', 30'000).find("ok") == std::string::npos) {
        throw std::runtime_error("erase failed");
    }
    const std::vector<uint8_t> data = TestData(options.bytes);
    session.SetCounter(options.bytes);

    // The whole command, as a program sees it: echo, the board's pause, round trips, prompt.
    Meter writeMeter;
    session.Write(data, false, nullptr, &results.handshakeUs);
    results.write = writeMeter.Stop();

    Meter readMeter;
    const std::vector<uint8_t> back = session.Read(data.size());
    results.read = readMeter.Stop();
    if (back != data) throw std::runtime_error("the read-back differs from what was written");

    if (compareBytes > 0) {
        const std::vector<uint8_t> part(data.begin(), data.begin() + compareBytes);
        session.SetCounter(compareBytes);
        results.spin.emplace();
        session.Write(part, true, &*results.spin);

        results.blocking.emplace();
        results.plain.emplace();
        for (int round = 0; round < CompareRounds; ++round) {
            const size_t from = part.size() * round / CompareRounds;
            const size_t to = part.size() * (round + 1) / CompareRounds;
            if (from == to) continue;
            const std::vector<uint8_t> chunk(part.begin() + from, part.begin() + to);
            session.SetCounter(static_cast<uint32_t>(chunk.size()));
            Measurement blocking;
            session.Write(chunk, false, &blocking);
            *results.blocking += blocking;

            session.SetCounter(static_cast<uint32_t>(chunk.size()));
            port.Close();
            *results.plain += PlainWrite(device, chunk);
            port.Open(device, {});
        }
    }
    port.Close();
    return results;
}

void Report(const char* what, uint32_t count, uint32_t charsPerByte, uint32_t baud,
            const Measurement& m) {
    const uint32_t limitBaud = baud ? baud : ReferenceBaud;
    const double limitS = static_cast<double>(count) * charsPerByte * 10 / limitBaud;
    std::printf(
        "%-6s %6u bytes: wall %8.3f s, wire limit%s %8.3f s, ratio %6.3f, "
        "CPU %7.3f s = %5.1f %% of wall",
        what, count, m.wallS, baud ? "" : " at 9600", limitS, m.wallS / limitS, m.cpuS,
        100.0 * m.cpuS / m.wallS);
    if (!baud) std::printf(", %.1f us per byte", 1e6 * m.wallS / count);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto options = ParseOptions(argc, argv);
    if (!options) {
        Usage(stderr);
        return 2;
    }
    const uint32_t compareBytes =
        options->compareBytes.value_or(std::min<uint32_t>(options->bytes, 1024));

    // Before boardsim starts: a child inherits its parent's timer slack.
    ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(options->timerSlackNs));
    const unsigned long slackNs = static_cast<unsigned long>(::prctl(PR_GET_TIMERSLACK));

    boardsim::BoardsimProcess board;
    const std::string device = board.Start(
        QString::fromStdString(options->boardsim),
        {"--generation", "new", "--chip", "89C55", "--baud", QString::number(options->baud)});
    if (device.empty()) {
        std::fprintf(stderr, "bench_link: %s\n", board.Failure().c_str());
        return 1;
    }
    const std::string pacing = bench::Pacing(options->baud);
    std::printf("bench_link: boardsim on %s, %s, %u bytes, timer slack %lu ns\n", device.c_str(),
                pacing.c_str(), options->bytes, slackNs);
    std::fflush(stdout);

    Results results;
    // The port lives and works on its own thread with no event loop, as in the programs.
    const std::string failure =
        bench::RunOnWorkerThread([&] { results = RunBench(device, *options, compareBytes); });

    board.Stop();
    if (!failure.empty()) {
        std::fprintf(stderr, "bench_link: %s\n", failure.c_str());
        return 1;
    }

    std::printf("low-latency mode: %s\n", results.lowLatency ? "on" : "not available (pty)");
    Report("write", options->bytes, 3, options->baud, results.write);
    Report("read", options->bytes, 2, options->baud, results.read);
    std::printf(
        "PC share per handshaked byte (XON read to byte handed to the OS): median %.1f us, "
        "p99 %.1f us (goal on an idle machine: 100 us, 1 ms)\n",
        bench::Percentile(results.handshakeUs, 0.5), bench::Percentile(results.handshakeUs, 0.99));
    if (results.spin) Report("spin", compareBytes, 3, options->baud, *results.spin);
    if (results.blocking) Report("block", compareBytes, 3, options->baud, *results.blocking);
    if (results.plain) Report("plain", compareBytes, 3, options->baud, *results.plain);

    if (options->baud) {
        const double limitS = static_cast<double>(options->bytes) * 30 / options->baud;
        const bool fast = results.write.wallS <= 1.05 * limitS;
        const bool writeLight = results.write.cpuS < 0.05 * results.write.wallS;
        const bool readLight = results.read.cpuS < 0.05 * results.read.wallS;
        std::printf(
            "targets: write within 1.05 x wire limit: %s; CPU under 5 %% of wall: "
            "write %s, read %s\n",
            fast ? "yes" : "NO", writeLight ? "yes" : "NO", readLight ? "yes" : "NO");
        return fast && writeLight && readLight ? 0 : 1;
    }
    return 0;
}
