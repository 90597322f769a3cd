// Progress on standard error, for any number of boards whose workers report at once.
// Live: one line per board (phase, percent, bytes, elapsed, time left), redrawn in place on a
// terminal. Lines: one line per phase change, for logs and pipes. Quiet: errors only.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "serial/Port.h"

namespace vexoprog {

class ProgressPrinter {
public:
    enum class Mode { Live, Lines, Quiet };

    ProgressPrinter(std::ostream& out, Mode mode) : out_(out), mode_(mode) {}
    Mode GetMode() const { return mode_; }

    // Any thread. Returns the board's index for the calls below.
    size_t AddBoard(const std::string& label);
    void SetLabel(size_t board, const std::string& label);

    // An engine text (a step, an attempt, a result). Times come from the board's own clock.
    void Text(size_t board, const std::string& text, std::chrono::milliseconds now);
    // Bytes done of total within the current step.
    void Position(size_t board, uint64_t done, uint64_t total, std::chrono::milliseconds now);
    // Printed in every mode, on a line of its own.
    void Error(size_t board, const std::string& text);
    // Ends the live block so that what follows starts on a fresh line.
    void Finish();

    // "0:07", "1:02:03".
    static std::string Duration(std::chrono::milliseconds time);
    // The live line of one board, without a newline.
    std::string LiveLine(size_t board, std::chrono::milliseconds now) const;

private:
    struct Board {
        std::string label;
        std::string text;
        uint64_t done = 0;
        uint64_t total = 0;
        std::chrono::milliseconds started{-1};
        std::chrono::milliseconds stepStarted{0};
        std::chrono::milliseconds lastDraw{-1000000};
        std::chrono::milliseconds now{0};
    };
    void Redraw();  // with the lock held

    std::ostream& out_;
    const Mode mode_;
    std::mutex mutex_;
    std::vector<Board> boards_;
    size_t drawn_ = 0;  // live lines currently on the screen
};

// What one board's worker reports through: its index and its own clock.
class BoardReporter {
public:
    BoardReporter(ProgressPrinter& printer, size_t board, serial::IClock& clock)
        : printer_(printer), board_(board), clock_(clock) {}

    void Text(const std::string& text) { printer_.Text(board_, text, clock_.Now()); }
    void Position(uint64_t done, uint64_t total) {
        printer_.Position(board_, done, total, clock_.Now());
    }
    void Error(const std::string& text) { printer_.Error(board_, text); }
    void SetLabel(const std::string& label) { printer_.SetLabel(board_, label); }

private:
    ProgressPrinter& printer_;
    size_t board_;
    serial::IClock& clock_;
};

}  // namespace vexoprog
