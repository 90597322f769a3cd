// One case of tests/traces (run by tests/traces/run-case, which starts boardsim on the port):
// the window as the program makes it, with VEXO_TRACE_PORT behind Com 1 (as --com1 puts it) and
// its own probe timer; Com 1 pressed until the chip is found, the case's boxes ticked, Send or
// Read clicked with the file given in the dialog. The link panel's chip is held against
// VEXO_TRACE_CHIP, the log's last line against VEXO_TRACE_STATUS. VEXO_TRACE_RECORD names the
// --trace file. Not listed among the suite's tests: without a board it has nothing to do.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "tests/traces/WindowCase.h"
#include "uploader/app/FrmMain.h"
#include "uploader/tests/qt/FakeDialogs.h"

using namespace uploader;

namespace {

TEST(TraceCase, Replay) {
    const tracecase::WindowCase c = tracecase::WindowCase::FromEnvironment();
    if (c.port.empty()) GTEST_SKIP() << "tests/traces/run-case runs this with a board on a port";
    ASSERT_TRUE(c.Valid()) << "VEXO_TRACE_ACTION: " << c.action;

    std::unique_ptr<std::ofstream> trace;
    if (!c.record.empty()) {
        trace = std::make_unique<std::ofstream>(c.record, std::ios::trunc);
    }
    FakeDialogs dialogs;
    FrmMainSettings settings;
    settings.link = SystemLink({c.port, std::nullopt, std::nullopt, std::nullopt}, trace.get());
    settings.dialogs = &dialogs;
    TFrmMain form(std::move(settings));
    form.show();
    form.BtnCom1->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return form.StatusBar1->PanelText(1).endsWith(QLatin1String("Found")) &&
                   form.BtnOpen->isEnabled();
        },
        20000))
        << "no chip found; panel: " << form.StatusBar1->PanelText(1).toStdString();
    const std::string chip = form.StatusBar1->PanelText(1).toStdString();
    std::printf("trace-case: chip: %s\n", chip.c_str());

    if (c.Has("lock")) form.ChkLock->click();
    if (c.Has("fast-verify")) form.ChkFastVerify->click();
    if (c.Has("4k")) form.rdgMemory->Item(1)->click();
    const QString file = QString::fromStdString(c.file);
    (c.Send() ? dialogs.openAnswer : dialogs.saveAnswer) = file;
    (c.Send() ? form.BtnOpen : form.BtnRead)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.WorkflowRunning(); }, 240000))
        << "the workflow did not end";

    const QStringList log =
        form.Information->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const std::string status = log.isEmpty() ? std::string() : log.last().toStdString();
    std::printf("trace-case: status: %s\n", status.c_str());
    for (const QString& text : dialogs.errorBoxes + dialogs.applicationErrors + dialogs.messages) {
        std::printf("trace-case: box: %s\n", qPrintable(text));
    }
    if (c.Recording()) return;
    EXPECT_EQ(chip, c.chip);
    EXPECT_EQ(status, c.status);
}

}  // namespace
