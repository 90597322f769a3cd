// The real vexoprog program against the boardsim program on a pseudo-terminal, one board of each
// generation, unpaced and small: what a Makefile or a shell script sees (exit codes, standard
// output, standard error), and the flash the board ends up with.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "boardsim/process/BoardsimProcess.h"
#include "downloader/core/UHexFile.h"

namespace {

// code is -1 when the process did not exit normally.
struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the built vexoprog with these arguments and waits up to timeoutMs. Both output streams are
// read only after it has ended.
Result Vexoprog(const QStringList& args, int timeoutMs = 60000) {
    QProcess p;
    p.start(VEXOPROG_PATH, args);
    EXPECT_TRUE(p.waitForFinished(timeoutMs)) << "vexoprog did not end";
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

// The whole file as bytes; empty if it cannot be opened.
std::vector<uint8_t> ReadBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Integration : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // One folder per test and process: CTest runs the tests of this file side by side.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps side-by-side runs apart. The test name tells tests in the same
        // process apart.
        std::string name = std::string("vexoprog-") + test->name() + "-" +
                           std::to_string(QCoreApplication::applicationPid());
        for (char& c : name) {
            // Parameterised test names hold a '/', which would otherwise make a nested path.
            if (c == '/' || c == '"') c = '_';
        }
        dir_ = std::filesystem::temp_directory_path() / name;
        // A folder left behind by an earlier run is removed before use.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // The boardsim process is stopped before the folder goes, since it was started with its
        // --dump file inside it.
        board_.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Starts boardsim as this test's generation with an 89C51, baud 0, and its flash dumped to
    // dump.bin. extra is appended to these arguments. Returns the path of the board's port, or an
    // empty string with the reason in Failure().
    std::string Start(const QStringList& extra) {
        QStringList args{
            "--generation", GetParam(), "--chip", "89C51",
            "--baud",       "0",        "--dump", QString::fromStdString(File("dump.bin"))};
        args += extra;
        const std::string path = board_.Start(BOARDSIM_PATH, args);
        EXPECT_FALSE(path.empty()) << board_.Failure();
        return path;
    }
    std::string File(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
    boardsim::BoardsimProcess board_;
};

INSTANTIATE_TEST_SUITE_P(Vexoprog, Integration, ::testing::Values("new", "old"));

TEST_P(Integration, WriteVerifyReadAndTheExitCodesAScriptSees) {
    const QString port = QString::fromStdString(Start({}));
    const std::string blink = VEXO_SOURCE_DIR "/tests/fixtures/sdcc/blink.hex";
    // The image as a 4096-byte buffer is what the whole chip should hold after the write.
    downloader::THexFile image;
    image.SetSize(4096);
    image.LoadFromFile(blink);

    Result r = Vexoprog({"--port", port, "--quiet", "write", QString::fromStdString(blink)});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");  // a quiet success prints nothing
    EXPECT_EQ(r.err, "");
    const std::vector<uint8_t> dump = ReadBinary(File("dump.bin"));
    // The dump holds the full 4096-byte flash, which must match the image byte for byte.
    ASSERT_EQ(dump.size(), 4096u);
    EXPECT_EQ(dump, image.Data());

    // The first run found the generation by itself; the rest name it and skip the other probe.
    r = Vexoprog(
        {"--port", port, "--board", GetParam(), "--json", "verify", QString::fromStdString(blink)});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("\"board\":\"") + GetParam() + "\",\"part\":\"89C51\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"chip\":\"untouched\""), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(": verify\n"), std::string::npos) << r.err;  // one line per step
    EXPECT_NE(r.err.find(": done\n"), std::string::npos) << r.err;

