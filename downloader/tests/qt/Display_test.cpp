// The window as the user first sees it, and the display states that follow the detected chip.
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "downloader/tests/qt/WindowFixture.h"

using namespace downloader;

namespace dlwin {
namespace {

using boardsim::Chip;

// The state before any tick: no chip shown, the memory choice hidden, both workflows disabled and
// both check boxes clear.
TEST_F(WindowTest, FirstShowsEmptyWithSendAndReadDisabled) {
    EXPECT_EQ(frm->windowTitle(), "Vexo-Downloader V4.1");
    EXPECT_EQ(frm->size(), QSize(302, 118));
    // Equal minimum and maximum sizes are what fix the frame.
    EXPECT_EQ(frm->minimumSize(), frm->maximumSize()) << "the frame must not resize";
    EXPECT_FALSE(frm->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(frm->windowFlags() & Qt::WindowMaximizeButtonHint);

    EXPECT_EQ(frm->GroupBox1->title(), "Target Chip");
    EXPECT_EQ(frm->GroupBox1->geometry(), QRect(0, 0, 217, 98));
    EXPECT_EQ(frm->GroupBox2->title(), "Option");
    EXPECT_EQ(frm->GroupBox2->geometry(), QRect(217, 0, 85, 98));
    EXPECT_EQ(frm->pbLoading->geometry(), QRect(0, 98, 302, 20));
    EXPECT_EQ(frm->rdoMemSize->title(), "Code Memory");
    EXPECT_EQ(frm->rdoMemSize->Item(0)->text(), "2KB");
    EXPECT_EQ(frm->rdoMemSize->Item(1)->text(), "4KB");
    EXPECT_EQ(frm->chkLock->text(), "&Lock");
    EXPECT_EQ(frm->chkFastVerify->text(), "&Fast Verify");
    EXPECT_EQ(frm->btnSend->text(), "&Send");
    EXPECT_EQ(frm->BtnRead->text(), "&Read");
    EXPECT_FALSE(frm->btnSend->icon().isNull());
    EXPECT_FALSE(frm->BtnRead->icon().isNull());
    EXPECT_TRUE(frm->btnSend->isDefault());
    EXPECT_EQ(frm->font().pixelSize(), 11);
    EXPECT_EQ(frm->LblTargetChip->font().pixelSize(), 24);
    EXPECT_TRUE(frm->LblTargetChip->font().bold());

    EXPECT_EQ(frm->LblTargetChip->text(), "");
    EXPECT_TRUE(frm->rdoMemSize->isHidden());
    EXPECT_EQ(frm->rdoMemSize->ItemIndex(), 0);
    EXPECT_FALSE(frm->btnSend->isEnabled());
    EXPECT_FALSE(frm->BtnRead->isEnabled());
    EXPECT_FALSE(frm->chkLock->isChecked());
    EXPECT_FALSE(frm->chkFastVerify->isChecked());
    EXPECT_TRUE(frm->chkFastVerify->isEnabled());
    EXPECT_EQ(frm->pnlVerbose->text(), "");
    EXPECT_EQ(frm->pbLoading->minimum(), 0);
    EXPECT_EQ(frm->pbLoading->maximum(), 100);
    EXPECT_EQ(frm->pbLoading->value(), 0);
    // The 1000 ms interval is what the two-second detection test below relies on.
    EXPECT_EQ(frm->Timer1->interval(), 1000);
    EXPECT_FALSE(frm->Busy());
    // Code 0 means no chip has been detected.
    EXPECT_EQ(frm->TargetChip(), 0);

    EXPECT_EQ(frm->OpenDialog1->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(frm->OpenDialog1->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(frm->OpenDialog1->nameFilters(), QStringList{"Intel Hex File (*.hex *.ihx)"});
    EXPECT_EQ(frm->OpenDialog1->defaultSuffix(), "Hex");
    EXPECT_EQ(frm->SaveDialog1->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(frm->SaveDialog1->nameFilters(), QStringList{"Intel Hex File (*.hex)"});
    EXPECT_EQ(frm->SaveDialog1->defaultSuffix(), "Hex");
    // The save dialog keeps Qt's overwrite confirmation on.
    EXPECT_FALSE(frm->SaveDialog1->testOption(QFileDialog::DontConfirmOverwrite));
}

// Uses the real timer rather than Tick(). With a 1000 ms interval the first tick comes after about
// a second, and 2500 ms allows for a second one. Code 3 is the 89C52, as in the rows below.
TEST_F(WindowTest, TimerPollsOnItsOwnAndFindsTheChipWithinTwoSeconds) {
    Insert(BoardConfig(Chip::AT89C52));
    // Counts completed polls, so the detection is known to come from the timer's own ticks.
    QSignalSpy polled(frm.get(), &TFrmMain::PollFinished);
    frm->Timer1->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frm->TargetChip() == 3; }, 2500));
    EXPECT_EQ(frm->LblTargetChip->text(), "89C52");
    EXPECT_TRUE(frm->btnSend->isEnabled());
    EXPECT_GE(polled.count(), 1);
}

TEST_F(WindowTest, NoProgrammerSaysSoAndLeavesTheDisplayEmpty) {
    Tick();
    // No board is inserted, so no chip is shown and the status text stays empty.
    EXPECT_EQ(frm->pnlVerbose->text(), "");  // COM1 opened, nobody answered
    EXPECT_EQ(frm->TargetChip(), 0);
    EXPECT_FALSE(frm->btnSend->isEnabled());
    EXPECT_FALSE(frm->Busy());
}

// One row per state change, applied in this order to the same window.
struct DisplayRow {
    const char* what;
    std::optional<Chip> chip;  // nothing: the programmer stops answering
    // Flash size given to BoardConfig; nonzero only for the 2051 row.
    uint32_t size;
    // Expected TargetChip(); 0 when nothing answers.
    int code;
    const char* label;
    // Expected y of the chip label: 15 when the Code Memory choice is shown beneath it (2051
    // only), 30 otherwise.
    int labelTop;
    bool memSizeShown;
    bool fastVerifyEnabled;
};

// The rows share one window, so their order matters. The "lost" row checks what the 2051 row left
// behind, and the last row checks that detection recovers afterwards.
TEST_F(WindowTest, DisplayFollowsTheDetectedChip) {
    const DisplayRow rows[] = {
        {"89C51", Chip::AT89C51, 0, 1, "89C51", 30, false, true},
        {"89LV51", Chip::AT89LV51, 0, 2, "89LV51", 30, false, true},
        {"89C52", Chip::AT89C52, 0, 3, "89C52", 30, false, true},
        {"89LV52", Chip::AT89LV52, 0, 4, "89LV52", 30, false, true},
        {"89C55", Chip::AT89C55, 0, 5, "89C55", 30, false, true},
        {"89LV55", Chip::AT89LV55, 0, 6, "89LV55", 30, false, true},
        {"2051", Chip::AT89C2051, 2048, 7, "89C2051/4051", 15, true, false},
        {"lost", std::nullopt, 0, 0, "", 30, false, false},
        {"89C51 again", Chip::AT89C51, 0, 1, "89C51", 30, false, true},
    };
    // Expected image size indexed by chip code, e.g. code 3 (89C52) gives sizes[3] = 8192. Code 7
    // is not in the table: the 2051 follows the Code Memory choice, which starts at 2KB.
    const int sizes[] = {0, 4096, 4096, 8192, 8192, 20480, 20480};
    for (const DisplayRow& row : rows) {
        SCOPED_TRACE(row.what);
        // A text left by earlier work: cleared when a chip is shown, kept when none is.
        frm->pnlVerbose->setText("earlier text");
        // nullopt removes the board, so the programmer stops answering on the next tick.
        Insert(row.chip ? std::optional(BoardConfig(*row.chip, {}, row.size)) : std::nullopt);
        Tick();
        // After a first detection the programmer is polled on its open port each second.
        EXPECT_EQ(frm->TargetChip(), row.code);
        EXPECT_EQ(frm->LblTargetChip->text(), row.label);
        EXPECT_EQ(frm->LblTargetChip->y(), row.labelTop);
        EXPECT_EQ(frm->rdoMemSize->isVisible(), row.memSizeShown);
        // Send and Read are enabled exactly when a chip is shown.
        EXPECT_EQ(frm->btnSend->isEnabled(), row.code != 0);
        EXPECT_EQ(frm->BtnRead->isEnabled(), row.code != 0);
        EXPECT_FALSE(frm->Busy());
        // With no chip, the old status text is kept and nothing else is checked.
        if (row.code == 0) {
            EXPECT_EQ(frm->pnlVerbose->text(), "earlier text");
            // the box keeps the state of the last chip (here disabled, after the 2051)
            EXPECT_EQ(frm->chkFastVerify->isEnabled(), row.fastVerifyEnabled);
            continue;
        }
        EXPECT_EQ(frm->pnlVerbose->text(), "");
        EXPECT_EQ(frm->chkFastVerify->isEnabled(), row.fastVerifyEnabled);
        // Both images (the pair from ImageSizes) must match the chip's size.
        const int expected = row.code == 7 ? 2048 : sizes[row.code];
        EXPECT_EQ(ImageSizes(), std::make_pair(expected, expected));
    }
}

TEST_F(WindowTest, CodeMemoryChoiceResizesBothImagesOfThe2051) {
    // The board has 4096 bytes, but the window starts on the 2KB choice, so both images begin at
    // 2048.
    Connect(BoardConfig(Chip::AT89C2051, {}, 4096));
    ASSERT_EQ(frm->TargetChip(), 7);
    EXPECT_EQ(ImageSizes(), std::make_pair(2048, 2048));

    ChooseMemSize(1);
    EXPECT_EQ(ImageSizes(), std::make_pair(4096, 4096));

    ChooseMemSize(0);
    EXPECT_EQ(ImageSizes(), std::make_pair(2048, 2048));

    // The choice made stays in force when the chip is found again.
    ChooseMemSize(1);
    // Losing and then re-detecting the chip must not reset the 4KB choice.
    Insert(std::nullopt);
    Tick();
    Insert(BoardConfig(Chip::AT89C2051, {}, 4096));
    Tick();
    ASSERT_EQ(frm->TargetChip(), 7);
    EXPECT_EQ(ImageSizes(), std::make_pair(4096, 4096));
}

// The 2051 disables Fast Verify without clearing its check mark, and a later chip enables it again
// still checked.
TEST_F(WindowTest, FastVerifyKeepsItsCheckMarkAcrossThe2051) {
    Connect(BoardConfig(Chip::AT89C52));
    QTest::mouseClick(frm->chkFastVerify, Qt::LeftButton);
    ASSERT_TRUE(frm->chkFastVerify->isChecked());

    Insert(BoardConfig(Chip::AT89C2051));
    Tick();
    ASSERT_EQ(frm->TargetChip(), 7);
    EXPECT_FALSE(frm->chkFastVerify->isEnabled());
    EXPECT_TRUE(frm->chkFastVerify->isChecked());

    Insert(BoardConfig(Chip::AT89C55));
    Tick();
    ASSERT_EQ(frm->TargetChip(), 5);
    EXPECT_TRUE(frm->chkFastVerify->isEnabled());
    EXPECT_TRUE(frm->chkFastVerify->isChecked());
}

TEST_F(WindowTest, EscapeDoesNotCloseAndEnterPressesSend) {
    // Escape must not close the window.
    QTest::keyClick(frm.get(), Qt::Key_Escape);
    EXPECT_TRUE(frm->isVisible());

    Connect(BoardConfig(Chip::AT89C52));
    // Return presses the default button, Send, which opens OpenDialog1. The fake dialogs cancel
    // it, so no workflow starts and the window never becomes busy.
    QTest::keyClick(frm.get(), Qt::Key_Return);  // the dialog is cancelled: nothing else runs
    ASSERT_EQ(dialogs->fileDialogs.size(), 1u);
    EXPECT_EQ(dialogs->fileDialogs[0], frm->OpenDialog1);
    EXPECT_FALSE(frm->Busy());
}

TEST_F(WindowTest, TheStatusTooltipSaysWhyNoProgrammerWasFound) {
    Tick();  // COM1 opens, but no board is in the socket
    // The tooltip names the port and the reason. It is cleared once a programmer answers.
    EXPECT_EQ(frm->pnlVerbose->toolTip(), "COM1: no programmer answered");
    Connect(BoardConfig(boardsim::Chip::AT89C51));
    EXPECT_EQ(frm->pnlVerbose->toolTip(), "");
}

TEST_F(WindowTest, FixedSizeWithoutMinimiseOrMaximise) {
    const Qt::WindowFlags flags = frm->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // Only the close button is kept; a size equal to the minimum confirms the frame is at its
    // fixed size.
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_EQ(frm->minimumSize(), frm->maximumSize());
    EXPECT_EQ(frm->size(), frm->minimumSize());
}

}  // namespace
}  // namespace dlwin
