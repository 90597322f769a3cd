// The values a progress bar is said to show alike must paint alike, and where a span ends the
// next value must paint differently: checked against the pixels the style really paints.
#include <gtest/gtest.h>

#include <QImage>
#include <QProgressBar>
#include <QStyle>
#include <QStyleFactory>

#include <limits>
#include <memory>
#include <string>

#include "gui/ProgressLook.h"

namespace {

struct BarCase {
    const char* name;
    const char* style;
    int width;
    int minimum;
    int maximum;
    bool textVisible;
    Qt::Orientation orientation;
    // The spans are about as many as the paint's changes (a style that fills by the pixel, no
    // text); only soundness is checked otherwise.
    bool tight;
    // Every value apart, or spans sampled this many values apart.
    int stride;
};

QImage Painted(QProgressBar& bar, int value) {
    bar.setValue(value);
    return bar.grab().toImage();
}

class ProgressBarLook : public ::testing::TestWithParam<BarCase> {};

TEST_P(ProgressBarLook, SpansPaintAlikeAndEndWhereThePaintChanges) {
    const BarCase& c = GetParam();
    std::unique_ptr<QStyle> style(QStyleFactory::create(QString::fromLatin1(c.style)));
    ASSERT_TRUE(style) << c.style;
    QProgressBar bar;
    bar.setStyle(style.get());
    bar.setOrientation(c.orientation);
    if (c.orientation == Qt::Horizontal) {
        bar.resize(c.width, 20);
    } else {
        bar.resize(20, c.width);
    }
    bar.setRange(c.minimum, c.maximum);
    bar.setTextVisible(c.textVisible);

    int spans = 0;
    int paintChanges = 0;
    for (int value = c.minimum; value <= c.maximum;) {
        bar.setValue(value);
        const gui::LookSpan span = gui::ProgressBarLookSpan(bar, value);
        SCOPED_TRACE("value " + std::to_string(value) + ", span " + std::to_string(span.first) +
                     ".." + std::to_string(span.last));
        ASSERT_TRUE(span.Contains(value));
        const QImage shown = Painted(bar, value);
        // Sound: the ends of the span paint as the value does.
        if (span.first >= c.minimum) {
            EXPECT_EQ(Painted(bar, span.first), shown);
        }
        if (span.last <= c.maximum) {
            EXPECT_EQ(Painted(bar, span.last), shown);
        }
        if (span.first > c.minimum && Painted(bar, span.first - 1) != shown) ++paintChanges;
        // A value outside the range looks like the nearer end.
        if (value == c.minimum) {
            EXPECT_LE(span.first, c.minimum - 1);
        }
        if (value == c.maximum) {
            EXPECT_GE(span.last, c.maximum + 1);
        }
        ++spans;
        if (span.last >= c.maximum) break;
        value = c.stride == 1 ? span.last + 1 : std::min(c.maximum, value + c.stride);
    }
    EXPECT_GT(spans, 1);
    // Tight: a span ends where the paint changes, or (a chunk counted as the styles with chunks
    // count them, a percentage rounded both ways) at most an eighth more often.
    if (c.tight && c.stride == 1) {
        EXPECT_LE(spans, paintChanges + paintChanges / 8 + 2) << paintChanges << " changes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bars, ProgressBarLook,
    ::testing::Values(
        // The downloader's bar over a 16 KB write, and over a 2 KB one.
        BarCase{"FusionWrite16K", "Fusion", 302, 0, 16383, false, Qt::Horizontal, false, 997},
        BarCase{"FusionWrite2K", "Fusion", 302, 0, 2047, false, Qt::Horizontal, true, 1},
        // Fewer values than pixels: every value its own span.
        BarCase{"FusionFewValues", "Fusion", 302, 0, 99, false, Qt::Horizontal, true, 1},
        BarCase{"FusionNegativeRange", "Fusion", 90, -500, 500, false, Qt::Horizontal, true, 1},
        BarCase{"FusionVertical", "Fusion", 70, 0, 999, false, Qt::Vertical, true, 1},
        BarCase{"FusionPercentText", "Fusion", 150, 0, 999, true, Qt::Horizontal, false, 1},
        // A style that fills in chunks and puts the text beside the bar.
        BarCase{"WindowsChunks", "Windows", 120, 0, 999, false, Qt::Horizontal, false, 1},
        BarCase{"WindowsPercentText", "Windows", 150, 0, 999, true, Qt::Horizontal, false, 1}),
    [](const ::testing::TestParamInfo<BarCase>& param) { return std::string(param.param.name); });

TEST(SameLookSpan, FindsTheWholeSpanAcrossTheIntRange) {
    struct Case {
        int value;
        int first;
        int last;
    };
    // Looks change at -1000, 0 and 7, and nowhere else.
    const auto look = [](int v) { return (v >= -1000) + (v >= 0) + (v >= 7); };
    const Case cases[] = {
        {std::numeric_limits<int>::min(), std::numeric_limits<int>::min(), -1001},
        {-1001, std::numeric_limits<int>::min(), -1001},
        {-1000, -1000, -1},
        {0, 0, 6},
        {6, 0, 6},
        {7, 7, std::numeric_limits<int>::max()},
        {std::numeric_limits<int>::max(), 7, std::numeric_limits<int>::max()},
    };
    for (const Case& c : cases) {
        const gui::LookSpan span = gui::SameLookSpan(c.value, look);
        EXPECT_EQ(span.first, c.first) << c.value;
        EXPECT_EQ(span.last, c.last) << c.value;
    }
}

}  // namespace
