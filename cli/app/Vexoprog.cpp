#include "cli/app/Vexoprog.h"

#include <QThread>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>

#include "cli/core/Options.h"
#include "cli/core/Run.h"
#include "serial/core/SteadyClock.h"
#include "serial/qt/PortList.h"
#include "serial/qt/QtSerialPort.h"
#include "vexo/Version.h"

#ifndef _WIN32
#include <pthread.h>
#include <unistd.h>
#else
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
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGHUP);
        // Blocked before any worker starts, so that only the watcher ever takes them.
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        watcher_ = std::thread([this] {
            const timespec slice{0, 100'000'000};
            while (!done_) {
                if (sigtimedwait(&set_, nullptr, &slice) > 0) stop_.Request();
            }
        });
#else
        current_ = &stop_;
        SetConsoleCtrlHandler(&SignalWatch::Handler, TRUE);
#endif
    }
    ~SignalWatch() {
#ifndef _WIN32
        done_ = true;
        watcher_.join();
        pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
#else
        SetConsoleCtrlHandler(&SignalWatch::Handler, FALSE);
#endif
    }

private:
    serial::StopSignal& stop_;
#ifndef _WIN32
    sigset_t set_{};
    std::atomic<bool> done_{false};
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

// The QSerialPort of each board belongs to its worker, which is a QThread as the windows use.
void RunOnQThreads(const std::vector<std::function<void()>>& jobs) {
    std::vector<QThread*> threads;
    for (const auto& job : jobs) threads.push_back(QThread::create(job));
    for (QThread* t : threads) t->start();
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
}

}  // namespace

int RunVexoprog(int argc, char** argv, const PortWrapper& wrap) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const ParseResult parsed = ParseArguments(args);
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
    environment.runner = RunOnQThreads;
    environment.link = [&](serial::StopSignal& s) {
        Link link;
        std::unique_ptr<serial::IPort> port = std::make_unique<serial::QtSerialPort>(&s);
        if (wrap) port = wrap(std::move(port));
        link.port = std::move(port);
        link.clock = std::make_unique<serial::SteadyClock>(&s);
        return link;
    };

    const std::vector<BoardReport> reports = RunBoards(options, environment, printer);
    return Report(options, reports, std::cout);
}

}  // namespace vexoprog
