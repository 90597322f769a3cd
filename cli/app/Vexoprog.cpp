#include "cli/app/Vexoprog.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "cli/core/Options.h"
#include "cli/core/Run.h"
#include "serial/PortList.h"
#include "serial/SystemPort.h"
#include "serial/core/SteadyClock.h"
#include "serial/core/TracingPort.h"
#include "vexo/Version.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include "serial/TerminationPipe.h"
#else
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace vexoprog {

namespace {

// Ctrl+C, SIGTERM and SIGHUP raise the stop request: every board's waits end at once, the
// engines unwind, and each board says what was interrupted.
class SignalWatch {
public:
    explicit SignalWatch(serial::StopSignal& stop) : stop_(stop) {
#ifndef _WIN32
        // The watcher sleeps in the OS until a signal or the end of the run.
        watcher_ = std::thread([this] {
            while (!pipe_.Wait().empty()) stop_.Request();
        });
#else
        current_ = &stop_;
        SetConsoleCtrlHandler(&SignalWatch::Handler, TRUE);
#endif
    }
    ~SignalWatch() {
#ifndef _WIN32
        pipe_.Cancel();
        watcher_.join();
#else
        SetConsoleCtrlHandler(&SignalWatch::Handler, FALSE);
#endif
    }

private:
    serial::StopSignal& stop_;
#ifndef _WIN32
    serial::TerminationPipe pipe_;
    std::thread watcher_;
#else
    static inline serial::StopSignal* current_ = nullptr;
    static BOOL WINAPI Handler(DWORD) {
        current_->Request();
        return TRUE;
    }
#endif
};

bool StderrIsTerminal() {
#ifndef _WIN32
    return isatty(STDERR_FILENO) != 0;
#else
    return _isatty(_fileno(stderr)) != 0;
#endif
}

// Raises the soft descriptor limit towards the hard one when the run needs more; "" when the
// run fits, else what to do.
std::string ReserveDescriptors(size_t needed) {
#ifndef _WIN32
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= needed)
        return "";
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed) {
        limit.rlim_cur = static_cast<rlim_t>(needed);
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) return "";
    }
    return "too few file descriptors: this run needs " + std::to_string(needed) +
           ", the limit is " + std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) +
           " (raise it with ulimit -n, or give fewer --port)";
#else
    (void)needed;  // Windows handles have no per-process limit of this size
    return "";
#endif
}

// Each board's port belongs to its own worker thread.
void RunOnThreads(const std::vector<std::function<void()>>& jobs) {
    std::vector<std::thread> threads;
    for (const auto& job : jobs) threads.emplace_back(job);
    for (auto& t : threads) t.join();
}

}  // namespace

int RunVexoprog(int argc, char** argv, const PortWrapper& wrap) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const char* defaultPort = std::getenv("VEXO_PORT");
    const ParseResult parsed = ParseArguments(args, defaultPort != nullptr ? defaultPort : "");
    switch (parsed.kind) {
        case ParseResult::Kind::Help:
            std::cout << HelpText();
            return ExitDone;
        case ParseResult::Kind::Version:
            std::cout << "vexoprog " << VEXO_VERSION << "\n";
            return ExitDone;
        case ParseResult::Kind::Error:
            std::cerr << "vexoprog: " << parsed.error << "\nTry 'vexoprog --help'.\n";
            return ExitUsage;
        case ParseResult::Kind::Run:
            break;
    }
    const Options& options = parsed.options;

    serial::StopSignal stop;
    SignalWatch signalWatch(stop);

    const ProgressPrinter::Mode mode = options.quiet        ? ProgressPrinter::Mode::Quiet
                                       : StderrIsTerminal() ? ProgressPrinter::Mode::Live
                                                            : ProgressPrinter::Mode::Lines;
    ProgressPrinter printer(std::cerr, mode);

    Environment environment;
    environment.stop = &stop;
    environment.systemPorts = [] { return serial::ListPorts(); };
    environment.portInfo = [] { return serial::SystemPorts(); };
    environment.runner = RunOnThreads;
    environment.reserveDescriptors = ReserveDescriptors;
    environment.input = &std::cin;
    environment.output = &std::cout;
#ifdef _WIN32
    // A raw binary and the HEX text pass through the standard streams byte for byte.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // --trace: one file per board; with several boards FILE.1, FILE.2, ... in --port order.
    std::vector<std::shared_ptr<std::ofstream>> traces;
    if (!options.trace.empty()) {
        const size_t count = std::max<size_t>(1, options.ports.size());
        for (size_t i = 0; i < count; ++i) {
            const std::string name =
                count == 1 ? options.trace : options.trace + "." + std::to_string(i + 1);
            traces.push_back(std::make_shared<std::ofstream>(name, std::ios::trunc));
            if (!*traces.back()) {
                std::cerr << "vexoprog: cannot write the trace file " << name << "\n";
                return ExitFileError;
            }
        }
    }

    environment.link = [&](size_t board, serial::StopSignal& s) {
        Link link;
        auto real = std::make_shared<serial::SystemPort>(&s);
        link.keep.push_back(real);
        std::unique_ptr<serial::IPort> port;
        if (board < traces.size()) {
            link.keep.push_back(traces[board]);
            port = std::make_unique<serial::TracingPort>(*real, *traces[board]);
        } else {
            // The real port, owned by link.keep, as the engine's port when no tracer stands
            // between.
            port = std::make_unique<serial::ForwardingPort>(*real);
        }
        if (wrap) port = wrap(std::move(port));
        link.port = std::move(port);
        link.clock = std::make_unique<serial::SteadyClock>(&s);
        return link;
    };

    const std::vector<BoardReport> reports = RunBoards(options, environment, printer);
    // As a programmer's first question then is which port the board is on.
    if (NoBoardAnswered(reports) && !stop.Requested()) {
        std::cerr << CandidatePorts(serial::SystemPorts());
    }
    // read - gives standard output to the chip's image; the table goes beside the progress.
    const bool dataOnStdout = options.command == Command::Read && options.file == "-";
    return Report(options, reports, dataOnStdout ? std::cerr : std::cout);
}

}  // namespace vexoprog
