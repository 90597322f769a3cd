// One case of tests/traces (run by tests/traces/run-case, which starts boardsim on the port):
// the window as the program makes it, on the system's port to VEXO_TRACE_PORT only, with its
// own timer; once a chip shows, the case's boxes ticked and Send or Read clicked with the file
// given in the dialog. The chip label is held against VEXO_TRACE_CHIP, the status line against
// VEXO_TRACE_STATUS. VEXO_TRACE_RECORD names the --trace file. Not listed among the suite's
// tests: without a board it has nothing to do.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "downloader/app/UMain.h"
#include "downloader/app/UserDialogs.h"
#include "tests/traces/WindowCase.h"

using namespace downloader;

namespace {

// The user's side of the dialogs: the case's file in the file dialog, every box written down.
class CaseDialogs : public IUserDialogs {
public:
    QString file;
    QStringList boxes;

    std::optional<QString> RunFileDialog(QFileDialog&) override { return file; }
    void ShowMessage(QWidget*, const QString& text) override { boxes << text; }
    void ShowError(QWidget*, const QString& text) override { boxes << text; }
    void ShowNotice(QWidget*, const QString& text) override { boxes << text; }
};

TEST(TraceCase, Replay) {
    const tracecase::WindowCase c = tracecase::WindowCase::FromEnvironment();
    if (c.port.empty()) GTEST_SKIP() << "tests/traces/run-case runs this with a board on a port";
    ASSERT_TRUE(c.Valid()) << "VEXO_TRACE_ACTION: " << c.action;

    TLinkOptions link;
    link.onlyPorts = {c.port};
    if (!c.record.empty()) {
        link.trace = std::make_shared<std::ofstream>(c.record, std::ios::trunc);
    }
    auto dialogs = std::make_shared<CaseDialogs>();
    dialogs->file = QString::fromStdString(c.file);
    TFrmMain frm(SystemLink(link), dialogs);
    frm.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frm.TargetChip() != 0; }, 20000))
        << "no chip shown; status: " << frm.pnlVerbose->text().toStdString();
    const std::string chip = frm.LblTargetChip->text().toStdString();
    std::printf("trace-case: chip: %s\n", chip.c_str());

    if (c.Has("lock")) QTest::mouseClick(frm.chkLock, Qt::LeftButton);
    if (c.Has("fast-verify")) QTest::mouseClick(frm.chkFastVerify, Qt::LeftButton);
    if (c.Has("4k")) {
        QRadioButton* item = frm.rdoMemSize->Item(1);
        QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(7, item->height() / 2));
    }
    QSignalSpy finished(&frm, &TFrmMain::WorkflowFinished);
    QTest::mouseClick(c.Send() ? frm.btnSend : frm.BtnRead, Qt::LeftButton);
    ASSERT_TRUE(finished.count() > 0 || finished.wait(240000)) << "the workflow did not end";

    const std::string status = frm.pnlVerbose->text().toStdString();
    std::printf("trace-case: status: %s\n", status.c_str());
    for (const QString& text : dialogs->boxes) {
        std::printf("trace-case: box: %s\n", qPrintable(text));
    }
    if (c.Recording()) return;
    EXPECT_EQ(chip, c.chip);
    EXPECT_EQ(status, c.status);
}

}  // namespace
