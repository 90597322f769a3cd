// Send and Read through the window against the simulated board: what the status line, the
// boxes, the cursor and Busy show at the end of each path, and that detection goes on.
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <fstream>

#include "downloader/core/UHexFile.h"
#include "downloader/tests/qt/WindowFixture.h"

using namespace downloader;

namespace dlwin {
namespace {

using boardsim::Chip;
using boardsim::Fault;
using boardsim::FaultKind;

size_t HexDataBytes(const QString& path) { return dltest::HexDataBytes(path.toStdString()); }

std::vector<uint8_t> LoadHex(const QString& path, uint16_t size) {
    THexFile image;
    image.SetSize(size);
    image.LoadFromFile(path.toStdString());
    return image.Data();
}

class WorkflowTest : public WindowTest {
protected:
    TempDir dir;

    // Detection done, then everything after it is what the test looks at.
    void Detect(const boardsim::Config& config) {
        Connect(config);
        ASSERT_NE(frm->TargetChip(), 0);
        ASSERT_TRUE(frm->btnSend->isEnabled());
    }
    size_t BytesReceivedByBoard() {
        return OnWorker([&] { return CurrentBoard().Received().size(); });
    }
    std::vector<uint8_t> Flash() {
        return OnWorker([&] { return CurrentBoard().Flash(); });
    }
    // After any ending, the window is ready and the next tick polls the programmer again.
    void ExpectIdleAndPolling(int code) {
        EXPECT_FALSE(frm->Busy());
        EXPECT_FALSE(frm->WorkflowRunning());
        EXPECT_FALSE(WaitCursorShown());
        const size_t before = BytesReceivedByBoard();
        Tick();
        EXPECT_GT(BytesReceivedByBoard(), before) << "the tick did not poll the board";
        EXPECT_EQ(frm->TargetChip(), code);
    }
};

struct SendRow {
    const char* what;
    std::vector<Fault> faults;
    bool fastVerify;
    bool lock;
    const char* finalStatus;
};

TEST_F(WorkflowTest, SendEndsWithTheTextOfItsOutcome) {
    const SendRow rows[] = {
        {"plain", {}, false, false, "Complete!"},
        {"fast verify and lock", {}, true, true, "Complete!"},
        {"erase never blank",
         {Fault{.kind = FaultKind::EraseNotBlank, .n = 10}},
         false,
         false,
         "Erase Failed!"},
        {"counter refused",
         {Fault{.kind = FaultKind::NoAnswer, .command = 's'}},
         false,
         false,
         "Set Counter Failed!"},
        {"wrong handshake",
         {Fault{.kind = FaultKind::WrongHandshake, .k = 5}},
         false,
         false,
         "Write Failed!"},
        {"wrong checksum",
         {Fault{.kind = FaultKind::WrongChecksum}},
         true,
         false,
         "Fast Verify Failed!"},
        {"bad read-back",
         {Fault{.kind = FaultKind::BadHexDigit, .k = 3}},
         false,
         false,
         "Verify Failed!"},
        {"lock does not take", {Fault{.kind = FaultKind::LockFails}}, false, true, "Lock Failed!"},
    };
    const std::vector<uint8_t> image = Pattern(300);
    const QString file = dir.Write("image.hex", HexText(image));
    for (const SendRow& row : rows) {
        SCOPED_TRACE(row.what);
        Insert(BoardConfig(Chip::AT89C52, row.faults));
        Tick();
        ASSERT_EQ(frm->TargetChip(), 3);
        frm->chkFastVerify->setChecked(row.fastVerify);
        frm->chkLock->setChecked(row.lock);
        QSignalSpy statuses(frm.get(), &TFrmMain::StatusShown);

        dialogs->answers.push_back(file);
        ClickAndWait(frm->btnSend);

        EXPECT_EQ(frm->pnlVerbose->text(), row.finalStatus);
        EXPECT_TRUE(dialogs->errors.empty());
        ASSERT_GE(statuses.count(), 1);
        EXPECT_EQ(statuses.first().at(0).toString(), "Erasing...");
        if (std::string(row.finalStatus) == "Complete!") {
            EXPECT_EQ(frm->pbLoading->value(), 0);
            std::vector<uint8_t> flash = Flash();
            if (row.lock) {
                EXPECT_TRUE(OnWorker([&] { return CurrentBoard().Locked(); }));
            } else {
                flash.resize(image.size());
                EXPECT_EQ(flash, image);
            }
            QStringList shown;
            for (const QList<QVariant>& args : statuses) shown << args.at(0).toString();
            EXPECT_TRUE(shown.contains("Writing... [300 Bytes]"));
            EXPECT_TRUE(shown.contains(row.fastVerify ? "Fast Verify..." : "Verify..."));
            EXPECT_EQ(shown.contains("Verify Locked code"), row.lock);
        }
        ExpectIdleAndPolling(3);
    }
}

TEST_F(WorkflowTest, OneByteFileWritesOneByte) {
    Detect(BoardConfig(Chip::AT89C51));
    std::vector<uint8_t> image(4096, 0xFF);
    image[0] = 0x5A;
    dialogs->answers.push_back(dir.Write("one.hex", HexText(image)));
    QSignalSpy statuses(frm.get(), &TFrmMain::StatusShown);
    ClickAndWait(frm->btnSend);
    EXPECT_EQ(frm->pnlVerbose->text(), "Complete!");
    QStringList shown;
    for (const QList<QVariant>& args : statuses) shown << args.at(0).toString();
    EXPECT_TRUE(shown.contains("Writing... [1 Bytes]"));
    EXPECT_EQ(Flash()[0], 0x5A);
    ExpectIdleAndPolling(1);
}

TEST_F(WorkflowTest, The2051IsVerifiedByReadBackEvenWithFastVerifyChecked) {
    Detect(BoardConfig(Chip::AT89C2051));
    frm->chkFastVerify->setChecked(true);  // disabled for this chip, but checked
    const std::vector<uint8_t> image = Pattern(2048);
    dialogs->answers.push_back(dir.Write("small.hex", HexText(image)));
    QSignalSpy statuses(frm.get(), &TFrmMain::StatusShown);
    ClickAndWait(frm->btnSend);
    EXPECT_EQ(frm->pnlVerbose->text(), "Complete!");
    QStringList shown;
    for (const QList<QVariant>& args : statuses) shown << args.at(0).toString();
    EXPECT_TRUE(shown.contains("Verify..."));
    EXPECT_FALSE(shown.contains("Fast Verify..."));
    EXPECT_EQ(Flash(), image);
}

struct ReadRow {
    const char* what;
    std::vector<Fault> faults;
    const char* finalStatus;
    bool saved;
};

TEST_F(WorkflowTest, ReadEndsWithTheTextOfItsOutcome) {
    const ReadRow rows[] = {
        {"plain", {}, "Complete!", true},
        {"counter refused",
         {Fault{.kind = FaultKind::NoAnswer, .command = 's'}},
         "Set Counter Failed",
         false},
        {"bad hex digit", {Fault{.kind = FaultKind::BadHexDigit, .k = 10}}, "Read Failed!", false},
    };
    for (const ReadRow& row : rows) {
        SCOPED_TRACE(row.what);
        Insert(BoardConfig(Chip::AT89C52, row.faults));
        OnWorker([&] { return CurrentBoard().Flash() = Pattern(8192), 0; });
        Tick();
        ASSERT_EQ(frm->TargetChip(), 3);
        const QString file = dir.File(std::string(row.what) + ".hex");

        dialogs->answers.push_back(file);
        ClickAndWait(frm->BtnRead);

        EXPECT_EQ(frm->pnlVerbose->text(), row.finalStatus);
        EXPECT_TRUE(dialogs->errors.empty());
        EXPECT_EQ(std::filesystem::exists(file.toStdString()), row.saved);
        if (row.saved) {
            EXPECT_EQ(LoadHex(file, 8192), Pattern(8192));
            EXPECT_EQ(frm->pbLoading->value(), 0);
        }
        ExpectIdleAndPolling(3);
    }
}

TEST_F(WorkflowTest, ReadOfThe2051SavesExactlyTheChosenSize) {
    for (int choice : {1, 0}) {
        const uint32_t size = choice == 1 ? 4096 : 2048;
        SCOPED_TRACE(size);
        Insert(BoardConfig(Chip::AT89C2051, {}, 4096));
        OnWorker([&] { return CurrentBoard().Flash() = Pattern(4096), 0; });
        Tick();
        ASSERT_EQ(frm->TargetChip(), 7);
        ChooseMemSize(choice);
        const QString file = dir.File("chip" + std::to_string(size) + ".hex");
        dialogs->answers.push_back(file);
        ClickAndWait(frm->BtnRead);
        EXPECT_EQ(frm->pnlVerbose->text(), "Complete!");
        EXPECT_EQ(HexDataBytes(file), size);
        std::vector<uint8_t> expected = Pattern(4096);
        expected.resize(size);
        EXPECT_EQ(LoadHex(file, static_cast<uint16_t>(size)), expected);
        Insert(std::nullopt);  // so that the next round finds its board anew
        Tick();
    }
}

TEST_F(WorkflowTest, ReadBackWithoutEchoHoldsTheReadUntilTheBoxIsClosed) {
    Detect(BoardConfig(Chip::AT89C52, {Fault{.kind = FaultKind::NoAnswer, .command = 'r'}}));
    dialogs->answers.push_back(dir.File("out.hex"));
    ClickAndWait(frm->BtnRead);
    ASSERT_EQ(dialogs->messages, QStringList{""});  // nothing arrived: an empty text
    // The box came while the step ran: its text on screen, the hourglass up, Busy set.
    EXPECT_EQ(dialogs->atMessage[0].status, "Reading...");
    EXPECT_TRUE(dialogs->atMessage[0].waitCursor);
    EXPECT_TRUE(dialogs->atMessage[0].busy);
    EXPECT_EQ(frm->pnlVerbose->text(), "Read Failed!");
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.hex").toStdString()));
    ExpectIdleAndPolling(3);
}

TEST_F(WorkflowTest, CancelledDialogsChangeNothing) {
    Detect(BoardConfig(Chip::AT89C52));
    frm->pnlVerbose->setText("earlier text");
    const size_t before = BytesReceivedByBoard();
    for (QPushButton* button : {frm->btnSend, frm->BtnRead}) {
        dialogs->answers.push_back(std::nullopt);
        ClickAndWait(button);
    }
    EXPECT_EQ(dialogs->fileDialogs,
              (std::vector<QFileDialog*>{frm->OpenDialog1, frm->SaveDialog1}));
    EXPECT_EQ(BytesReceivedByBoard(), before);
    EXPECT_EQ(frm->pnlVerbose->text(), "earlier text");
    EXPECT_EQ(frm->LblTargetChip->text(), "89C52");
    EXPECT_TRUE(dialogs->errors.empty());
    ExpectIdleAndPolling(3);
}

TEST_F(WorkflowTest, HexErrorIsShownAfterTheCleanUpWithTheWindowUnchanged) {
    Detect(BoardConfig(Chip::AT89C52));
    frm->pnlVerbose->setText("earlier text");
    const QString file = dir.Write("bad.hex", ":0300000002001FE0\n:00000001FF\n");
    std::string expected;
    try {
        THexFile probe;
        probe.SetSize(8192);
        probe.LoadFromFile(file.toStdString());
    } catch (const std::exception& error) {
        expected = error.what();
    }
    ASSERT_FALSE(expected.empty()) << "the file was meant to hold a checksum error";
    const size_t before = BytesReceivedByBoard();

    dialogs->answers.push_back(file);
    ClickAndWait(frm->btnSend);

    ASSERT_EQ(dialogs->errors, QStringList{QString::fromStdString(expected)});
    EXPECT_FALSE(dialogs->atError[0].busy);
    EXPECT_FALSE(dialogs->atError[0].waitCursor);
    EXPECT_EQ(frm->pnlVerbose->text(), "earlier text");
    EXPECT_EQ(frm->LblTargetChip->text(), "89C52");
    EXPECT_EQ(BytesReceivedByBoard(), before) << "nothing may reach the chip";
    ExpectIdleAndPolling(3);
}

TEST_F(WorkflowTest, SaveIntoAMissingFolderShowsTheFileErrorAndKeepsReading) {
    Detect(BoardConfig(Chip::AT89C52));
    dialogs->answers.push_back(dir.File("missing/out.hex"));
    ClickAndWait(frm->BtnRead);
    ASSERT_EQ(dialogs->errors.size(), 1u);
    EXPECT_FALSE(dialogs->errors[0].isEmpty());
    EXPECT_FALSE(dialogs->atError[0].busy);
    EXPECT_FALSE(dialogs->atError[0].waitCursor);
    EXPECT_EQ(frm->pnlVerbose->text(), "Reading...");
    ExpectIdleAndPolling(3);
}

TEST_F(WorkflowTest, BlankFileIsRefusedBeforeAnythingReachesTheChip) {
    Detect(BoardConfig(Chip::AT89C52));
    const size_t before = BytesReceivedByBoard();
    dialogs->answers.push_back(dir.Write("blank.hex", ":00000001FF\n"));
    ClickAndWait(frm->btnSend);
    EXPECT_EQ(frm->pnlVerbose->text(), texts::NothingToWrite);
    EXPECT_EQ(BytesReceivedByBoard(), before);
    ExpectIdleAndPolling(3);
}

TEST_F(WorkflowTest, PortErrorDuringAWriteEndsInAnErrorBoxAndTheProgrammerCountsAsLost) {
    Detect(BoardConfig(Chip::AT89C52));
    port.load()->ArmAfterWriteByte(40);
    dialogs->answers.push_back(dir.Write("image.hex", HexText(Pattern(500))));
    QSignalSpy finished(frm.get(), &TFrmMain::WorkflowFinished);
    QTest::mouseClick(frm->btnSend, Qt::LeftButton);
    ASSERT_TRUE(port.load()->WaitUntilHeld(std::chrono::seconds(5)));
    port.load()->WhileHeld([](serial::MemoryPort& inner) { inner.Unplug(); });
    port.load()->Release();
    ASSERT_TRUE(finished.wait(5000));

    ASSERT_EQ(dialogs->errors.size(), 1u);
    EXPECT_FALSE(dialogs->atError[0].busy);
    EXPECT_FALSE(dialogs->atError[0].waitCursor);
    EXPECT_EQ(frm->pnlVerbose->text(), "Writing... [500 Bytes]");

    Tick();  // the next poll finds the port dead: no chip, nothing to click
    EXPECT_EQ(frm->TargetChip(), 0);
    EXPECT_FALSE(frm->btnSend->isEnabled());
    EXPECT_FALSE(frm->BtnRead->isEnabled());
    EXPECT_FALSE(frm->Busy());
}

}  // namespace
}  // namespace dlwin

