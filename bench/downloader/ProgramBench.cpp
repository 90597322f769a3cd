// bench_program: the downloader's whole Send and Read workflows (the window's operations over
// TProgrammer) against the boardsim program on a pseudo-terminal, through serial::SystemPort on a
// worker QThread, as the window runs them. For each run it prints the wall time, the wire-time
// limit of the traffic that actually crossed the line (every character both ways at 10 bits,
// counted at the port) plus the pauses the workflow itself takes, their ratio, and the CPU share of
// the whole process.
//
// Runs, in this order:
//   fast    Send with Fast Verify: erase, counter, write, checksum
//   read    Read of the whole chip into a file, compared with what fast sent
//   verify  Send with read-back verify and lock
//
//   bench_program [--size N] [--baud B] [--runs fast,read,verify] [--timer-slack NS]
//                 [--boardsim PATH]
//
// The simulator sleeps until each answer is due, and Linux ends such a sleep up to the timer
// slack (50 us by default) late, once per handshake on the critical path. As bench_link does,
// the bench sets a 1 ns slack that boardsim inherits, so the figures show the program and not
// the simulator's timer; --timer-slack 0 keeps the system default.
#include <QCoreApplication>

#include <sys/prctl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "boardsim/process/BoardsimProcess.h"
#include "downloader/app/WindowOperations.h"
#include "downloader/core/Engine.h"
#include "downloader/core/Programmer.h"
#include "downloader/core/UHexFile.h"
#include "serial/SystemPort.h"
#include "serial/core/SteadyClock.h"

using namespace downloader;

