// Both windows show their own icon (title bar, task bar, Alt+Tab), compiled into the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

#include "downloader/app/UMain.h"
#include "serial/testing/MemoryPort.h"
#include "serial/testing/VirtualClock.h"
#include "uploader/app/FrmMain.h"

namespace {

// The resource's pixels, to tell the two icons apart from each other and from Qt's default.
QImage Pixels(const QIcon& icon) {
    // Renders at 64x64 and converts to one pixel format, so QImage equality compares pixels rather
    // than how each image happens to be stored.
    return icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The icons are compiled in as Qt resources. A null QIcon means the path names no resource.
TEST(WindowIcon, ResourcesHoldAnIconPerProgram) {
    const QIcon downloader(QStringLiteral(":/icons/vexo-downloader.png"));
    const QIcon uploader(QStringLiteral(":/icons/vexo-uploader.png"));
    ASSERT_FALSE(downloader.isNull());
    ASSERT_FALSE(uploader.isNull());
    // The two icons must differ, or the window tests below could not tell which icon a window got.
    EXPECT_NE(Pixels(downloader), Pixels(uploader));
}

TEST(WindowIcon, DownloaderWindowCarriesTheDownloaderIcon) {
    // The window builds its serial link through this factory. A MemoryPort on a VirtualClock
    // stands behind it, so no real port is opened.
    auto makeLink = [](serial::StopSignal& stop) {
        downloader::TLink link;
        auto clock = std::make_unique<serial::VirtualClock>(&stop);
        link.port = std::make_unique<serial::MemoryPort>(*clock);
        // The port is built on *clock before the pointer moves into link. Moving the unique_ptr
        // leaves the clock object where it is.
        link.clock = std::move(clock);
        // The lister reports no ports, so the window lists none.
        link.lister = [] { return std::vector<std::string>{}; };
        return link;
    };
    downloader::TFrmMain window(makeLink);
    ASSERT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(Pixels(window.windowIcon()),
              Pixels(QIcon(QStringLiteral(":/icons/vexo-downloader.png"))));
}

TEST(WindowIcon, UploaderWindowCarriesTheUploaderIcon) {
    uploader::FrmMainSettings settings;
    settings.link = [](serial::StopSignal& stop) {
        uploader::TLink link;
        auto clock = std::make_unique<serial::VirtualClock>(&stop);
        link.port = std::make_unique<serial::MemoryPort>(*clock);
        link.clock = std::move(clock);
        return link;
    };
    uploader::TFrmMain window(std::move(settings));
    ASSERT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(Pixels(window.windowIcon()),
              Pixels(QIcon(QStringLiteral(":/icons/vexo-uploader.png"))));
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults to the offscreen platform so the tests run without a display. A platform already
    // set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A QApplication must exist before any widget is created.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
