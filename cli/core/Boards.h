// One board, start to end: find it through the programmer interface of either generation, then
// run the command as a sequence of its operations. Nothing here speaks the protocol or reads a
// text a window shows; the messages are built from the typed results.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/core/Options.h"
#include "cli/core/Progress.h"
#include "programmer/Programmer.h"
#include "serial/Port.h"
#include "serial/core/StopSignal.h"

namespace vexoprog {

struct BoardInfo {
    std::string port;         // where the board answered ("" when none did)
    std::string generation;   // "new", "old" or ""
    std::string chip;         // "89C52", "89C2051/4051", ...
    uint32_t size = 0;        // bytes of code memory; 0 when unknown (a 2051/4051 without --size)
    std::string description;  // the system's words for the port ("FT232R USB UART") or ""
};

struct Outcome {
    int code = ExitDone;
    std::string result;    // "done", or what failed, why, and what the chip holds now
    std::string detail;    // where a complete read-back differs; "" otherwise
    bool noBoard = false;  // every port was tried and none held a board
    std::string chip{};    // the chip's state afterwards ("partly written"); "" before any
};

class BoardSession {
public:
    // ports: where to look (the --port device, or the system's list). The port, clock, stop
    // signal and reporter must outlive the session; everything runs on the calling thread.
    BoardSession(const Options& options, std::vector<std::string> ports, serial::IPort& port,
                 serial::IClock& clock, serial::StopSignal& stop, BoardReporter& reporter);

    Outcome Run();
    const BoardInfo& Info() const { return info_; }

private:
    std::optional<Outcome> CheckFile() const;
    Outcome RunCommand(programmer::IProgrammer& board);
    Outcome Failed(const programmer::Result& result) const;
    Outcome Done(programmer::ChipState state) const;

    const Options& options_;
    std::vector<std::string> ports_;
    serial::IPort& port_;
    serial::IClock& clock_;
    serial::StopSignal& stop_;
    BoardReporter& reporter_;
    BoardInfo info_;
    programmer::ChipRow chipRow_;
    std::string step_;  // the step running, for the interruption message
};

}  // namespace vexoprog
