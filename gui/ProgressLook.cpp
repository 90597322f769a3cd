#include "gui/ProgressLook.h"

#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <algorithm>
#include <array>

namespace gui {

LookSpan ProgressBarLookSpan(const QProgressBar& bar, int value) {
    const int64_t minimum = bar.minimum();
    const int64_t maximum = bar.maximum();
    const int64_t steps = maximum - minimum;
    // No range is the busy animation; there every value counts.
    if (steps <= 0) return {value, value};

    // The option QProgressBar paints with, as far as the contents' size depends on it (a text
    // beside the bar takes room from it).
    QStyleOptionProgressBar option;
    option.initFrom(&bar);
    const bool horizontal = bar.orientation() == Qt::Horizontal;
    if (horizontal) option.state |= QStyle::State_Horizontal;
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.progress = bar.value();
    option.textAlignment = bar.alignment();
    option.textVisible = bar.isTextVisible();
    option.text = bar.text();
    option.invertedAppearance = bar.invertedAppearance();
    const QRect contents =
        bar.style()->subElementRect(QStyle::SE_ProgressBarContents, &option, &bar);
    const int64_t length = std::max(0, horizontal ? contents.width() : contents.height());
    const int64_t chunk = bar.style()->pixelMetric(QStyle::PM_ProgressBarChunkWidth, &option, &bar);
    const int64_t chunks = chunk > 1 ? (length + chunk) / chunk : length;

    // Fusion fills (value - minimum) * length / steps pixels; the styles with chunks (Windows)
    // fill that share of the chunks that fit the length. An empty and a full bar may have a look
    // of their own (Fusion draws the moving edge only in between). The text, when shown, may
    // hold the value itself or its percentage; both the truncated and the rounded percentage
    // count, so that a change of either is applied.
    const QString format = bar.format();
    const bool text = bar.isTextVisible();
    const bool valueInText = text && format.contains(QLatin1String("%v"));
    const bool percentInText = text && format.contains(QLatin1String("%p"));
    const auto look = [&](int v) {
        const int64_t done = std::clamp<int64_t>(v, minimum, maximum) - minimum;
        return std::array<int64_t, 7>{
            done * length / steps,
            done * chunks / steps,
            done == 0,
            done == steps,
            valueInText ? done : 0,
            percentInText ? done * 100 / steps : 0,
            percentInText ? (done * 200 + steps) / (2 * steps) : 0,
        };
    };
    return SameLookSpan(value, look);
}

}  // namespace gui
