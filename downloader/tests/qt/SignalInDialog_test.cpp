// A termination signal while one of Qt's own dialogs or boxes is open, nested or not: the
// program's run (RunWindow, as main runs it) ends within half a second with its exit code.
// The signal is a real SIGTERM to this process, the dialogs are the real ones on the offscreen
// platform, driven by a timer as a user would answer them.
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <unistd.h>
#include <csignal>
#include <fstream>
#include <sstream>

#include "downloader/app/Program.h"
#include "downloader/tests/qt/WindowFixture.h"

using namespace downloader;

namespace dlwin {
namespace {

// Where the program is when the signal comes.
enum class Stage {
    FileDialog,    // the file dialog of Send or Read is open
    Overwrite,     // the save dialog's "already exists" question is open over it
    ReadBackBox,   // Read's box about the missing echo is open; the worker waits for it
    PollErrorBox,  // no workflow: the box of a poll that lost the port is open
};

struct SignalCase {
    const char* name;
    Stage stage;
    bool send;  // Send's button, else Read's
    int exitCode;
    const char* report;  // the start of what stderr says; empty: nothing
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class SignalInDialogTest : public WindowTest, public ::testing::WithParamInterface<SignalCase> {
protected:
    SignalInDialogTest() { realDialogs = true; }

    std::string ReadText(const QString& path) {
        std::ifstream in(path.toStdString(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempDir dir;
};

TEST_P(SignalInDialogTest, EndsTheProgramWithinHalfASecond) {
    const SignalCase& c = GetParam();
    std::vector<boardsim::Fault> faults;
    if (c.stage == Stage::ReadBackBox)
        faults.push_back({.kind = boardsim::FaultKind::NoAnswer, .command = 'r'});
    Connect(BoardConfig(boardsim::Chip::AT89C51, faults));
    ASSERT_TRUE(frm->BtnRead->isEnabled());
    const QString existing = dir.Write("old.hex", "kept\r\n");
    const QString fresh = dir.File("new.hex");

    // The user's side, polled while the dialogs' own event loops run. An answer that opens a
    // dialog of its own is given from a timer of its own, so that this one goes on.
    QElapsedTimer sinceSignal;
    bool accepting = false;
    QTimer user;
    user.setInterval(10);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (sinceSignal.isValid()) return;
        QWidget* modal = QApplication::activeModalWidget();
        auto* fileDialog = qobject_cast<QFileDialog*>(modal);
        const bool box = qobject_cast<QMessageBox*>(modal) != nullptr;
        const bool answerFile = c.stage == Stage::Overwrite || c.stage == Stage::ReadBackBox;
        if (fileDialog && answerFile) {
            if (accepting) return;
            accepting = true;
            // Typed into the name field as a user does (selectFile leaves a field that has
            // the focus alone). Accepting may open a box with its own event loop: from a
            // timer of its own.
            QTimer::singleShot(0, fileDialog, [&, fileDialog] {
                auto* name = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(name, nullptr);
                name->setText(c.stage == Stage::Overwrite ? existing : fresh);
                static_cast<QDialog*>(fileDialog)->accept();  // public there
                accepting = false;
            });
            return;
        }
        if ((fileDialog && !answerFile) || box) {
            sinceSignal.start();
            ::kill(::getpid(), SIGTERM);
        }
    });
    user.start();
    if (c.stage == Stage::PollErrorBox) {
        OnWorker([&] {
            port.load()->Inner().Unplug();
            return 0;
        });
        QTimer::singleShot(0, frm.get(), [&] { frm->Timer1Timer(); });
    } else {
        QPushButton* button = c.send ? frm->btnSend : frm->BtnRead;
        QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
    }
    // A program that does not end would hang the suite: it is ended after 3 s, with -1.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    watchdog.start(3000);

    testing::internal::CaptureStderr();
    const int exitCode = RunWindow(*frm);
    const qint64 elapsed = sinceSignal.isValid() ? sinceSignal.elapsed() : -1;
    const std::string said = testing::internal::GetCapturedStderr();
    watchdog.stop();
    user.stop();

    ASSERT_TRUE(sinceSignal.isValid()) << "the dialog never opened";
    EXPECT_EQ(exitCode, c.exitCode) << said;
    EXPECT_LT(elapsed, 500);
    // Our lines only: the platform plugin may add warnings of its own.
    std::vector<std::string> ours;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("downloader:", 0) == 0) ours.push_back(line);
    }
    if (*c.report == '\0') {
        EXPECT_TRUE(ours.empty()) << said;
    } else {
        ASSERT_EQ(ours.size(), 1u) << said;
        EXPECT_EQ(ours[0].rfind(c.report, 0), 0u) << said;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(window != frm.get() && qobject_cast<QDialog*>(window) && window->isVisible())
            << window->metaObject()->className() << " still open";
    }
    EXPECT_EQ(ReadText(existing), "kept\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, SignalInDialogTest,
    ::testing::Values(SignalCase{"SendOpenDialog", Stage::FileDialog, true, 128 + SIGTERM,
                                 "downloader: SIGTERM: Send"},
                      SignalCase{"ReadSaveDialog", Stage::FileDialog, false, 128 + SIGTERM,
                                 "downloader: SIGTERM: Read"},
                      SignalCase{"ReadOverwriteQuestion", Stage::Overwrite, false, 128 + SIGTERM,
                                 "downloader: SIGTERM: Read"},
                      SignalCase{"ReadBackBox", Stage::ReadBackBox, false, 128 + SIGTERM,
                                 "downloader: SIGTERM: Read interrupted"},
                      SignalCase{"PollErrorBoxWhileIdle", Stage::PollErrorBox, false, 0, ""}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace dlwin
