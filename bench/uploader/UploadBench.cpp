// bench_uploader: the uploader window's Send and Read (TWindowAdapter over the programmer
// interface) against the boardsim program (older board, 89C55 by default) on a pseudo-terminal,
// through serial::SystemPort on a worker QThread, as the window runs them. For each run it prints
// the wall time, the limit and their ratio, and the CPU share of this process.
//
// The limit is what the workflow cannot go below on this line:
//   wire      every character written and read by the engine, 10 bits each at the baud rate
//             (at 9600 baud when boardsim is unpaced);
//   pauses    the pauses the workflow takes by design: 1000 ms in each exchange (SendCommand),
//             500 ms before 'w' and before 'r';
//   silences  the end of each exchange's read pass: the answers are shorter than the 70
//             characters a pass asks for, so a pass ends only after more than InputTimeout
//             (500 ms) without a byte; counted as 501 ms per exchange.
// Not counted, so it shows as "over": boardsim's own 25 ms between the echo of 'w' and the
// first XON, and whatever our code, the kernel and the scheduler add.
//
//   bench_uploader [--chip NAME] [--baud B] [--runs send,read] [--fast-verify] [--lock]
//                  [--timer-slack NS] [--boardsim PATH]
#include <QCoreApplication>

#include <sys/prctl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "boardsim/process/BoardsimProcess.h"
#include "serial/PortList.h"
#include "serial/SystemPort.h"
#include "serial/core/SteadyClock.h"
#include "uploader/app/WindowAdapter.h"
#include "uploader/core/Engine.h"
#include "uploader/core/HexRead.h"
#include "uploader/core/HexWriter.h"

using namespace uploader;