    // The same program with one byte changed: the chip differs there.
    image.SetByte(5, static_cast<uint8_t>(image.GetByte(5) ^ 0x40));
    const std::string changed = File("changed.hex");
    image.SaveToFile(changed);
    r = Vexoprog(
        {"--port", port, "--board", GetParam(), "verify", QString::fromStdString(changed)});
    EXPECT_EQ(r.code, 1);
    char detail[96];
    // The expected message carries the file's new byte and the chip's byte as taken from the dump.
    std::snprintf(detail, sizeof detail,
                  "verify failed: 1 byte differs; first at 0x0005: file %02X, chip %02X; the chip "
                  "is untouched",
                  image.GetByte(5), dump[5]);
    EXPECT_NE(r.err.find(detail), std::string::npos) << r.err;

    const std::string back = File("back.hex");
    r = Vexoprog({"--port", port, "--board", GetParam(), "read", QString::fromStdString(back)});
    EXPECT_EQ(r.code, 0) << r.err;
    downloader::THexFile read;
    read.SetSize(4096);
    read.LoadFromFile(back);
    // The read-back file, loaded the same way as the image, must equal the chip's dump.
    EXPECT_EQ(read.Data(), dump);
    // Plain Intel HEX: objcopy and srec_cat take it without a word and give the chip's bytes.
    const std::string objcopied = File("objcopy.bin");
    const std::string srec = File("srec.bin");
    // Each tool must end within 30 s with exit code 0 and an empty standard error. Its binary
    // output is then compared with the dump.
    for (const auto& [program, arguments] : std::vector<std::pair<QString, QStringList>>{
             {"objcopy",
              {"-I", "ihex", "-O", "binary", QString::fromStdString(back),
               QString::fromStdString(objcopied)}},
             {"srec_cat",
              {QString::fromStdString(back), "-Intel", "-o", QString::fromStdString(srec),
               "-Binary"}}}) {
        QProcess tool;
        tool.start(program, arguments);
        ASSERT_TRUE(tool.waitForFinished(30000)) << program.toStdString();
        EXPECT_EQ(tool.exitCode(), 0) << program.toStdString();
        EXPECT_EQ(tool.readAllStandardError().toStdString(), "") << program.toStdString();
    }
    EXPECT_EQ(ReadBinary(objcopied), dump);
    EXPECT_EQ(ReadBinary(srec), dump);

