// The uploader's engine over a real pseudo-terminal: the boardsim program (older board, 89C52)
// on one side, the Qt serial backend on a worker thread on the other, in real time. Connects
// on COM1, probes and identifies, sends a small file, reads the chip back into a file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QThread>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "serial/PortList.h"
#include "serial/SystemPort.h"
#include "serial/core/SteadyClock.h"
#include "uploader/app/WindowAdapter.h"
#include "uploader/core/Engine.h"
#include "uploader/core/HexRead.h"
#include "uploader/tests/HexText.h"

#ifdef BOARDSIM_PATH
#include "boardsim/process/BoardsimProcess.h"

using namespace uploader;
#endif

namespace {

// Called on the worker only; read after the worker has ended.
class LogView : public HeadlessView {
public:
    std::vector<std::string> lines;
    std::vector<std::string> all;  // every line, clears ignored
    std::string panel = "OFFLINE";
    std::vector<std::string> errors;

    void AppendInformation(const std::string& line) override {
        lines.push_back(line);
        all.push_back(line);
    }
    void ClearInformation() override { lines.clear(); }
    void SetLinkPanel(const std::string& text) override { panel = text; }
    void ShowSendError(const std::string& message) override { errors.push_back(message); }
    void ShowApplicationError(const std::string& message) override { errors.push_back(message); }
    void ShowNotification(const std::string& message) override { errors.push_back(message); }
};

std::string HexRecords(const std::vector<uint8_t>& data) { return HexText(0, data); }

TEST(UploaderLinkIntegration, IdentifySendAndReadBackOverAPseudoTerminal) {
#ifndef BOARDSIM_PATH
    GTEST_SKIP() << "built without the boardsim program";
#else
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vexo-ul-link-integration-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string dump = (dir / "flash.bin").string();

    boardsim::BoardsimProcess board;
    // Generous: on a loaded machine a new process may take seconds to get going.
    const std::string device = board.Start(
        BOARDSIM_PATH,
        {"--generation", "old", "--chip", "89C52", "--dump", QString::fromStdString(dump)}, 15000);
    ASSERT_FALSE(device.empty()) << board.Failure();

    std::vector<uint8_t> data(200);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    data[17] = 0x11;  // the handshake values as data must pass the line untouched
    data[18] = 0x13;
    data[19] = '>';
    const std::string in = (dir / "in.hex").string();
    std::ofstream(in, std::ios::binary) << HexRecords(data);
    const std::string out = (dir / "out.hex").string();

    LogView view;
    int family = -1;
    uint16_t memorySize = 0;
    std::string failure;
    // The engine, and the port under it, live on one worker thread, as in the window.
    QThread* worker = QThread::create([&] {
        try {
            serial::SystemPort port;
            serial::SteadyClock clock;
            serial::ComOverrides overrides;
            overrides[0] = device;
            TEngine engine(port, clock, view, serial::ComPortsForUploader(overrides));
            TWindowAdapter window(engine, view);
            window.ComButtonClick(1, true);
            window.Timer1Timer();
            family = engine.ChipFamily;
            memorySize = engine.HexRead1.MemorySize();
            if (family != 2) return;
            window.Send(in, WorkflowOptions{});
            window.Read(out, WorkflowOptions{});
            engine.BtnExitClick();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    worker->start();
    const bool finished = worker->wait(25000);
    board.Stop();
    if (!finished) worker->wait();  // the line hung up with the board: the worker ends soon
    delete worker;
    ASSERT_TRUE(finished);

    std::string log;
    for (const auto& line : view.all) log += "\n  " + line;
    ASSERT_EQ(failure, "") << "log:" << log;
    ASSERT_EQ(family, 2) << "panel: " << view.panel << ", log:" << log;
    EXPECT_EQ(memorySize, 8192);
    EXPECT_TRUE(view.errors.empty()) << view.errors.front() << ", log:" << log;
    EXPECT_THAT(view.all,
                ::testing::ElementsAre("Connecting ...", "Identify your Chip...",
                                       "Filename : in.hex   Used Memory : 200", "Erasing(1/10) ...",
                                       "Writing ...", "Verify ...", "Complete!", "Reading...",
                                       "Saving...", "Complete!", "Connection Lost!!!"));
    // Exit cleared the log and, the board being online, left the one line of a lost link.
    EXPECT_THAT(view.lines, ::testing::ElementsAre("Connection Lost!!!"));
    EXPECT_EQ(view.panel, "OFFLINE");

    // The board's flash holds the file; the file read back holds the flash, all 8192 bytes.
    std::vector<uint8_t> expected(8192, 0xFF);
    std::copy(data.begin(), data.end(), expected.begin());
    std::ifstream flashFile(dump, std::ios::binary);
    const std::vector<uint8_t> flash{std::istreambuf_iterator<char>(flashFile), {}};
    EXPECT_EQ(flash, expected);
    THexRead back;
    back.SetMemorySize(8192);
    back.SetHexFileName(out);
    ASSERT_TRUE(back.LoadHexFile());
    EXPECT_EQ(back.Buffer(), expected);
    std::filesystem::remove_all(dir);
#endif
}

}  // namespace
