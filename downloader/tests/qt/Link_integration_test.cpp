// The window's operations over a real pseudo-terminal: the boardsim program on one side, the Qt
// serial backend on a worker thread on the other, in real time. Detects an 89C52, sends a small
// file, reads the chip back into a file and compares.
#include <gtest/gtest.h>

#include <QThread>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "downloader/app/WindowOperations.h"
#include "downloader/core/Programmer.h"
#include "downloader/core/UHexFile.h"
#include "downloader/tests/EngineFixture.h"
#include "serial/SystemPort.h"
#include "serial/core/SteadyClock.h"

#ifdef BOARDSIM_PATH
#include "boardsim/process/BoardsimProcess.h"

using namespace downloader;
#endif

namespace {

// The worker's view: statuses only; the rest is not what this test is about.
class StatusView : public IWindowView {
public:
    std::vector<std::string> statuses;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    int cursorDepth = 0;

    void SetStatus(const std::string& text) override { statuses.push_back(text); }
    void PaintStatus() override {}
    void PaintWindow() override {}
    void SetProgressRange(int, int) override {}
    void SetProgressPosition(int) override {}
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void BeginWaitCursor() override { ++cursorDepth; }
    void EndWaitCursor() override { --cursorDepth; }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void SetStatusHint(const std::string&) override {}
    void Warn(const std::string&) override {}
};

TEST(LinkIntegration, DetectSendAndReadBackOverAPseudoTerminal) {
#ifndef BOARDSIM_PATH
    GTEST_SKIP() << "built without the boardsim program";
#else
    const auto dir = std::filesystem::temp_directory_path() / "vexo-dl-link-integration";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string dump = (dir / "flash.bin").string();

    boardsim::BoardsimProcess board;
    const std::string device = board.Start(BOARDSIM_PATH, {"--generation", "new", "--chip", "89C52",
                                                           "--dump", QString::fromStdString(dump)});
    ASSERT_FALSE(device.empty()) << board.Failure();

    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    data[17] = 0x11;  // the handshake values as data must pass the line untouched
    data[18] = 0x13;
    const std::string in = (dir / "in.hex").string();
    std::ofstream(in) << dltest::HexText(data);
    const std::string out = (dir / "out.hex").string();

    StatusView view;
    uint8_t chip = 0;
    bool sent = false;
    bool read = false;
    std::string failure;
    // The programmer, and the port under it, live on one worker thread, as in the window.
    QThread* worker = QThread::create([&] {
        try {
            serial::SystemPort port;
            serial::SteadyClock clock;
            TProgrammer programmer(port, clock, [&] { return std::vector<std::string>{device}; });
            TWindowOperations operations(programmer, view);
            operations.Timer1Timer(0);
            chip = operations.TargetChip();
            if (chip != 3) return;
            WorkflowOptions options;
            options.fastVerifyChecked = true;
            sent = operations.ProgramChip(in, options);
            read = operations.ReadChipToFile(out, options);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    worker->start();
    const bool finished = worker->wait(20000);
    board.Stop();
    if (!finished) worker->wait();  // the line hung up with the board: the worker ends soon
    delete worker;
    ASSERT_TRUE(finished);

    ASSERT_EQ(failure, "");
    ASSERT_EQ(chip, 3) << "statuses: " << (view.statuses.empty() ? "" : view.statuses.back());
    EXPECT_TRUE(sent);
    EXPECT_TRUE(read);
    EXPECT_EQ(view.statuses.back(), "Complete!");
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(view.cursorDepth, 0);

    // The board's flash holds the file; the file read back holds the flash, all 8192 bytes.
    std::vector<uint8_t> expected(8192, 0xFF);
    std::copy(data.begin(), data.end(), expected.begin());
    std::ifstream flashFile(dump, std::ios::binary);
    const std::vector<uint8_t> flash{std::istreambuf_iterator<char>(flashFile), {}};
    EXPECT_EQ(flash, expected);
    THexFile back;
    back.SetSize(8192);
    ASSERT_TRUE(back.LoadFromFile(out));
    EXPECT_EQ(back.Data(), expected);
    std::filesystem::remove_all(dir);
#endif
}

}  // namespace
