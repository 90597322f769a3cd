// What a progress widget shows of a value: the values that look alike at the widget's size (the
// same filled width, the same text) need not reach the widget one by one. gui::ViewChannel holds
// back a value that looks like the one on screen, so a bar a pixel of which stands for dozens of
// bytes wakes the GUI thread once a pixel instead of once a frame.
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <limits>

class QProgressBar;

namespace gui {

// The values first..last, both included.
struct LookSpan {
    int first = 0;
    int last = 0;
    bool Contains(int value) const { return first <= value && value <= last; }
};

// The span of values that look like value. look maps a value to anything comparable with ==
// whose every part never decreases as the value grows (a filled width, a percentage), so that
// the values that look alike are one span; it must be cheap, it is asked about 60 times.
template <typename Look>
LookSpan SameLookSpan(int value, const Look& look) {
    const auto shown = look(value);
    // The last value that looks the same: look(low) == shown throughout.
    int64_t low = value;
    int64_t high = std::numeric_limits<int>::max();
    while (low < high) {
        const int64_t middle = low + (high - low + 1) / 2;
        if (look(static_cast<int>(middle)) == shown) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    const int last = static_cast<int>(low);
    // The first one: look(high) == shown throughout.
    low = std::numeric_limits<int>::min();
    high = value;
    while (low < high) {
        const int64_t middle = low + (high - low) / 2;
        if (look(static_cast<int>(middle)) == shown) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return {static_cast<int>(high), last};
}

// A QProgressBar's: the filled length of its contents at the bar's current size and style, and
// its text when the bar shows one. A value outside the range looks like the nearer end, as the
// windows pin it to the range.
LookSpan ProgressBarLookSpan(const QProgressBar& bar, int value);

}  // namespace gui