namespace {

constexpr uint32_t MaxBytes = 20480;
constexpr uint32_t ReferenceBaud = 9600;  // the programs' only speed

using bench::Clock;
using bench::CountingClock;
using bench::CountingPort;
using bench::CpuSeconds;
using bench::ParseNumber;
using bench::Seconds;

struct Options {
    uint32_t size = MaxBytes;
    uint32_t baud = 0;
    bool fast = true;
    bool read = true;
    bool verify = true;
    uint32_t timerSlackNs = 1;
    std::string boardsim = VEXO_BOARDSIM;
};

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: bench_program [--size N] [--baud B] [--runs LIST] [--timer-slack NS]\n"
                 "                     [--boardsim PATH]\n"
                 "  --size N        bytes to send, 1..%u (default %u); the chip is the smallest\n"
                 "                  that holds them: 89C51 (4096), 89C52 (8192), 89C55 (20480)\n"
                 "  --baud B        boardsim pacing; 0 = unpaced (default 0)\n"
                 "  --runs LIST     comma-separated, of fast, read, verify (default all three)\n"
                 "  --timer-slack NS  timer slack of this process and boardsim; 0 = the system\n"
                 "                  default (default 1)\n"
                 "  --boardsim PATH the boardsim program (default: the one built with this)\n",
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
        if (arg == "--size" || arg == "--baud" || arg == "--timer-slack") {
            const auto number = arg == "--size" ? ParseNumber(value, 1, MaxBytes)
                                                : ParseNumber(value, 0, 4'000'000);
            if (!number) return std::nullopt;
            (arg == "--size"   ? options.size
             : arg == "--baud" ? options.baud
                               : options.timerSlackNs) = *number;
        } else if (arg == "--runs") {
            options.fast = options.read = options.verify = false;
            std::stringstream list(value);
            for (std::string run; std::getline(list, run, ',');) {
                if (run == "fast")
                    options.fast = true;
                else if (run == "read")
                    options.read = true;
                else if (run == "verify")
                    options.verify = true;
                else
                    return std::nullopt;
            }
        } else if (arg == "--boardsim") {
            options.boardsim = value;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Marks the moment and the traffic at every status text, so each step can be timed.
struct Mark {
    std::string status;
    Clock::time_point at;
    uint64_t chars = 0;
    uint64_t pausedMs = 0;
};

class BenchView : public IWindowView {
public:
    BenchView(CountingPort& port, CountingClock& clock) : port_(port), clock_(clock) {}
    std::vector<Mark> marks;
    std::vector<std::string> messages;

    void Note(const std::string& status) {
        marks.push_back({status, Clock::now(), port_.sent + port_.received, clock_.pausedMs});
    }
    void SetStatus(const std::string& text) override { Note(text); }
    void PaintStatus() override {}
    void PaintWindow() override {}
    void SetProgressRange(int, int) override {}
    void SetProgressPosition(int) override {}
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void ShowError(const std::string& text) override { messages.push_back(text); }
    void SetStatusHint(const std::string&) override {}
    void Warn(const std::string&) override {}

private:
    CountingPort& port_;
    CountingClock& clock_;
};

struct RunResult {
    std::string name;
    bool ok = false;
    std::string status;
    double wallS = 0;
    double cpuS = 0;
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t pausedMs = 0;
    std::vector<Mark> marks;  // from the start of the run to its end
};

std::vector<uint8_t> TestData(size_t count) {
    std::vector<uint8_t> data(count);
    uint32_t state = 4711;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = static_cast<uint8_t>(state >> 16);
        if (i % 97 == 0) data[i] = 0x11;  // the handshake values as data
        if (i % 89 == 0) data[i] = 0x13;
    }
    data.back() = 0x5A;  // the last byte counts: n is the whole size
    return data;
}

struct Session {
    std::vector<RunResult> runs;
    uint8_t chip = 0;
    std::string readCheck;
};

Session RunBench(const std::string& device, const Options& options, uint16_t chipSize,
                 const std::filesystem::path& dir) {
    serial::SystemPort systemPort;
    // Every character that crosses the line counts, input a flush throws away unread included.
    CountingPort port(systemPort, true);
    CountingClock clock;
    BenchView view(port, clock);
    TProgrammer programmer(port, clock, [&] { return std::vector<std::string>{device}; });
    TWindowOperations window(programmer, view);
    Session session;

    window.Timer1Timer(0);
    session.chip = window.TargetChip();
    if (session.chip == 0) throw std::runtime_error("the board was not detected on " + device);

    const std::vector<uint8_t> data = TestData(options.size);
    THexFile image;
    image.SetSize(chipSize);
    image.Clear();
    for (size_t i = 0; i < data.size(); ++i) image.SetByte(static_cast<uint16_t>(i), data[i]);
    const std::string in = (dir / "in.hex").string();
    image.SaveToFile(in);
    const std::string out = (dir / "out.hex").string();

    const auto run = [&](const std::string& name, const std::function<bool()>& work) {
        RunResult result;
        result.name = name;
        view.marks.clear();
        const uint64_t sent0 = port.sent;
        const uint64_t received0 = port.received;
        const uint64_t paused0 = clock.pausedMs;
        const double cpu0 = CpuSeconds();
        view.Note("(start)");
        const auto start = Clock::now();
        result.ok = work();
        const auto end = Clock::now();
        view.Note("(end)");
        result.wallS = Seconds(start, end);
        result.cpuS = CpuSeconds() - cpu0;
        result.sent = port.sent - sent0;
        result.received = port.received - received0;
        result.pausedMs = clock.pausedMs - paused0;
        result.marks = view.marks;
        result.status = view.marks.size() >= 2 ? view.marks[view.marks.size() - 2].status : "";
        session.runs.push_back(result);
        std::printf("  %-7s %s (%.1f s)\n", name.c_str(), result.ok ? "done" : "FAILED",
                    result.wallS);
        std::fflush(stdout);
    };

    if (options.fast) {
        WorkflowOptions fast;
        fast.fastVerifyChecked = true;
        run("fast", [&] { return window.ProgramChip(in, fast); });
    }
    if (options.read) {
        run("read", [&] { return window.ReadChipToFile(out, {}); });
        if (options.fast && session.runs.back().ok) {
            THexFile back;
            back.SetSize(chipSize);
            back.LoadFromFile(out);
            session.readCheck = back.Data() == image.Data() ? "file equals what was sent"
                                                            : "file DIFFERS from what was sent";
        }
    }
    if (options.verify) {
        WorkflowOptions verify;
        verify.lock = true;
        run("verify", [&] { return window.ProgramChip(in, verify); });
    }
    return session;
}

void Report(const RunResult& r, uint32_t baud) {
    const double limitBaud = baud ? baud : ReferenceBaud;
    const uint64_t chars = r.sent + r.received;
    const double wireS = static_cast<double>(chars) * 10.0 / limitBaud;
    const double pausesS = static_cast<double>(r.pausedMs) / 1000.0;
    const double limitS = wireS + pausesS;
    std::printf(
        "%-7s %s, \"%s\": wall %8.3f s, wire%s %8.3f s (%llu chars out, %llu in) + "
        "pauses %.3f s = limit %8.3f s, ratio %.3f, CPU %.3f s = %.2f %% of wall\n",
        r.name.c_str(), r.ok ? "ok" : "FAILED", r.status.c_str(), r.wallS, baud ? "" : " at 9600",
        wireS, static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.received),
        pausesS, limitS, r.wallS / limitS, r.cpuS, 100.0 * r.cpuS / r.wallS);
    // Each step from its status text to the next: where the time beyond the limit goes.
    for (size_t i = 0; i + 1 < r.marks.size(); ++i) {
        const Mark& a = r.marks[i];
        const Mark& b = r.marks[i + 1];
        const double stepWall = Seconds(a.at, b.at);
        const double stepLimit = static_cast<double>(b.chars - a.chars) * 10.0 / limitBaud +
                                 static_cast<double>(b.pausedMs - a.pausedMs) / 1000.0;
        bench::PrintStep(a.status, 26, stepWall, stepLimit, b.chars - a.chars);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto options = ParseOptions(argc, argv);
    if (!options) {
        Usage(stderr);
        return 2;
    }
    const char* chipName = options->size <= 4096   ? "89C51"
                           : options->size <= 8192 ? "89C52"
                                                   : "89C55";
    const uint16_t chipSize = options->size <= 4096 ? 4096 : options->size <= 8192 ? 8192 : 20480;

    const auto dir = std::filesystem::temp_directory_path() /
                     ("vexo-bench-program-" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::create_directories(dir);

    // Before boardsim starts: a child inherits its parent's timer slack.
    if (options->timerSlackNs)
        ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(options->timerSlackNs));
    const unsigned long slackNs = static_cast<unsigned long>(::prctl(PR_GET_TIMERSLACK));

    boardsim::BoardsimProcess board;
    const std::string device = board.Start(
        QString::fromStdString(options->boardsim),
        {"--generation", "new", "--chip", chipName, "--baud", QString::number(options->baud)});
    if (device.empty()) {
        std::fprintf(stderr, "bench_program: %s\n", board.Failure().c_str());
        return 1;
    }
    std::printf("bench_program: boardsim %s on %s, %s, sending %u bytes, timer slack %lu ns\n",
                chipName, device.c_str(), bench::Pacing(options->baud).c_str(), options->size,
                slackNs);
    std::fflush(stdout);

    Session session;
    // The programmer and its port live on one worker thread with no event loop, as in the window.
    const std::string failure =
        bench::RunOnWorkerThread([&] { session = RunBench(device, *options, chipSize, dir); });

    board.Stop();
    std::filesystem::remove_all(dir);
    if (!failure.empty()) {
        std::fprintf(stderr, "bench_program: %s\n", failure.c_str());
        return 1;
    }

    bool allOk = true;
    for (const RunResult& r : session.runs) {
        Report(r, options->baud);
        allOk = allOk && r.ok;
    }
    if (!session.readCheck.empty()) std::printf("read-back: %s\n", session.readCheck.c_str());
    allOk = allOk && session.readCheck.find("DIFFERS") == std::string::npos;

    for (const RunResult& r : session.runs) {
        if (r.name != "fast" || !options->baud) continue;
        const double limitS = static_cast<double>(r.sent + r.received) * 10.0 / options->baud +
                              static_cast<double>(r.pausedMs) / 1000.0;
        const bool fast = r.wallS <= 1.05 * limitS;
        const bool light = r.cpuS < 0.05 * r.wallS;
        std::printf("Send with Fast Verify within 1.05 x limit: %s; CPU under 5 %% of wall: %s\n",
                    fast ? "yes" : "NO", light ? "yes" : "NO");
        allOk = allOk && fast && light;
    }
    return allOk ? 0 : 1;
}
