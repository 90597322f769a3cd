// The uploader program's options, run as a user would without any display: a mistake gives
// the usage text and exit code 2 before the GUI is needed; --version and --help exit 0.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include "vexo/Version.h"

namespace {

struct OptionCase {
    const char* name;
    QStringList arguments;
    int exitCode;
    const char* stdoutHas;  // "" for nothing to look for
    const char* stderrHas;
};

class UploaderCommandLine : public testing::TestWithParam<OptionCase> {};

TEST_P(UploaderCommandLine, AnswersWithoutADisplay) {
    const OptionCase& c = GetParam();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(UPLOADER_PATH), c.arguments);
    ASSERT_TRUE(program.waitForFinished(10000)) << "still running: it wanted a display";
    const std::string out = program.readAllStandardOutput().toStdString();
    const std::string err = program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), c.exitCode) << err;
    EXPECT_NE(out.find(c.stdoutHas), std::string::npos) << out;
    EXPECT_NE(err.find(c.stderrHas), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, UploaderCommandLine,
    testing::Values(
        OptionCase{"Unknown", {"--bogus"}, 2, "", "Unknown option 'bogus'"},
        OptionCase{"UnknownHasUsage", {"--bogus"}, 2, "", "--com1 <DEVICE>"},
        OptionCase{"MissingValue", {"--com1"}, 2, "", "Missing value after '--com1'"},
        OptionCase{"TraceMissingValue", {"--trace"}, 2, "", "Missing value after '--trace'"},
        OptionCase{"StrayArgument", {"file.hex"}, 2, "", "unexpected argument 'file.hex'"},
        OptionCase{"UnwritableTrace",
                   {"--trace", "/nonexistent/folder/t.txt"},
                   2,
                   "",
                   "cannot write the trace file"},
        OptionCase{"Version", {"--version"}, 0, VEXO_VERSION, ""},
        OptionCase{"Help", {"--help"}, 0, "--trace <FILE>", ""}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
