// Entry point of the uploader's window and real-serial tests: widgets need a QApplication
// before the first test builds a window, and GoogleTest runs inside it.
#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // No display on CI machines; a developer may still set QT_QPA_PLATFORM=xcb to watch.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