    // --trace: the wire, byte by byte, from the port's opening on.
    r = Vexoprog({"--port", port, "--board", GetParam(), "--trace",
                  QString::fromStdString(File("trace.log")), "detect"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::ifstream traceFile(File("trace.log"));
    const std::string trace{std::istreambuf_iterator<char>(traceFile),
                            std::istreambuf_iterator<char>()};
    // The trace names the port opened, the 0x0D probe sent, and the '>' answer, written with its
    // character beside the hex value.
    EXPECT_NE(trace.find(" open " + port.toStdString()), std::string::npos) << trace;
    EXPECT_NE(trace.find("> 0x0D"), std::string::npos) << trace;
    EXPECT_NE(trace.find("< 0x3E '>'"), std::string::npos) << trace;

    // Exit codes a script can tell apart: 3 for a file that is not there, 4 for a port that is not
    // there, and 2 for a usage error, whose message points to --help.
    r = Vexoprog({"--port", port, "write", QString::fromStdString(File("missing.hex"))});
    EXPECT_EQ(r.code, 3) << r.err;
    r = Vexoprog({"--port", QString::fromStdString(File("no-such-port")), "detect"});
    EXPECT_EQ(r.code, 4) << r.err;
    r = Vexoprog({"--size", "1024", "detect"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--help"), std::string::npos);
}

// Ctrl+C half-way through a paced write: the write stops at once and the user is told to erase.
TEST_P(Integration, InterruptMidWriteExitsOneAndSaysTheChipMustBeErased) {
    board_.Stop();
    // Paced at 9600 baud, so a 4096-byte write lasts long enough to be interrupted part-way.
    QStringList args{"--generation", GetParam(), "--chip", "89C51", "--baud", "9600"};
    const std::string path = board_.Start(BOARDSIM_PATH, args);
    ASSERT_FALSE(path.empty()) << board_.Failure();
    downloader::THexFile image;
    image.SetSize(4096);
    for (uint16_t i = 0; i < 4096; ++i) image.SetByte(i, 0x5A);
    const std::string file = File("full.hex");
    image.SaveToFile(file);

    QProcess p;
    p.start(VEXOPROG_PATH,
            {"--port", QString::fromStdString(path), "write", QString::fromStdString(file)});
    ASSERT_TRUE(p.waitForStarted());
    p.setReadChannel(QProcess::StandardError);
    std::string err;
    // Standard error is read until the ": write" step line appears, so SIGINT lands inside the
    // write, not before it. The loop also ends if vexoprog exits first.
    while (err.find(": write\n") == std::string::npos && p.state() == QProcess::Running) {
        p.waitForReadyRead(30000);
        err += p.readAllStandardError().toStdString();
    }
    ASSERT_NE(err.find(": write\n"), std::string::npos) << err;
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    // SIGINT must end the run normally with exit code 1 within 2 s, not kill it.
    EXPECT_TRUE(p.waitForFinished(2000)) << "no exit within 2 s of SIGINT";
    err += p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1) << err;
    EXPECT_NE(err.find("must be erased"), std::string::npos) << err;

    // The board still waits inside its write: the next run says so and what to do, at once.
    Result next = Vexoprog({"--port", QString::fromStdString(path), "--json", "detect"});
    // The board is present but still mid-write: exit 4, the JSON says partly written, and no list
    // of candidate ports is printed.
    EXPECT_EQ(next.code, 4) << next.err;
    EXPECT_NE(next.err.find("is still inside an interrupted write"), std::string::npos) << next.err;
    EXPECT_NE(next.err.find("switch the board off and on"), std::string::npos) << next.err;
    EXPECT_NE(next.out.find("\"chip\":\"partly written\""), std::string::npos) << next.out;
    EXPECT_EQ(next.err.find("candidate ports"), std::string::npos) << next.err;
}

// Eight boards with room for twelve descriptors: one clear exit 4, no crash, the JSON still
// written; with room enough the same eight all answer.
TEST(Descriptors, TooFewForEightBoardsIsAClearExitFour) {
    // Each boardsim process gets its own pseudo-terminal, giving eight separate ports.
    std::vector<std::unique_ptr<boardsim::BoardsimProcess>> boards;
    QStringList ports;
    for (int i = 0; i < 8; ++i) {
        boards.push_back(std::make_unique<boardsim::BoardsimProcess>());
        const std::string path =
            boards.back()->Start(BOARDSIM_PATH, {"--generation", "new", "--baud", "0"});
        ASSERT_FALSE(path.empty()) << boards.back()->Failure();
        ports << "--port" << QString::fromStdString(path);
    }
    // The shell lowers its descriptor limit to 12, then exec replaces it with vexoprog. $0 is
    // VEXOPROG_PATH and "$@" is the ports and remaining arguments.
    const QString line = "ulimit -n 12 && exec \"$0\" \"$@\"";
    Result r = [&] {
        QProcess p;
        p.start("/bin/sh",
                QStringList{"-c", line, VEXOPROG_PATH} + ports + QStringList{"--json", "detect"});
        EXPECT_TRUE(p.waitForFinished(60000));
        return Result{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                      p.readAllStandardOutput().toStdString(),
                      p.readAllStandardError().toStdString()};
    }();
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("vexoprog: too few file descriptors: this run needs "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("the limit is 12 (raise it with ulimit -n"), std::string::npos) << r.err;
    size_t lines = 0;
    for (const char c : r.out) lines += c == '\n';
    // Even with the run refused, the JSON holds one line for each of the eight boards.
    EXPECT_EQ(lines, 8u) << r.out;

    // The same eight ports under the normal limit all answer.
    r = Vexoprog(ports + QStringList{"detect"});
    EXPECT_EQ(r.code, 0) << r.err;
    for (auto& board : boards) board->Stop();
}

}  // namespace

int main(int argc, char** argv) {
    // The QProcess and applicationPid calls in the tests run with this application object alive
    // for the whole test run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
