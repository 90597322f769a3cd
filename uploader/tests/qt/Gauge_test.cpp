// The progress gauge on its own: the percentage it writes and the bar it paints.
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "uploader/app/Gauge.h"

using namespace uploader;

namespace {

TEST(UploaderGauge, WritesTheWholePercentDone) {
    struct Case {
        int maxValue;
        int progress;
        int percent;
    };
    const Case cases[] = {
        {0, 0, 0},                     // a count of 0: nothing to show, no division
        {100, 50, 50},    {3, 1, 33},  // truncated, not rounded
        {2048, 2047, 99}, {20480, 20480, 100},
        {100, 150, 100},  // a progress ahead of its maximum shows as full
    };
    for (const Case& c : cases) {
        TGauge gauge;
        gauge.SetMaxValue(c.maxValue);
        gauge.SetProgress(c.progress);
        EXPECT_EQ(gauge.PercentDone(), c.percent) << c.progress << " of " << c.maxValue;
    }
}

TEST(UploaderGauge, PaintsTheDonePartInThePhaseColour) {
    for (const QColor& phase : {QColor(255, 255, 0), QColor(0, 0, 255), QColor(0, 128, 0)}) {
        TGauge gauge;
        gauge.resize(344, 25);
        gauge.SetMaxValue(200);
        gauge.SetProgress(50);  // a quarter
        gauge.SetForeColor(phase);
        const QImage image = gauge.grab().toImage();
        EXPECT_EQ(image.pixelColor(20, 4), phase) << phase.name().toStdString();
        EXPECT_EQ(image.pixelColor(300, 4), QColor(Qt::white)) << phase.name().toStdString();
    }
}

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Every byte of a 4 KB read-back reported, as the engine does, each applied on its own: the
// gauge repaints when its edge or its figure moves (340 pixels, 100 percent), not 4096 times,
// and still ends showing the whole of it.
TEST(UploaderGauge, RepaintsOnlyWhenTheBarOrTheFigureMoves) {
    TGauge gauge;
    gauge.resize(344, 25);  // 340 pixels inside the frame
    gauge.SetMaxValue(4096);
    gauge.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gauge));
    QCoreApplication::processEvents();
    PaintCounter counter;
    gauge.installEventFilter(&counter);
    for (int progress = 1; progress <= 4096; ++progress) {
        gauge.SetProgress(progress);
        QCoreApplication::processEvents();
    }
    EXPECT_GE(counter.paints, 100);
    EXPECT_LE(counter.paints, 340 + 100);
    EXPECT_EQ(gauge.PercentDone(), 100);
    const QImage image = gauge.grab().toImage();
    EXPECT_EQ(image.pixelColor(340, 12), gauge.ForeColor());  // the last pixel is filled
}

// The progress values the gauge says look like what it shows (so that they need not reach
// it) paint alike, and the next value past them paints differently: checked on the pixels, for
// a 2 KB read-back (6 values a pixel), a count smaller than the bar, and a narrow gauge where
// the figure moves more often than the edge.
TEST(UploaderGauge, ShownSpanIsWhatPaintsAlike) {
    struct Case {
        int width;
        int maxValue;
    };
    for (const Case& c : {Case{344, 2048}, Case{344, 100}, Case{60, 900}}) {
        TGauge gauge;
        gauge.resize(c.width, 25);
        gauge.SetMaxValue(c.maxValue);
        int spans = 0;
        for (int progress = 0;; ++spans) {
            gauge.SetProgress(progress);
            const gui::LookSpan span = gauge.ShownSpan();
            SCOPED_TRACE(std::to_string(progress) + " of " + std::to_string(c.maxValue) +
                         ", span " + std::to_string(span.first) + ".." + std::to_string(span.last));
            ASSERT_TRUE(span.Contains(progress));
            const QImage shown = gauge.grab().toImage();
            gauge.SetProgress(std::min(span.last, c.maxValue));
            EXPECT_EQ(gauge.grab().toImage(), shown);
            if (span.last >= c.maxValue) {
                EXPECT_EQ(span.last, std::numeric_limits<int>::max());  // ahead: full
                break;
            }
            gauge.SetProgress(span.last + 1);
            EXPECT_NE(gauge.grab().toImage(), shown);
            progress = span.last + 1;
        }
        EXPECT_GT(spans, std::min(c.width - 4, c.maxValue) - 1);
    }
}

}  // namespace
