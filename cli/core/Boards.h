// One board, start to end: find it with either generation's probe, then run the command
// through that generation's engine and its view interface, the same operations and texts as
// the windows. Nothing here speaks the protocol itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/core/Options.h"
#include "cli/core/Progress.h"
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
    std::string result;    // the engine's last word ("Complete!", "Verify Failed!") or our reason
    std::string detail;    // where a read-back verify differs; "" otherwise
    bool noBoard = false;  // every port was tried and none held a board
};

// "verify: 3 bytes differ; first at 0x0005: file 83, chip C3", or "" when the two agree.
std::string DiffDetail(const uint8_t* file, const uint8_t* chip, size_t count);

class BoardSession {
public:
    // ports: where to look (the --port device, or the system's list). The port, clock, stop
    // signal and reporter must outlive the session; everything runs on the calling thread.
    BoardSession(const Options& options, std::vector<std::string> ports, serial::IPort& port,
                 serial::IClock& clock, serial::StopSignal& stop, BoardReporter& reporter);

    Outcome Run();
    const BoardInfo& Info() const { return info_; }

private:
    friend class NewBoard;
    friend class OldBoard;
    Outcome Interrupted() const;

    const Options& options_;
    std::vector<std::string> ports_;
    serial::IPort& port_;
    serial::IClock& clock_;
    serial::StopSignal& stop_;
    BoardReporter& reporter_;
    BoardInfo info_;
    bool chipTouched_ = false;  // an erase or write began: an interruption leaves it half-done
    std::string step_;          // the step running, for the interruption message
};

}  // namespace vexoprog
