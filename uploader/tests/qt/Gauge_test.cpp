// The progress gauge on its own: the percentage it writes and the bar it paints.
#include <QImage>

#include <gtest/gtest.h>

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

}  // namespace
