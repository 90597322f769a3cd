// QSerialPort creates socket notifiers on open; they need a QCoreApplication on the thread
// that opens the port, although the blocking API never runs its event loop.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
