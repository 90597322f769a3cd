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
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "uploader/app/FrmMain.h"
#include "uploader/tests/qt/FakeDialogs.h"

using namespace uploader;

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool HasOption(const std::string& options, const std::string& option) {
    return (" " + options + " ").find(" " + option + " ") != std::string::npos;
}

TEST(TraceCase, Replay) {
    const std::string port = Env("VEXO_TRACE_PORT");
    if (port.empty()) GTEST_SKIP() << "tests/traces/run-case runs this with a board on a port";
    const std::string action = Env("VEXO_TRACE_ACTION");
    ASSERT_TRUE(action == "send" || action == "read") << "VEXO_TRACE_ACTION: " << action;
    const std::string options = Env("VEXO_TRACE_OPTIONS");

    std::unique_ptr<std::ofstream> trace;
    if (!Env("VEXO_TRACE_RECORD").empty()) {
        trace = std::make_unique<std::ofstream>(Env("VEXO_TRACE_RECORD"), std::ios::trunc);
    }
    FakeDialogs dialogs;
    FrmMainSettings settings;
    settings.link = SystemLink({port, std::nullopt, std::nullopt, std::nullopt}, trace.get());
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

    if (HasOption(options, "lock")) form.ChkLock->click();
    if (HasOption(options, "fast-verify")) form.ChkFastVerify->click();
    if (HasOption(options, "4k")) form.rdgMemory->Item(1)->click();
    const QString file = QString::fromStdString(Env("VEXO_TRACE_FILE"));
    (action == "send" ? dialogs.openAnswer : dialogs.saveAnswer) = file;
    (action == "send" ? form.BtnOpen : form.BtnRead)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.WorkflowRunning(); }, 240000))
        << "the workflow did not end";

    const QStringList log =
        form.Information->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const std::string status = log.isEmpty() ? std::string() : log.last().toStdString();
    std::printf("trace-case: status: %s\n", status.c_str());
    for (const QString& text : dialogs.errorBoxes + dialogs.applicationErrors + dialogs.messages) {
        std::printf("trace-case: box: %s\n", qPrintable(text));
    }
    if (Env("VEXO_TRACE_STATUS").empty()) return;  // recording: the case takes what it shows
    EXPECT_EQ(chip, Env("VEXO_TRACE_CHIP"));
    EXPECT_EQ(status, Env("VEXO_TRACE_STATUS"));
}

}  // namespace
