// While the worker writes, the window goes on living: it repaints, its timers fire, it shows
// the step's text and the bar, refuses to start a second workflow or to close, and ignores the
// tick's poll.
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "downloader/tests/qt/WindowFixture.h"

using namespace downloader;

namespace dlwin {
namespace {

TEST_F(WindowTest, WindowStaysAliveAndGuardedWhileTheWorkerWrites) {
    TempDir dir;
    Connect(BoardConfig(boardsim::Chip::AT89C52));
    ASSERT_EQ(frm->TargetChip(), 3);
    const std::vector<uint8_t> image = Pattern(600);
    port.load()->ArmAfterWriteByte(200);
    dialogs->answers.push_back(dir.Write("image.hex", HexText(image)));
    QSignalSpy finished(frm.get(), &TFrmMain::WorkflowFinished);
    QSignalSpy polled(frm.get(), &TFrmMain::PollFinished);

    QTest::mouseClick(frm->btnSend, Qt::LeftButton);
    ASSERT_TRUE(port.load()->WaitUntilHeld(std::chrono::seconds(5)));

    // The worker is held in the middle of the write; the GUI thread is free.
    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start(10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, 5000))
        << "the event loop did not turn during the write";

    EXPECT_EQ(frm->pnlVerbose->text(), "Writing... [600 Bytes]");
    EXPECT_EQ(frm->pbLoading->maximum(), 599);
    EXPECT_GE(frm->pbLoading->value(), 150);  // the bar has followed the bytes written
    EXPECT_TRUE(WaitCursorShown());
    EXPECT_TRUE(frm->Busy());
    EXPECT_TRUE(frm->WorkflowRunning());
    QImage shot = frm->grab().toImage();  // the window paints while the worker is busy
    EXPECT_FALSE(shot.isNull());

    // Nothing may start a second workflow or change the running one.
    QTest::mouseClick(frm->btnSend, Qt::LeftButton);
    QTest::mouseClick(frm->BtnRead, Qt::LeftButton);
    QTest::keyClick(frm.get(), Qt::Key_Return);
    QTest::keyClick(frm.get(), Qt::Key_R, Qt::AltModifier);
    EXPECT_EQ(dialogs->fileDialogs.size(), 1u);
    QTest::mouseClick(frm->chkLock, Qt::LeftButton);
    QTest::keyClick(frm.get(), Qt::Key_L, Qt::AltModifier);
    EXPECT_FALSE(frm->chkLock->isChecked());

    // The tick does not poll, and the window refuses to close, saying why.
    frm->Timer1Timer();
    EXPECT_FALSE(frm->close());
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(dialogs->notices, QStringList{TFrmMain::CloseRefusedText});

    port.load()->Release();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(polled.count(), 0);
    EXPECT_EQ(frm->pnlVerbose->text(), "Complete!");
    EXPECT_FALSE(frm->Busy());
    EXPECT_FALSE(WaitCursorShown());
    std::vector<uint8_t> flash = OnWorker([&] { return CurrentBoard().Flash(); });
    flash.resize(image.size());
    EXPECT_EQ(flash, image);

    EXPECT_TRUE(frm->close());
}

}  // namespace
}  // namespace dlwin
