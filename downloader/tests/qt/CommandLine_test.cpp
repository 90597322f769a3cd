// The program's command line, run as a user runs it on a machine without a display: option
// errors, --help and --version answer before any window is needed.
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "boardsim/process/BoardsimProcess.h"
#include "downloader/app/EngineWorker.h"
#include "downloader/tests/EngineFixture.h"
#include "vexo/Version.h"

namespace {

// Result of one run: exitCode stays -1 when the run timed out and was killed, becomes -2 when the
// process did not exit normally, and otherwise holds the program's own exit code.
struct ProcessRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the built program with DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM removed from the
// inherited environment, so any path that needed a window would fail rather than pass. Waits up to
// 20 s.
ProcessRun Downloader(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VEXO_BINARY_DIR "/downloader/downloader"), arguments);
    ProcessRun run;
    // A hung program is killed and reaped before returning. The run then keeps exitCode -1 and
    // empty output, so every expectation on it fails instead of the suite hanging.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // exitCode() means nothing after a crash or a signal, so those runs are reported as -2.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

TEST(CommandLineTest, OptionErrorsGiveTheUsageAndExit2WithoutADisplay) {
    struct Row {
        QStringList arguments;
        const char* error;
    };
    // The last row's --trace has a value, but its folder does not exist: that error comes from
    // opening the file, not from parsing the options.
    const Row rows[] = {
        {{"--bogus"}, "Unknown option 'bogus'"},
        {{"--port"}, "Missing value after '--port'"},
        {{"--only-port"}, "Missing value after '--only-port'"},
        {{"--trace"}, "Missing value after '--trace'"},
        {{"extra"}, "unexpected argument 'extra'"},
        {{"--trace", "/nonexistent-folder/trace.txt"}, "cannot write the trace file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const ProcessRun run = Downloader(row.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(row.error))) << run.err.toStdString();
        // False only for the row where --trace has a value, the unwritable trace file; it still
        // exits with 2 but is not expected to print the usage. Every other row must.
        if (!row.arguments.contains("--trace") || row.arguments.size() == 1) {
            EXPECT_TRUE(run.err.contains("--only-port <DEVICE>")) << "no usage text";
        }
    }
}

TEST(CommandLineTest, VersionAndHelpWithoutADisplay) {
    const ProcessRun version = Downloader({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The version goes to stdout as exactly one line, "downloader " followed by VEXO_VERSION.
    EXPECT_EQ(version.out.toStdString(), "downloader " VEXO_VERSION "\n");
    const ProcessRun help = Downloader({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option :
         {"--port <DEVICE>", "--only-port <DEVICE>", "--trace <FILE>", "--version"})
        EXPECT_TRUE(help.out.contains(QLatin1String(option))) << option;
}

TEST(CommandLineTest, OnlyPortScansNothingButTheNamedDevices) {
    serial::StopSignal stop;
    downloader::TLinkOptions options;
    options.onlyPorts = {"/dev/pts/7", "/dev/ttyUSB3"};
    options.extraPorts = {"/dev/pts/9", "/dev/pts/7"};
    // SystemLink(options) gives a callable that takes the stop signal and returns the link whose
    // lister names the ports to scan. No program is started here.
    downloader::TLink link = downloader::SystemLink(options)(stop);
    // With onlyPorts set, the list is onlyPorts followed by the extraPorts not already in it:
    // /dev/pts/7 appears once, and /dev/pts/9 comes last.
    EXPECT_EQ(link.lister(),
              (std::vector<std::string>{"/dev/pts/7", "/dev/ttyUSB3", "/dev/pts/9"}));
    // Without it, the --port devices come after the system's ports.
    options.onlyPorts.clear();
    const std::vector<std::string> all = downloader::SystemLink(options)(stop).lister();
    // Guards the end() - 2 below. The system's own ports vary by machine, so only the tail is
    // compared.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
              (std::vector<std::string>{"/dev/pts/9", "/dev/pts/7"}));
}

// Yields an empty string while the file does not exist yet, so the polling wait below simply
// retries.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program against boardsim on a pty, waiting for a "p" answer that never comes: the trace
// shows the exchange, and SIGTERM ends the program at once, releasing the port.
TEST(CommandLineTest, TraceAndSigtermDuringThePWait) {
    dltest::TempDir dir("vexo-dlcli-");
    boardsim::BoardsimProcess board;
    // The "no-answer:p" fault makes the board stay silent after the 'p' command, which keeps the
    // program waiting there.
    const std::string pty = board.Start(QStringLiteral(BOARDSIM_PATH), {"--fault", "no-answer:p"});
    ASSERT_FALSE(pty.empty()) << board.Failure();
    const std::string trace = dir.File("trace.txt");

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Unlike the option tests, this run opens the window, so it needs the offscreen platform.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(
        QStringLiteral(VEXO_BINARY_DIR "/downloader/downloader"),
        {"--only-port", QString::fromStdString(pty), "--trace", QString::fromStdString(trace)});
    ASSERT_TRUE(program.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ReadAll(trace).find("> 0x70 'p'") != std::string::npos; }, 10000))
        << ReadAll(trace);

    QElapsedTimer timer;
    // Started just before the signal, so elapsed measures only the shutdown.
    timer.start();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(5000));
    const qint64 elapsed = timer.elapsed();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    // A normal exit with code 0 means the program caught SIGTERM and shut itself down. Dying from
    // the signal would show as a crash exit.
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_LT(elapsed, 500);

    // The trace must show the open of the pty, the 0x0D sent, the '>' received and the close,
    // proving the port was released.
    const std::string lines = ReadAll(trace);
    EXPECT_NE(lines.find("open " + pty), std::string::npos) << lines;
    EXPECT_NE(lines.find("> 0x0D"), std::string::npos) << lines;
    EXPECT_NE(lines.find("< 0x3E '>'"), std::string::npos) << lines;
    EXPECT_NE(lines.find("close"), std::string::npos) << lines;
}

}  // namespace
