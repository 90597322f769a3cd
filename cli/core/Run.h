// The whole program without its platform: one worker per board, the table or JSON at the end,
// and the exit code. main() supplies the ports, clocks, thread runner and stop request.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/core/Boards.h"
#include "cli/core/Options.h"
#include "cli/core/Progress.h"
#include "serial/Port.h"
#include "serial/SystemPort.h"
#include "serial/core/StopSignal.h"

namespace vexoprog {

// Destroyed from the bottom up: the port first, then the clock it may wait on, then whatever
// the port's decorators write to.
struct Link {
    std::vector<std::shared_ptr<void>> keep;
    std::unique_ptr<serial::IClock> clock;
    std::unique_ptr<serial::IPort> port;
};

struct Environment {
    // Called on each board's worker thread (board: its index in --port order): the port and
    // the clock that worker uses. Both must end their waits with serial::Interrupted once the
    // stop signal is raised.
    std::function<Link(size_t board, serial::StopSignal& stop)> link;
    // The system's serial ports in scan order (without --port).
    std::function<std::vector<std::string>()> systemPorts;
    // The system's ports with their descriptions, for the words beside each board's port;
    // may be empty.
    std::function<std::vector<serial::PortInfo>()> portInfo;
    // Runs every job at once, each on its own thread, and returns when all have ended.
    std::function<void(const std::vector<std::function<void()>>& jobs)> runner;
    serial::StopSignal* stop = nullptr;
    // FILE "-": standard input for write and verify, standard output for read. Null: none.
    std::istream* input = nullptr;
    std::ostream* output = nullptr;
    // Makes sure the process may open this many descriptors at once (raising its own limit
    // where the system lets it); returns "" or, when it cannot, the message to give. Null:
    // no check.
    std::function<std::string(size_t needed)> reserveDescriptors;
};

// The descriptors a run on this many boards holds at once at most: standard streams, the stop
// signal's and the signal watcher's pipes, a few for the system's port list, and per board its
// port, its lock file while it is taken and its trace file.
size_t DescriptorsNeeded(const Options& options, size_t boards);

struct BoardReport {
    BoardInfo info;
    Outcome outcome;
    double seconds = 0;
};

// Runs the command on every board and prints the reasons of failures through the printer.
std::vector<BoardReport> RunBoards(const Options& options, Environment& environment,
                                   ProgressPrinter& printer);

// The highest exit code of all boards (ExitNoBoard for no board at all).
int WorstExitCode(const std::vector<BoardReport>& reports);

// The table at the end: port, board, chip, size, result, time.
std::string ResultTable(const std::vector<BoardReport>& reports);
// One JSON object on one line: port, board, part (the chip's name), size, command, exit,
// result, chip (its state: untouched, erased, partly written, written, locked, or "" when no
// board was reached), detail, seconds, description.
std::string ResultJson(const BoardReport& report, Command command);

// Whether some board's search tried every port and found no board: then the user is shown
// the candidates (CandidatePorts).
bool NoBoardAnswered(const std::vector<BoardReport>& reports);
// The machine's serial ports, one a line with the system's words for each and the name that
// picks a USB adapter however it is plugged in:
//   candidate ports:
//     /dev/ttyUSB0  FT232R USB UART  usb:A10K3QZ1
std::string CandidatePorts(const std::vector<serial::PortInfo>& ports);

// Prints the results as the options ask and returns the exit code.
int Report(const Options& options, const std::vector<BoardReport>& reports, std::ostream& out);

}  // namespace vexoprog