namespace dlwin {
namespace {

TEST_F(WorkflowTest, ProgrammerLostByAPollThatRanDuringTheDialogStartsNothing) {
    Detect(BoardConfig(Chip::AT89C52));
    Insert(std::nullopt);
    const size_t sentBefore = OnWorker([&] { return port.load()->Inner().Written().size(); });
    // The tick's poll is on its way when the user clicks; it ends while the dialog is open.
    QSignalSpy polled(frm.get(), &TFrmMain::PollFinished);
    frm->Timer1Timer();
    dialogs->answers.push_back(dir.Write("image.hex", HexText(Pattern(100))));
    ClickAndWait(frm->btnSend);
    ASSERT_TRUE(polled.count() > 0 || polled.wait(5000));

    EXPECT_EQ(frm->TargetChip(), 0);
    EXPECT_FALSE(frm->btnSend->isEnabled());
    const std::string sent = OnWorker([&] {
        const std::vector<uint8_t>& written = port.load()->Inner().Written();
        return std::string(written.begin() + static_cast<std::ptrdiff_t>(sentBefore),
                           written.end());
    });
    EXPECT_EQ(sent, "\r") << "only the poll's probe may go out, no erase";
    EXPECT_TRUE(dialogs->errors.empty());
    EXPECT_FALSE(frm->Busy());
}

}  // namespace
}  // namespace dlwin
