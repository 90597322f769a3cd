/*
 * Builds the real serial link and runs the window's board calls on it, returning each outcome as
 * data. SystemLink returns a factory that makes, from the worker's stop signal, a clock, a port
 * (traced on request), and a lister and describer sharing one port list. Start builds the link,
 * then the programmer over it, then the operations over the programmer; Stop frees them in
 * reverse. Every later call goes through Guard.
 */
#include "downloader/app/EngineWorker.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "serial/PortList.h"
#include "serial/SystemPort.h"
#include "serial/core/SteadyClock.h"
#include "serial/core/TracingPort.h"

namespace downloader {

namespace {

// The real port with a tracer in front of it; the port and the stream are kept for the
// tracer, which refers to both.
struct TracedParts {
    std::unique_ptr<serial::IPort> innerPort;
    std::shared_ptr<std::ostream> traceOut;
};

// TracedParts is the first base, so the inner port and stream are built before TracingPort takes
// references to them, and are destroyed after it.
class TracedPort : private TracedParts, public serial::TracingPort {
public:
    TracedPort(std::unique_ptr<serial::IPort> inner, std::shared_ptr<std::ostream> out)
        : TracedParts{std::move(inner), std::move(out)},
          serial::TracingPort(*innerPort, *traceOut) {}
};

}  // namespace

TLinkFactory SystemLink(TLinkOptions options) {
    return [options = std::move(options)](serial::StopSignal& stop) {
        TLink link;
        link.clock = std::make_unique<serial::SteadyClock>(&stop);
        std::unique_ptr<serial::IPort> port = std::make_unique<serial::SystemPort>(&stop);
        if (options.trace) port = std::make_unique<TracedPort>(std::move(port), options.trace);
        link.port = std::move(port);
        // Each scan reads the system's list once; the hint's descriptions come from it.
        auto system = std::make_shared<std::vector<serial::PortInfo>>();
        if (options.onlyPorts.empty()) {
            link.lister = [system, extra = options.extraPorts] {
                *system = serial::SystemPorts();
                return serial::ListPorts(*system, extra);
            };
        } else {
            // Only what the user named: no other device of the machine gets a CR.
            std::vector<std::string> names = options.onlyPorts;
            // Appends --port names not already named, e.g. onlyPorts {A,B} and extraPorts {B,C}
            // give {A,B,C}.
            for (const std::string& name : options.extraPorts) {
                if (std::find(names.begin(), names.end(), name) == names.end())
                    names.push_back(name);
            }
            link.lister = [system, names] {
                *system = serial::SystemPorts();
                return names;
            };
        }
        link.describer = [system](const std::string& name) {
            return serial::PortDescription(name, *system);
        };
        return link;
    };
}

TEngineWorker::TEngineWorker(TLinkFactory makeLink, IWindowView& view)
    : makeLink_(std::move(makeLink)), view_(view) {}

TEngineWorker::~TEngineWorker() = default;

std::optional<std::string> TEngineWorker::Start() {
    try {
        link_ = makeLink_(stop_);
        // The programmer holds references into link_, so link_ must outlive it; Stop therefore
        // resets the programmer first.
        programmer_ = std::make_unique<TProgrammer>(*link_.port, *link_.clock, link_.lister);
        if (link_.describer) programmer_->SetPortDescriber(link_.describer);
        operations_ = std::make_unique<TWindowOperations>(*programmer_, view_);
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

void TEngineWorker::Stop() {
    // The operations refer to the programmer, so they go before it.
    operations_.reset();
    programmer_.reset();
    // the port may refer to the clock: it goes first
    if (link_.port) link_.port->Close();
    link_.port.reset();
    link_.clock.reset();
    link_.lister = nullptr;
}

std::optional<std::string> TEngineWorker::Guard(
    const std::function<void(TWindowOperations&)>& work) {
    interrupted_ = false;
    // After a failed Start or a Stop, every call reports this text and runs nothing.
    if (!operations_) return std::string("The serial port layer could not be started.");
    try {
        work(*operations_);
        return std::nullopt;
    } catch (const serial::Interrupted&) {
        interrupted_ = true;
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (...) {
        return std::string("Unknown error");
    }
}

TEngineWorker::PollOutcome TEngineWorker::Poll(int memSizeIndex) {
    PollOutcome outcome;
    outcome.error = Guard([&](TWindowOperations& operations) {
        // TargetChip is read before and after, so targetChip and changed are filled in even when
        // the poll throws; the error is rethrown only afterwards, for Guard to report.
        const uint8_t before = operations.TargetChip();
        std::optional<std::string> pollError;
        try {
            operations.Timer1Timer(memSizeIndex);
        } catch (const serial::Interrupted&) {
            // Passed on untouched, so Guard marks the poll interrupted rather than failed.
            throw;
        } catch (const std::exception& error) {
            pollError = error.what();
        }
        // Even a poll that ended in an error leaves the display matching TargetChip.
        outcome.targetChip = operations.TargetChip();
        outcome.changed = outcome.targetChip != before;
        if (pollError) throw std::runtime_error(*pollError);
    });
    outcome.interrupted = interrupted_;
    return outcome;
}

std::optional<std::string> TEngineWorker::SetMemSizeChoice(int itemIndex) {
    return Guard([&](TWindowOperations& operations) { operations.SetMemSizeChoice(itemIndex); });
}

std::optional<std::string> TEngineWorker::ProgramChip(const std::string& fileName,
                                                      const WorkflowOptions& options) {
    return Guard([&](TWindowOperations& operations) {
        // TargetChip 0 means no chip: nothing starts and no error is returned.
        if (operations.TargetChip() != 0) operations.ProgramChip(fileName, options);
    });
}

std::optional<std::string> TEngineWorker::ReadChipToFile(const std::string& fileName,
                                                         const WorkflowOptions& options) {
    return Guard([&](TWindowOperations& operations) {
        if (operations.TargetChip() != 0) operations.ReadChipToFile(fileName, options);
    });
}

}  // namespace downloader