namespace {

constexpr uint32_t ReferenceBaud = 9600;  // the program's only speed
constexpr uint32_t SilenceMs = CommPortDriver::InputTimeout + 1;
constexpr uint32_t ExchangePauseMs = 1000;

using bench::Clock;
using bench::CountingPort;
using bench::CpuSeconds;
using bench::Seconds;

struct Options {
    std::string chip = "89C55";
    uint32_t baud = ReferenceBaud;
    bool send = true;
    bool read = true;
    bool fastVerify = false;
    bool lock = false;
    uint32_t timerSlackNs = 1;
    std::string boardsim = VEXO_BOARDSIM;
};

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: bench_uploader [--chip NAME] [--baud B] [--runs LIST] [--fast-verify]\n"
                 "                      [--lock] [--timer-slack NS] [--boardsim PATH]\n"
                 "  --chip NAME     89C51, 89C52 or 89C55 (default 89C55); the whole memory is\n"
                 "                  sent and read\n"
                 "  --baud B        boardsim pacing; 0 = unpaced (default 9600)\n"
                 "  --runs LIST     comma-separated, of send, read (default both)\n"
                 "  --fast-verify   Send verifies by checksum instead of reading back\n"
                 "  --lock          Send locks the chip at the end\n"
                 "  --timer-slack NS  timer slack of this process and boardsim; 0 = the system\n"
                 "                  default (default 1)\n"
                 "  --boardsim PATH the boardsim program (default: the one built with this)\n");
}

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            Usage(stdout);
            std::exit(0);
        }
        if (arg == "--fast-verify") {
            options.fastVerify = true;
            continue;
        }
        if (arg == "--lock") {
            options.lock = true;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const char* value = argv[++i];
        if (arg == "--baud" || arg == "--timer-slack") {
            const auto number = bench::ParseNumber(value, 0, 4'000'000);
            if (!number) return std::nullopt;
            (arg == "--baud" ? options.baud : options.timerSlackNs) = *number;
        } else if (arg == "--chip") {
            options.chip = value;
            if (options.chip != "89C51" && options.chip != "89C52" && options.chip != "89C55") {
                return std::nullopt;
            }
        } else if (arg == "--runs") {
            options.send = options.read = false;
            std::stringstream list(value);
            for (std::string run; std::getline(list, run, ',');) {
                if (run == "send") {
                    options.send = true;
                } else if (run == "read") {
                    options.read = true;
                } else {
                    return std::nullopt;
                }
            }
        } else if (arg == "--boardsim") {
            options.boardsim = value;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// The real clock, adding up the pauses the engine asks for and counting the exchanges
// (each SendCommand takes exactly one pause of 1000 ms).
class CountingClock : public bench::CountingClock {
public:
    uint64_t exchanges = 0;
    void Pause(std::chrono::milliseconds duration) override {
        if (duration == std::chrono::milliseconds(ExchangePauseMs)) ++exchanges;
        bench::CountingClock::Pause(duration);
    }
};

struct Mark {
    std::string line;
    Clock::time_point at;
    uint64_t chars = 0;
    uint64_t pausedMs = 0;
    uint64_t exchanges = 0;
};

// Marks the moment and the traffic at every log line, so that each step can be timed.
class BenchView : public HeadlessView {
public:
    BenchView(CountingPort& port, CountingClock& clock) : port_(port), clock_(clock) {}
    std::vector<Mark> marks;
    std::vector<std::string> lines;
    std::vector<std::string> errors;
    std::string panel;

    void Note(const std::string& line) {
        marks.push_back(
            {line, Clock::now(), port_.sent + port_.received, clock_.pausedMs, clock_.exchanges});
    }
    void AppendInformation(const std::string& line) override {
        lines.push_back(line);
        Note(line);
    }
    void SetLinkPanel(const std::string& text) override { panel = text; }
    void ShowSendError(const std::string& message) override { errors.push_back(message); }
    void ShowApplicationError(const std::string& message) override { errors.push_back(message); }
    void ShowNotification(const std::string& message) override { errors.push_back(message); }

private:
    CountingPort& port_;
    CountingClock& clock_;
};

struct RunResult {
    std::string name;
    bool ok = false;
    std::string outcome;
    double wallS = 0;
    double cpuS = 0;
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t pausedMs = 0;
    uint64_t exchanges = 0;
    std::vector<Mark> marks;
};

std::vector<uint8_t> TestData(size_t count) {
    std::vector<uint8_t> data(count);
    uint32_t state = 4711;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = static_cast<uint8_t>(state >> 16);
        if (i % 97 == 0) data[i] = 0x11;  // the handshake values and the prompt as data
        if (i % 89 == 0) data[i] = 0x13;
        if (i % 83 == 0) data[i] = '>';
    }
    data.back() = 0x5A;  // the last byte counts: the file's data reaches the end
    return data;
}

struct Session {
    std::vector<RunResult> runs;
    std::string identified;
    std::string readCheck;
};

Session RunBench(const std::string& device, const Options& options,
                 const std::filesystem::path& dir) {
    serial::SystemPort systemPort;
    // Input a flush throws away is not counted: it crossed the line while the engine paused,
    // in parallel with the pause.
    CountingPort port(systemPort, false);
    CountingClock clock;
    BenchView view(port, clock);
    serial::ComOverrides overrides;
    overrides[0] = device;
    TEngine engine(port, clock, view, serial::ComPortsForUploader(overrides));
    TWindowAdapter window(engine, view);
    Session session;

    window.ComButtonClick(1, true);
    window.Timer1Timer();
    session.identified = view.panel;
    if (engine.ChipFamily != 2) throw std::runtime_error("no 89C5x identified on " + device);
    const uint16_t size = engine.HexRead1.MemorySize();

    const std::vector<uint8_t> data = TestData(size);
    const std::string in = (dir / "in.hex").string();
    WriteReadBackHex(in, data.data(), size);
    const std::string out = (dir / "out.hex").string();

    const auto run = [&](const std::string& name, const std::function<void()>& work) {
        RunResult result;
        result.name = name;
        view.marks.clear();
        view.lines.clear();
        view.errors.clear();
        const uint64_t sent0 = port.sent;
        const uint64_t received0 = port.received;
        const uint64_t paused0 = clock.pausedMs;
        const uint64_t exchanges0 = clock.exchanges;
        const double cpu0 = CpuSeconds();
        view.Note("(start)");
        const auto start = Clock::now();
        work();
        const auto end = Clock::now();
        view.Note("(end)");
        result.wallS = Seconds(start, end);
        result.cpuS = CpuSeconds() - cpu0;
        result.sent = port.sent - sent0;
        result.received = port.received - received0;
        result.pausedMs = clock.pausedMs - paused0;
        result.exchanges = clock.exchanges - exchanges0;
        result.marks = view.marks;
        result.outcome = view.errors.empty() ? (view.lines.empty() ? "" : view.lines.back())
                                             : "error: " + view.errors.front();
        result.ok = view.errors.empty() && !view.lines.empty() && view.lines.back() == "Complete!";
        session.runs.push_back(result);
        std::printf("  %-5s %s (%.1f s)\n", name.c_str(), result.ok ? "done" : "FAILED",
                    result.wallS);
        std::fflush(stdout);
    };

    if (options.send) {
        run("send", [&] { window.Send(in, {0, options.fastVerify, options.lock}); });
    }
    if (options.read) {
        // Between two workflows the user goes through the save dialog. Without that gap the
        // prompt that ends the verify's read-back (which the program never waits for) would
        // land after Read's first flush and be taken for the counter's echo.
        if (options.send) clock.PauseMs(300);
        run("read", [&] { window.Read(out, {}); });
        if (options.send && !options.lock && session.runs.back().ok) {
            THexRead back;
            back.SetMemorySize(size);
            back.SetHexFileName(out);
            back.LoadHexFile();
            session.readCheck = back.Buffer() == data ? "file read back equals what was sent"
                                                      : "file read back DIFFERS from what was sent";
        }
    }
    engine.BtnExitClick();
    return session;
}

void Report(const RunResult& r, uint32_t baud) {
    const double limitBaud = baud ? baud : ReferenceBaud;
    const auto limitOf = [&](uint64_t chars, uint64_t pausedMs, uint64_t exchanges) {
        return static_cast<double>(chars) * 10.0 / limitBaud +
               static_cast<double>(pausedMs + exchanges * SilenceMs) / 1000.0;
    };
    const uint64_t chars = r.sent + r.received;
    const double wireS = static_cast<double>(chars) * 10.0 / limitBaud;
    const double pausesS = static_cast<double>(r.pausedMs) / 1000.0;
    const double silencesS = static_cast<double>(r.exchanges * SilenceMs) / 1000.0;
    const double limitS = limitOf(chars, r.pausedMs, r.exchanges);
    std::printf(
        "%-5s %s, \"%s\": wall %8.3f s; wire%s %8.3f s (%llu chars out, %llu in) + pauses "
        "%.3f s + silences %.3f s (%llu exchanges) = limit %8.3f s; ratio %.4f; CPU %.3f s = "
        "%.2f %% of wall\n",
        r.name.c_str(), r.ok ? "ok" : "FAILED", r.outcome.c_str(), r.wallS, baud ? "" : " at 9600",
        wireS, static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.received),
        pausesS, silencesS, static_cast<unsigned long long>(r.exchanges), limitS, r.wallS / limitS,
        r.cpuS, 100.0 * r.cpuS / r.wallS);
    // Each step from its log line to the next: where the time beyond the limit goes.
    for (size_t i = 0; i + 1 < r.marks.size(); ++i) {
        const Mark& a = r.marks[i];
        const Mark& b = r.marks[i + 1];
        const double stepWall = Seconds(a.at, b.at);
        const double stepLimit =
            limitOf(b.chars - a.chars, b.pausedMs - a.pausedMs, b.exchanges - a.exchanges);
        bench::PrintStep(a.line, 44, stepWall, stepLimit, b.chars - a.chars);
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
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vexo-bench-uploader-" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::create_directories(dir);

    // Before boardsim starts: a child inherits its parent's timer slack. The simulator sleeps
    // until each answer is due; a 1 ns slack keeps its timer out of the figures.
    if (options->timerSlackNs) {
        ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(options->timerSlackNs));
    }
    const auto slackNs = static_cast<unsigned long>(::prctl(PR_GET_TIMERSLACK));

    boardsim::BoardsimProcess board;
    const std::string device =
        board.Start(QString::fromStdString(options->boardsim),
                    {"--generation", "old", "--chip", QString::fromStdString(options->chip),
                     "--baud", QString::number(options->baud)});
    if (device.empty()) {
        std::fprintf(stderr, "bench_uploader: %s\n", board.Failure().c_str());
        return 1;
    }
    std::printf(
        "bench_uploader: boardsim --generation old --chip %s on %s, %s, timer slack %lu ns\n",
        options->chip.c_str(), device.c_str(), bench::Pacing(options->baud).c_str(), slackNs);
    std::fflush(stdout);

    Session session;
    // The engine and its port live on one worker thread with no event loop, as in the window.
    const std::string failure =
        bench::RunOnWorkerThread([&] { session = RunBench(device, *options, dir); });

    board.Stop();
    std::filesystem::remove_all(dir);

    if (!failure.empty()) {
        std::fprintf(stderr, "bench_uploader: %s\n", failure.c_str());
        return 1;
    }
    std::printf("identified: %s\n", session.identified.c_str());
    bool ok = true;
    for (const RunResult& r : session.runs) {
        Report(r, options->baud);
        ok = ok && r.ok;
    }
    if (!session.readCheck.empty()) {
        std::printf("%s\n", session.readCheck.c_str());
        ok = ok && session.readCheck.find("DIFFERS") == std::string::npos;
    }
    return ok ? 0 : 1;
}
