// One board, start to end: find it through the programmer interface of either generation, then
// run the command as a sequence of its operations. Nothing here speaks the protocol or reads a
// text a window shows; the messages are built from the typed results.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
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

// FILE of write and verify (or standard input), read once before any port is opened.
struct Input {
    std::string bytes;
    bool binary = false;
};

// Reads and checks the file of a write or verify: unreadable, not Intel HEX, damaged or blank
// files give their exit 3 outcome here, before any board is looked for. in: standard input.
std::optional<Outcome> LoadInput(const Options& options, std::istream& in, Input& input);

// The image of a read as plain Intel HEX: 16-byte data records from address 0 and the end
// record, LF line ends.
std::string PlainHex(const std::vector<uint8_t>& bytes);

class BoardSession {
public:
    // ports: where to look (the --port device, or the system's list). input: the loaded FILE
    // of a write or verify; out: standard output, for read -. The port, clock, stop signal and
    // reporter must outlive the session; everything runs on the calling thread.
    BoardSession(const Options& options, std::vector<std::string> ports, const Input& input,
                 std::ostream& out, serial::IPort& port, serial::IClock& clock,
                 serial::StopSignal& stop, BoardReporter& reporter);

    Outcome Run();
    const BoardInfo& Info() const { return info_; }

private:
    Outcome RunCommand(programmer::IProgrammer& board);
    Outcome Failed(const programmer::Result& result) const;
    Outcome Done(programmer::ChipState state) const;
    Outcome Save(programmer::Generation generation, const std::vector<uint8_t>& bytes);
    void Begin(const char* step);

    const Options& options_;
    std::vector<std::string> ports_;
    const Input& input_;
    std::ostream& out_;
    serial::IPort& port_;
    serial::IClock& clock_;
    serial::StopSignal& stop_;
    BoardReporter& reporter_;
    BoardInfo info_;
    programmer::ChipRow chipRow_;
    std::string step_;  // the step running, for the interruption message
};

}  // namespace vexoprog
