/*
 * Keeps one Board record per board under a mutex, so workers on several threads can report at
 * once. In Live mode each change redraws the whole block of board lines in place with ANSI
 * escapes. drawn_ records how many lines are on screen, so the next redraw first moves the cursor
 * up over them. Lines mode prints one line for each new text, and Quiet prints only errors. Error
 * and Finish end or interrupt the block so that later output does not draw over it.
 */
#include "cli/core/Progress.h"

#include <cstdio>

namespace vexoprog {

using std::chrono::milliseconds;

namespace {
// A redraw per byte would cost more than the byte: at most ten a second per board.
constexpr milliseconds RedrawInterval{100};
}  // namespace

// The index is the board's position in boards_, and it stays valid because boards are only ever
// appended.
size_t ProgressPrinter::AddBoard(const std::string& label) {
    std::lock_guard<std::mutex> lock(mutex_);
    boards_.push_back(Board{});
    boards_.back().label = label;
    return boards_.size() - 1;
}

void ProgressPrinter::SetLabel(size_t board, const std::string& label) {
    std::lock_guard<std::mutex> lock(mutex_);
    boards_.at(board).label = label;
}

// Truncates to whole seconds and shows negatives as 0:00. Example: 62000 ms gives "1:02", and
// 3723000 ms gives "1:02:03".
std::string ProgressPrinter::Duration(milliseconds time) {
    const long long total = time.count() < 0 ? 0 : time.count() / 1000;
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

std::string ProgressPrinter::LiveLine(size_t index, milliseconds now) const {
    const Board& b = boards_.at(index);
    std::string line = b.label + "  " + b.text;
    if (b.total > 0) {
        // Clamped so the percentage never passes 100. Example: 512 of 2048 gives " 25%  512/2048
        // bytes".
        const uint64_t done = b.done > b.total ? b.total : b.done;
        char text[96];
        std::snprintf(text, sizeof text, "  %3u%%  %llu/%llu bytes",
                      static_cast<unsigned>(done * 100 / b.total),
                      static_cast<unsigned long long>(done),
                      static_cast<unsigned long long>(b.total));
        line += text;
    }
    // started is -1 until the board's first Text or Position call, so a board that has not begun
    // shows no elapsed time.
    if (b.started.count() >= 0) line += "  " + Duration(now - b.started);
    const milliseconds stepTime = now - b.stepStarted;
    // The time left extrapolates the current step's rate: stepTime × (total − done) / done.
    // Example: 1024 of 4096 bytes after 2000 ms gives 2000 × 3072 / 1024 = 6000 ms, shown as "left
    // 0:06". Nothing is shown before the first byte or after the last.
    if (b.total > 0 && b.done > 0 && b.done < b.total && stepTime.count() > 0) {
        const auto left = milliseconds(static_cast<long long>(
            static_cast<double>(stepTime.count()) * static_cast<double>(b.total - b.done) /
            static_cast<double>(b.done)));
        line += "  left " + Duration(left);
    }
    return line;
}

void ProgressPrinter::Text(size_t index, const std::string& text, milliseconds now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Board& b = boards_.at(index);
    if (b.started.count() < 0) b.started = now;
    b.now = now;
    // The same text again only refreshes the time; it must not reset the byte counters of a step
    // still running.
    if (text == b.text) return;
    b.text = text;
    // A new text starts a new step: the byte counts clear and the step's time restarts.
    b.done = 0;
    b.total = 0;
    b.stepStarted = now;
    if (mode_ == Mode::Lines) {
        out_ << b.label << ": " << text << "\n" << std::flush;
    } else if (mode_ == Mode::Live) {
        b.lastDraw = now;
        Redraw();
    }
}

void ProgressPrinter::Position(size_t index, uint64_t done, uint64_t total, milliseconds now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Board& b = boards_.at(index);
    if (b.started.count() < 0) b.started = now;
    // A changed total, or a count that went backwards, marks a new transfer, so the time-left
    // estimate restarts from here.
    if (b.total != total || done < b.done) b.stepStarted = now;  // a new transfer began
    b.done = done;
    b.total = total;
    b.now = now;
    if (mode_ != Mode::Live) return;
    // Skips the redraw within 100 ms of the last one, except for the final position, so 100% is
    // always drawn.
    if (now - b.lastDraw < RedrawInterval && done != total) return;
    b.lastDraw = now;
    Redraw();
}

void ProgressPrinter::Error(size_t index, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    Board& b = boards_.at(index);
    const std::string line = b.label + ": " + text;
    // The engine's own failing step was printed as it came; once is enough.
    if (mode_ == Mode::Lines && text == b.text) return;
    if (mode_ == Mode::Live) {
        // Kept in the scrollback above the block, and the board's line ends with it.
        b.text = text;
        b.total = 0;
    }
    if (mode_ == Mode::Live && drawn_ > 0) {
        // Above the live block, which is drawn again below it.
        out_ << "\x1b[" << drawn_ << "A\r\x1b[J" << line << "\n";
        drawn_ = 0;
        Redraw();
        return;
    }
    out_ << line << "\n" << std::flush;
}

void ProgressPrinter::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    // With drawn_ at 0, a later Redraw starts below what was printed after it, instead of moving
    // up over it.
    drawn_ = 0;
    out_ << std::flush;
}

void ProgressPrinter::Redraw() {
    if (drawn_ > 0) out_ << "\x1b[" << drawn_ << "A";
    for (size_t i = 0; i < boards_.size(); ++i)
        out_ << "\r\x1b[2K" << LiveLine(i, boards_[i].now) << "\n";
    drawn_ = boards_.size();
    out_ << std::flush;
}

}  // namespace vexoprog
