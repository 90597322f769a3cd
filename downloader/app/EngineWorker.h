// The board's side of the window: the link to the board, the programmer on it and the window's
// operations over that programmer, made, used and destroyed on the window's one worker thread.
// The window posts each call there and gets the outcome back as data; nothing here touches a
// widget.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "downloader/app/WindowOperations.h"
#include "downloader/app/WindowView.h"
#include "downloader/core/Engine.h"
#include "downloader/core/Programmer.h"
#include "serial/Port.h"
#include "serial/core/StopSignal.h"

namespace downloader {

// What the programmer talks through. Made on the worker thread, which alone uses it; the port may
// refer to the clock, so the clock is declared first. Port and
// clock are built on the worker's stop signal, so that a stop request wakes their waits.
struct TLink {
    std::unique_ptr<serial::IClock> clock;
    std::unique_ptr<serial::IPort> port;
    TEngine::PortLister lister;
    TEngine::PortDescriber describer;  // may be empty
};
using TLinkFactory = std::function<TLink(serial::StopSignal& stop)>;

// What the command line says about the real link.
struct TLinkOptions {
    std::vector<std::string> extraPorts;  // --port: scanned after the system's ports
    std::vector<std::string> onlyPorts;   // --only-port: when given, the only ports scanned
    std::shared_ptr<std::ostream> trace;  // --trace: every byte and port event, or null
};

// The machine's serial ports through serial::SystemPort on the real clock: the system's ports,
// then the --port devices; or only the --only-port devices (then the --port ones) when there
// are any. With a trace, the port is wrapped in serial::TracingPort writing to it.
TLinkFactory SystemLink(TLinkOptions options);

class TEngineWorker {
public:
    TEngineWorker(TLinkFactory makeLink, IWindowView& view);
    ~TEngineWorker();
    TEngineWorker(const TEngineWorker&) = delete;
    TEngineWorker& operator=(const TEngineWorker&) = delete;

    // Any thread: cuts the running wait and every later one short (serial::Interrupted), for
    // good: the worker is on its way out.
    void RequestStop() { stop_.Request(); }
    bool StopRequested() const { return stop_.Requested(); }

    // All of the following run on the worker thread.

    // Makes the link, the programmer and the operations; an error is returned as its text and
    // leaves none, so later calls report it again.
    std::optional<std::string> Start();
    // Frees the operations and the programmer, then the link (the port closes).
    void Stop();

    struct PollOutcome {
        uint8_t targetChip = 0;
        bool changed = false;
        std::optional<std::string> error;
        bool interrupted = false;  // a stop request ended the poll: nothing to show
    };
    // The tick's poll; when TargetChip changed, the images of an 89C2051/4051 are sized from
    // memSizeIndex.
    PollOutcome Poll(int memSizeIndex);
    // rdoMemSizeClick's sizing of both images.
    std::optional<std::string> SetMemSizeChoice(int itemIndex);
    // The workflows; the outcome is the text of an exception that ended them, if any. A poll
    // that was already running when the user clicked may have lost the programmer while the
    // file dialog was open: then nothing is started, as the window by then shows no chip.
    std::optional<std::string> ProgramChip(const std::string& fileName,
                                           const WorkflowOptions& options);
    std::optional<std::string> ReadChipToFile(const std::string& fileName,
                                              const WorkflowOptions& options);

    // Whether the last call ended because of a stop request (then its outcome holds no
    // error: an interruption is never shown as one).
    bool Interrupted() const { return interrupted_; }

    // For tests, on the worker thread only.
    TProgrammer* Programmer() { return programmer_.get(); }

private:
    // Runs work against the operations and turns any exception into its text.
    std::optional<std::string> Guard(const std::function<void(TWindowOperations&)>& work);

    serial::StopSignal stop_;
    bool interrupted_ = false;
    TLinkFactory makeLink_;
    IWindowView& view_;
    TLink link_;
    std::unique_ptr<TProgrammer> programmer_;
    std::unique_ptr<TWindowOperations> operations_;
};

}  // namespace downloader
