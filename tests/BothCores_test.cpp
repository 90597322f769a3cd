// Both cores in one binary: their types live in their own namespaces, so the command-line
// programmer can drive either. One image goes from the downloader's file through the uploader's
// window operations to an older board, back to a file and into the downloader's newer board.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "boardsim/Board.h"
#include "downloader/app/WindowOperations.h"
#include "downloader/core/Engine.h"
#include "downloader/core/Programmer.h"
#include "files/testing/FixedCalendar.h"
#include "files/testing/TempDir.h"
#include "serial/testing/MemoryPort.h"
#include "serial/testing/VirtualClock.h"
#include "uploader/app/WindowAdapter.h"
#include "uploader/core/Engine.h"

static_assert(!std::is_same_v<downloader::EInOutError, uploader::EInOutError>);
static_assert(!std::is_same_v<downloader::TEngine, uploader::TEngine>);
static_assert(!std::is_same_v<downloader::IView, uploader::IView>);

namespace {

// Views that keep only what went wrong.
class DownloaderView : public downloader::IWindowView {
public:
    std::vector<std::string> errors;
    std::string status;
    void SetStatus(const std::string& text) override { status = text; }
    void PaintStatus() override {}
    void PaintWindow() override {}
    void SetProgressRange(int, int) override {}
    void SetProgressPosition(int) override {}
    void ShowMessage(const std::string& text) override { errors.push_back(text); }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void SetStatusHint(const std::string&) override {}
    void Warn(const std::string&) override {}
};

class UploaderView : public uploader::HeadlessView {
public:
    std::vector<std::string> errors;
    std::vector<std::string> lines;
    void AppendInformation(const std::string& line) override { lines.push_back(line); }
    void ShowSendError(const std::string& message) override { errors.push_back(message); }
    void ShowApplicationError(const std::string& message) override { errors.push_back(message); }
    void ShowNotification(const std::string& message) override { errors.push_back(message); }
};

boardsim::Board MakeBoard(boardsim::Generation generation, boardsim::Chip chip) {
    boardsim::Config config;
    config.generation = generation;
    config.chip = chip;
    return boardsim::Board(config);
}

}  // namespace

TEST(BothCores, AnImageThroughBothEnginesAndBothBoards) {
    files::testing::TempDir dir("vexo-both");
    const files::testing::FixedCalendar calendar(
        files::testing::FixedCalendar::Moment(2026, 12, 13, 9, 5, 7));
    std::vector<uint8_t> image(4096);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + (i >> 8));

    // The downloader's image file.
    downloader::THexFile source;
    source.SetSize(4096);
    for (uint16_t i = 0; i < 4096; ++i) source.SetByte(i, image[i]);
    ASSERT_TRUE(source.SaveToFile(dir.File("source.hex"), calendar));

    // The uploader sends it to an older board and reads the chip back to a file.
    serial::VirtualClock clock;
    boardsim::Board older = MakeBoard(boardsim::Generation::Old, boardsim::Chip::AT89C52);
    serial::MemoryPort uploaderPort{clock};
    uploaderPort.AddDevice("/dev/ttyOLD", &older);
    UploaderView uploaderView;
    uploader::TEngine uploaderEngine{uploaderPort,
                                     clock,
                                     uploaderView,
                                     {"/dev/ttyOLD", "/dev/ttyX2", "/dev/ttyX3", "/dev/ttyX4"}};
    uploaderEngine.SetCalendar(calendar);
    uploader::TWindowAdapter uploaderWindow{uploaderEngine, uploaderView};
    uploaderWindow.ComButtonClick(1, true);
    for (int i = 0; i < 3 && uploaderEngine.ChipFamily == 0; ++i) uploaderWindow.Timer1Timer();
    ASSERT_EQ(uploaderEngine.ChipFamily, 2);
    uploaderWindow.Send(dir.File("source.hex"), {});
    uploaderWindow.Read(dir.File("older.hex"), {});
    EXPECT_TRUE(uploaderView.errors.empty()) << uploaderView.errors.front();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), older.Flash().begin()));

    // The downloader programs the uploader's read-back into a newer board of the same chip.
    boardsim::Board newer = MakeBoard(boardsim::Generation::New, boardsim::Chip::AT89C52);
    serial::MemoryPort downloaderPort{clock};
    downloaderPort.AddDevice("COM1", &newer);
    DownloaderView downloaderView;
    downloader::TProgrammer downloaderProgrammer{downloaderPort, clock,
                                                 [] { return std::vector<std::string>{"COM1"}; }};
    downloader::TWindowOperations downloaderWindow{downloaderProgrammer, downloaderView};
    ASSERT_TRUE(downloaderWindow.Timer1Timer(0));
    downloader::WorkflowOptions options;
    ASSERT_TRUE(downloaderWindow.ProgramChip(dir.File("older.hex"), options))
        << downloaderView.status;
    EXPECT_TRUE(downloaderView.errors.empty());
    // The read-back holds the whole 8 KiB chip: the image, then erased flash.
    std::vector<uint8_t> chip = image;
    chip.resize(8192, 0xFF);
    EXPECT_EQ(newer.Flash(), chip);
}
