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
#include <string>
#include <vector>

#include "boardsim/process/BoardsimProcess.h"
#include "downloader/core/UHexFile.h"

namespace {

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

Result Vexoprog(const QStringList& args, int timeoutMs = 60000) {
    QProcess p;
    p.start(VEXOPROG_PATH, args);
    EXPECT_TRUE(p.waitForFinished(timeoutMs)) << "vexoprog did not end";
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

std::vector<uint8_t> ReadBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Integration : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // One folder per test and process: CTest runs the tests of this file side by side.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("vexoprog-") + test->name() + "-" +
                           std::to_string(QCoreApplication::applicationPid());
        for (char& c : name) {
            if (c == '/' || c == '"') c = '_';
        }
        dir_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        board_.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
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
    downloader::THexFile image;
    image.SetSize(4096);
    image.LoadFromFile(blink);

    Result r = Vexoprog({"--port", port, "--quiet", "write", QString::fromStdString(blink)});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");  // a quiet success prints nothing
    EXPECT_EQ(r.err, "");
    const std::vector<uint8_t> dump = ReadBinary(File("dump.bin"));
    ASSERT_EQ(dump.size(), 4096u);
    EXPECT_EQ(dump, image.Data());

    // The first run found the generation by itself; the rest name it and skip the other probe.
    r = Vexoprog(
        {"--port", port, "--board", GetParam(), "--json", "verify", QString::fromStdString(blink)});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("\"board\":\"") + GetParam() + "\",\"chip\":\"89C51\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("Complete!"), std::string::npos) << r.err;  // one line per step

    // The same program with one byte changed: the chip differs there.
    image.SetByte(5, static_cast<uint8_t>(image.GetByte(5) ^ 0x40));
    const std::string changed = File("changed.hex");
    image.SaveToFile(changed);
    r = Vexoprog(
        {"--port", port, "--board", GetParam(), "verify", QString::fromStdString(changed)});
    EXPECT_EQ(r.code, 1);
    char detail[96];
    std::snprintf(detail, sizeof detail,
                  "verify: 1 byte differs; first at 0x0005: file %02X, chip %02X", image.GetByte(5),
                  dump[5]);
    EXPECT_NE(r.err.find(detail), std::string::npos) << r.err;

    const std::string back = File("back.hex");
    r = Vexoprog({"--port", port, "--board", GetParam(), "read", QString::fromStdString(back)});
    EXPECT_EQ(r.code, 0) << r.err;
    downloader::THexFile read;
    read.SetSize(4096);
    read.LoadFromFile(back);
    EXPECT_EQ(read.Data(), dump);

    // --trace: the wire, byte by byte, from the port's opening on.
    r = Vexoprog({"--port", port, "--board", GetParam(), "--trace",
                  QString::fromStdString(File("trace.log")), "detect"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::ifstream traceFile(File("trace.log"));
    const std::string trace{std::istreambuf_iterator<char>(traceFile),
                            std::istreambuf_iterator<char>()};
    EXPECT_NE(trace.find(" open " + port.toStdString()), std::string::npos) << trace;
    EXPECT_NE(trace.find("> 0x0D"), std::string::npos) << trace;
    EXPECT_NE(trace.find("< 0x3E '>'"), std::string::npos) << trace;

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
    while (err.find("Writing") == std::string::npos && p.state() == QProcess::Running) {
        p.waitForReadyRead(30000);
        err += p.readAllStandardError().toStdString();
    }
    ASSERT_NE(err.find("Writing"), std::string::npos) << err;
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    EXPECT_TRUE(p.waitForFinished(2000)) << "no exit within 2 s of SIGINT";
    err += p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1) << err;
    EXPECT_NE(err.find("must be erased"), std::string::npos) << err;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
