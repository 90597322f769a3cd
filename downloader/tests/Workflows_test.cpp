// Send and Read end to end against the simulated board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "downloader/tests/EngineFixture.h"
#include "files/Files.h"
#include "files/testing/FixedCalendar.h"

using namespace downloader;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace dltest;
using boardsim::Chip;
using boardsim::Fault;
using boardsim::FaultKind;

namespace {

// Fixture for a single workflow against the simulated board set up by EngineTest. dir is the
// scratch folder for the hex files the tests write and read.
class WorkflowTest : public EngineTest {
protected:
    TempDir dir;

    // An image of the chip's size with `used` bytes of data from address 0.
    std::vector<uint8_t> Image(size_t size, size_t used, uint8_t seed = 0) {
        // The 0xFF fill makes every byte past `used` read as blank, and the pattern is copied over
        // the start. `used` must not exceed `size`, or the copy runs past the vector.
        std::vector<uint8_t> bytes(size, 0xFF);
        const auto data = Pattern(used, seed);
        std::copy(data.begin(), data.end(), bytes.begin());
        return bytes;
    }
    std::string HexFile(const std::vector<uint8_t>& image) {
        return dir.Write("in.hex", HexText(image));
    }
    // fastVerifyEnabled is always true here, so the fastVerify argument alone picks Fast Verify or
    // read-back verify. The disabled box is covered by FastVerifyOnlyWhenEnabledAndChecked.
    static WorkflowOptions Options(bool fastVerify, bool lock = false) {
        WorkflowOptions options;
        options.fastVerifyEnabled = true;
        options.fastVerifyChecked = fastVerify;
        options.lock = lock;
        return options;
    }
    // Holds after any workflow, success or failure: the operations are no longer busy, and every
    // cursor begin has been matched by an end.
    void ExpectCleanedUp() {
        EXPECT_FALSE(operations.Busy());
        EXPECT_EQ(view.cursorDepth, 0);
    }
    // The hourglass came once, before the first status text, and went after the last one.
    void ExpectCursorAround() {
        EXPECT_EQ(view.cursorBegins, 1);
        // Status events carry an "S:" prefix. Comparing the two iterators checks that the first
        // "Cursor+" comes before the first status text, and a missing "Cursor+" (end) fails that
        // check.
        const auto on = std::find(view.events.begin(), view.events.end(), "Cursor+");
        const auto text = std::find_if(view.events.begin(), view.events.end(),
                                       [](const std::string& e) { return e.rfind("S:", 0) == 0; });
        EXPECT_LT(on, text);
        EXPECT_EQ(view.events.back(), "Cursor-");
    }
    // Copies the first count bytes into a string so they can be spliced into the expected wire
    // text; count must not exceed the image's size.
    static std::string Bytes(const std::vector<uint8_t>& image, size_t count) {
        return {image.begin(), image.begin() + static_cast<std::ptrdiff_t>(count)};
    }
};

// The 8192-byte chip holds 3000 bytes of data, so the count sent is 3000, the bar's range ends at
// 2999 and the board's counter reads 3000.
TEST_F(WorkflowTest, SendWithFastVerify) {
    boardsim::Board& board = Connect(Chip::AT89C52);
    const auto image = Image(8192, 3000);
    // Detection has already written to the port, so Sent(mark) compares only the bytes this Send
    // writes.
    const size_t mark = port.Written().size();
    ASSERT_TRUE(operations.ProgramChip(HexFile(image), Options(true)));
    EXPECT_EQ(board.Flash(), image);
    EXPECT_FALSE(board.Locked());
    EXPECT_THAT(view.statuses,
                ElementsAre("Erasing...", "Erasing...[1/10]", "Initial for Writing",
                            "Writing... [3000 Bytes]", "Fast Verify...", "Complete!"));
    // Erase and its blank check, the count, the write, the board's checksum.
    EXPECT_EQ(Sent(mark), "eps3000\nw" + Bytes(image, 3000) + "c");
    EXPECT_EQ(view.rangeMax, 2999);
    ExpectCursorAround();
    EXPECT_EQ(board.Counter(), 3000u);
    // After success the bar is back at 0.
    EXPECT_EQ(view.position, 0);
    ExpectCleanedUp();
}

TEST_F(WorkflowTest, SendWithReadBackVerifyAndLock) {
    boardsim::Board& board = Connect(Chip::AT89C51);
    auto image = Image(4096, 4096, 5);
    image[100] = 0xFF;  // a blank byte below the last one is written too
    const size_t mark = port.Written().size();
    // Fast Verify is off and lock is on, so a read-back 'r' replaces the checksum 'c', and then
    // 'l' and a second 'r' follow.
    ASSERT_TRUE(operations.ProgramChip(HexFile(image), Options(false, true)));
    EXPECT_TRUE(board.Locked());
    EXPECT_THAT(view.statuses, ElementsAre("Erasing...", "Erasing...[1/10]", "Initial for Writing",
                                           "Writing... [4096 Bytes]", "Verify...",
                                           "Verify Locked code", "Complete!"));
    // The count sent once stays in force for the read-back, the lock and its read-back.
    EXPECT_EQ(Sent(mark), "eps4096\nw" + Bytes(image, 4096) + "rlr");
    ExpectCursorAround();
    ExpectCleanedUp();
}

// Only image[0] differs from 0xFF, so the last used byte is address 0 and one byte is written with
// a count of 1. The erase still blanks byte 1, so the whole flash matches the image.
TEST_F(WorkflowTest, SendWritesUpToTheLastUsedByteOnly) {
    boardsim::Board& board = Connect(Chip::AT89C51);
    std::vector<uint8_t> image(4096, 0xFF);
    image[0] = 0x00;
    board.Flash()[1] = 0x00;  // erased by the Send
    ASSERT_TRUE(operations.ProgramChip(HexFile(image), Options(false)));
    EXPECT_THAT(view.statuses, ::testing::Contains("Writing... [1 Bytes]"));
    EXPECT_EQ(board.Counter(), 1u);
    EXPECT_EQ(board.Flash(), image);
}

// Fast Verify runs only when the box is both enabled and checked. The verify step's text is the
// second-to-last status, since "Complete!" comes last.
TEST_F(WorkflowTest, FastVerifyOnlyWhenEnabledAndChecked) {
    struct Case {
        bool enabled;
        bool checked;
        const char* text;
    };
    const Case cases[] = {{true, true, "Fast Verify..."},
                          {true, false, "Verify..."},
                          {false, true, "Verify..."},
                          {false, false, "Verify..."}};
    // One connection serves all four Sends, each from the same 100-byte file.
    Connect(Chip::AT89C52);
    const std::string file = HexFile(Image(8192, 100));
    for (const Case& c : cases) {
        view.statuses.clear();
        WorkflowOptions options;
        options.fastVerifyEnabled = c.enabled;
        options.fastVerifyChecked = c.checked;
        ASSERT_TRUE(operations.ProgramChip(file, options));
        EXPECT_EQ(view.statuses[view.statuses.size() - 2], c.text);
    }
}

// Each row gets its own port, view, programmer and board, with the fault set in the board's
// config, so one fault's effects cannot reach the next row.
TEST_F(WorkflowTest, SendFailures) {
    struct Case {
        Fault fault;
        bool fastVerify;
        bool lock;
        const char* text;
    };
    const Case cases[] = {
        {Fault{FaultKind::EraseNotBlank, 0, 100}, false, false, "Erase Failed!"},
        {Fault{FaultKind::NoAnswer, 0, 0, 's'}, false, false, "Set Counter Failed!"},
        {Fault{FaultKind::WrongHandshake, 50}, false, false, "Write Failed!"},
        {Fault{FaultKind::WrongChecksum}, true, false, "Fast Verify Failed!"},
        {Fault{FaultKind::BadHexDigit, 20}, false, false, "Verify Failed!"},
        {Fault{FaultKind::LockFails}, true, true, "Lock Failed!"},
        {Fault{FaultKind::NoAnswer, 0, 0, 'l'}, true, true, "Lock Failed!"},
    };
    const auto image = Image(8192, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        serial::MemoryPort freshPort(clock);
        RecordingView freshView;
        // The lister offers only COM1, where the board is attached, so the first tick finds the
        // board.
        TProgrammer fresh(freshPort, clock, [] { return std::vector<std::string>{"COM1"}; });
        TWindowOperations freshOperations(fresh, freshView);
        boardsim::Config config;
        config.chip = Chip::AT89C52;
        config.faults = {c.fault};
        boardsim::Board board(config);
        freshPort.AddDevice("COM1", &board);
        // The first tick has to detect the board and report true before a Send can run.
        ASSERT_TRUE(freshOperations.Timer1Timer(0));
        EXPECT_FALSE(freshOperations.ProgramChip(HexFile(image), Options(c.fastVerify, c.lock)));
        EXPECT_EQ(freshView.status, c.text);
        EXPECT_FALSE(freshOperations.Busy());
        EXPECT_EQ(freshView.cursorDepth, 0);
        // Even a failed Send shows the hourglass exactly once and leaves no cursor level open.
        EXPECT_EQ(freshView.cursorBegins, 1);
    }
}

// The "Verify..." text is shown after the write and before the read-back, so changing the flash
// there makes the read-back differ from the file.
TEST_F(WorkflowTest, AFailedVerifySaysWhereInTheTooltip) {
    boardsim::Board& board = Connect(Chip::AT89C51);
    std::vector<uint8_t> image(4096, 0xFF);
    image[5] = 0x83;
    image[9] = 0x44;
    image[15] = 0x55;
    // Bytes that change between the write and its read-back, as a weak chip would show.
    std::vector<std::pair<size_t, uint8_t>> spoil;
    view.onStatus = [&](const std::string& text) {
        if (text != "Verify...") return;
        for (const auto& [address, value] : spoil) board.Flash()[address] = value;
    };
    // Three addresses differ; the hint counts all three but names only the lowest one, 5, with its
    // file byte 0x83 and chip byte 0xC3.
    spoil = {{5, 0xC3}, {9, 0x00}, {15, 0x12}};
    EXPECT_FALSE(operations.ProgramChip(HexFile(image), Options(false)));
    EXPECT_EQ(view.hint, "verify: 3 bytes differ; first at 0x0005: file 83, chip C3");
    EXPECT_EQ(view.status, "Verify Failed!");

    // With a single difference the hint switches to "byte differs".
    spoil = {{5, 0xC3}};
    EXPECT_FALSE(operations.ProgramChip(HexFile(image), Options(false)));
    EXPECT_EQ(view.hint, "verify: 1 byte differs; first at 0x0005: file 83, chip C3");

    // The next workflow starts with the tooltip empty; the status texts are the usual ones.
    spoil.clear();
    EXPECT_TRUE(operations.ProgramChip(HexFile(Image(4096, 100)), Options(false)));
    EXPECT_EQ(view.hint, "");
    EXPECT_EQ(view.status, "Complete!");
}

// Nothing but the cursor's end follows the failure text, so no progress-bar event comes after a
// failed lock.
TEST_F(WorkflowTest, FailedLockLeavesTheProgressBarAlone) {
    Connect(Chip::AT89C52, {Fault{FaultKind::LockFails}});
    ASSERT_FALSE(operations.ProgramChip(HexFile(Image(8192, 64)), Options(true, true)));
    EXPECT_EQ(view.status, "Lock Failed!");
    EXPECT_EQ(view.events.back(), "Cursor-");
    EXPECT_EQ(view.events[view.events.size() - 2], "S:Lock Failed!");
}

// None of the three files has anything to write: an end record alone, a full image of all 0xFF,
// and 32 data bytes of 0xFF. Each one gives only the NothingToWrite status, sends nothing and
// leaves the flash as it was.
TEST_F(WorkflowTest, AllBlankFileIsRefusedBeforeTheChipIsTouched) {
    boardsim::Board& board = Connect(Chip::AT89C52);
    const auto flash = Pattern(8192, 4);
    board.Flash() = flash;
    const size_t mark = port.Written().size();
    for (const std::string& text : {std::string(":00000001FF\n"), HexText(Image(8192, 0)),
                                    HexText(std::vector<uint8_t>(32, 0xFF))}) {
        // The last one holds data records, all 0xFF.
        view.events.clear();
        EXPECT_FALSE(operations.ProgramChip(dir.Write("blank.hex", text), Options(true)));
        EXPECT_THAT(view.events, ElementsAre(std::string("S:") + texts::NothingToWrite));
        EXPECT_EQ(Sent(mark), "");
        EXPECT_EQ(board.Flash(), flash);
        ExpectCleanedUp();
    }
}

// A malformed record and a missing file both throw before any status or cursor event. The board
// never receives an erase 'e', counting everything it has received since detection.
TEST_F(WorkflowTest, HexErrorLeavesCursorAndStatusUntouched) {
    boardsim::Board& board = Connect(Chip::AT89C52);
    const std::string file = dir.Write("bad.hex", ":0100000012EE\n:00000001FF\n");
    EXPECT_THROW(operations.ProgramChip(file, Options(true)), EHexFile);
    EXPECT_TRUE(view.events.empty());
    EXPECT_FALSE(operations.Busy());
    EXPECT_THROW(operations.ProgramChip(dir.File("missing.hex"), Options(true)),
                 std::runtime_error);
    EXPECT_TRUE(view.events.empty());
    EXPECT_EQ(std::count(board.Received().begin(), board.Received().end(), 'e'), 0);
    // Polling goes on.
    EXPECT_FALSE(operations.Timer1Timer(0));
    EXPECT_EQ(engine.TargetChip(), 3);
}

// Unplugging when "Writing..." appears makes the write's port call throw PortError. The status
// keeps that text, and busy and the cursor are still released.
TEST_F(WorkflowTest, PortErrorInTheMiddleRestoresBusyAndCursor) {
    Connect(Chip::AT89C52);
    view.onStatus = [this](const std::string& text) {
        if (text.rfind("Writing...", 0) == 0) port.Unplug();
    };
    EXPECT_THROW(operations.ProgramChip(HexFile(Image(8192, 64)), Options(true)),
                 serial::PortError);
    EXPECT_EQ(view.status, "Writing... [64 Bytes]");
    ExpectCleanedUp();
    EXPECT_EQ(view.events.back(), "Cursor-");

    // The window has shown that error: the next tick drops the programmer without another
    // report, and the one after scans.
    EXPECT_FALSE(port.IsOpen());
    // This tick drops the closed programmer, returns true and resets the target to 0 without
    // another error box.
    EXPECT_TRUE(operations.Timer1Timer(0));
    EXPECT_EQ(engine.TargetChip(), 0);
    EXPECT_TRUE(view.errors.empty());
    // The next tick scans, finds no port and reports it only as status text.
    EXPECT_FALSE(operations.Timer1Timer(0));
    EXPECT_EQ(view.status, "Available port not found!");
    EXPECT_TRUE(view.errors.empty());
}

// The file is saved only after a complete read, so a read cut off by the unplug leaves no file
// behind.
TEST_F(WorkflowTest, PortErrorDuringReadRestoresBusyAndCursor) {
    Connect(Chip::AT89C51);
    view.onStatus = [this](const std::string& text) {
        if (text == "Reading...") port.Unplug();
    };
    const std::string file = dir.File("out.hex");
    EXPECT_THROW(operations.ReadChipToFile(file, Options(false)), serial::PortError);
    ExpectCleanedUp();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(WorkflowTest, TicksDuringAWorkflowDoNothing) {
    // A message box lets timer ticks through; Busy keeps them from polling.
    Connect(Chip::AT89C52, {Fault{FaultKind::NoAnswer, 0, 0, 'r'}});
    bool tickResult = true;
    size_t sentBefore = 0;
    size_t sentAfter = 0;
    // The message box is shown inside the workflow. A tick there sees Busy, returns false and
    // writes nothing to the port.
    view.onMessage = [&](const std::string&) {
        sentBefore = port.Written().size();
        EXPECT_TRUE(operations.Busy());
        tickResult = operations.Timer1Timer(0);
        sentAfter = port.Written().size();
    };
    // The board never answers 'r', so the Read fails with a single message box and the "Read
    // Failed!" status.
    EXPECT_FALSE(operations.ReadChipToFile(dir.File("out.hex"), Options(false)));
    EXPECT_EQ(view.messages.size(), 1u);
    EXPECT_FALSE(tickResult);
    EXPECT_EQ(sentBefore, sentAfter);
    EXPECT_EQ(view.status, "Read Failed!");
    ExpectCleanedUp();
}

// The last byte is 0xFF, yet Read counts and saves all 4096 bytes, not just up to the last used
// one.
TEST_F(WorkflowTest, ReadSavesTheWholeChip) {
    boardsim::Board& board = Connect(Chip::AT89C51);
    board.Flash() = Pattern(4096, 11);
    board.Flash()[4095] = 0xFF;
    const std::string file = dir.File("out.hex");
    const size_t mark = port.Written().size();
    ASSERT_TRUE(operations.ReadChipToFile(file, Options(false)));
    EXPECT_THAT(view.statuses, ElementsAre("Reading...", "Complete!"));
    // A Read sends only the count and 'r', with no erase.
    EXPECT_EQ(Sent(mark), "s4096\nr");
    EXPECT_EQ(view.rangeMax, 4095);
    ExpectCursorAround();
    EXPECT_EQ(board.Counter(), 4096u);
    // Reloaded at the chip's size, the saved file matches the flash. HexDataBytes shows the file
    // holds exactly 4096 data bytes.
    THexFile saved;
    saved.SetSize(4096);
    ASSERT_TRUE(saved.LoadFromFile(file));
    EXPECT_EQ(saved.Data(), board.Flash());
    EXPECT_EQ(HexDataBytes(file), 4096u);
    ExpectCleanedUp();
}

// As in SendFailures, each row gets fresh objects. No file may appear on any failure.
TEST_F(WorkflowTest, ReadFailures) {
    struct Case {
        Fault fault;
        const char* text;
    };
    const Case cases[] = {
        {Fault{FaultKind::NoAnswer, 0, 0, 's'}, "Set Counter Failed"},
        {Fault{FaultKind::BadHexDigit, 100}, "Read Failed!"},
        {Fault{FaultKind::DropAfter, 8}, "Read Failed!"},  // the echo never comes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        serial::MemoryPort freshPort(clock);
        RecordingView freshView;
        TProgrammer fresh(freshPort, clock, [] { return std::vector<std::string>{"COM1"}; });
        TWindowOperations freshOperations(fresh, freshView);
        boardsim::Config config;
        config.chip = Chip::AT89C51;
        config.faults = {c.fault};
        boardsim::Board board(config);
        freshPort.AddDevice("COM1", &board);
        ASSERT_TRUE(freshOperations.Timer1Timer(0));
        const std::string file = dir.File("out.hex");
        EXPECT_FALSE(freshOperations.ReadChipToFile(file, Options(false)));
        EXPECT_EQ(freshView.status, c.text);
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(freshOperations.Busy());
        EXPECT_EQ(freshView.cursorDepth, 0);
    }
}

// The save into a folder that does not exist throws EInOutError. The status stays "Reading..."
// because no later text is shown, and busy and the cursor are still released.
TEST_F(WorkflowTest, SaveIntoAMissingFolderThrowsAndKeepsReading) {
    Connect(Chip::AT89C51);
    EXPECT_THROW(operations.ReadChipToFile(dir.File("no/such/dir/out.hex"), Options(false)),
                 EInOutError);
    EXPECT_EQ(view.status, "Reading...");
    ExpectCleanedUp();
}

// Choice 0 means 2048 bytes and choice 1 means 4096. The images are first sized from the other
// choice, so SetMemSizeChoice has to resize them for the checks below to pass.
TEST_F(WorkflowTest, The2051SizeChoice) {
    for (int choice : {0, 1}) {
        SCOPED_TRACE(choice);
        serial::MemoryPort freshPort(clock);
        RecordingView freshView;
        TProgrammer fresh(freshPort, clock, [] { return std::vector<std::string>{"COM1"}; });
        TWindowOperations freshOperations(fresh, freshView);
        boardsim::Config config;
        config.chip = Chip::AT89C2051;
        config.size = 4096;
        boardsim::Board board(config);
        freshPort.AddDevice("COM1", &board);
        ASSERT_TRUE(freshOperations.Timer1Timer(0));
        const ChipInfo* row = fresh.Engine().SizeImagesForTarget(1 - choice);
        ASSERT_NE(row, nullptr);
        freshOperations.SetMemSizeChoice(choice);  // the user switches Code Memory
        const uint16_t size = static_cast<uint16_t>((choice + 1) * 2048);
        EXPECT_EQ(fresh.Engine().SourceImage().Size(), size);
        EXPECT_EQ(fresh.Engine().ChipImage().Size(), size);

        // Send: checked Fast Verify counts for nothing while the box is disabled.
        WorkflowOptions options;
        // The row's fastVerify flag plays the enabled box; the expectations below need it false
        // for both sizes.
        options.fastVerifyEnabled = row->fastVerify;
        options.fastVerifyChecked = true;
        options.memSizeIndex = choice;
        std::vector<uint8_t> image(size, 0xFF);
        // size - 10 bytes of data followed by ten blank bytes, all within the chosen size.
        const auto data = Pattern(size - 10, 2);
        std::copy(data.begin(), data.end(), image.begin());
        const std::string in = dir.Write("in.hex", HexText(image));
        ASSERT_TRUE(freshOperations.ProgramChip(in, options));
        EXPECT_THAT(freshView.statuses, ::testing::Contains("Verify..."));
        EXPECT_THAT(freshView.statuses, ::testing::Not(::testing::Contains("Fast Verify...")));
        EXPECT_TRUE(std::equal(image.begin(), image.end(), board.Flash().begin()));

        // Read: exactly the chosen size, saved whole.
        const std::string out = dir.File("out.hex");
        ASSERT_TRUE(freshOperations.ReadChipToFile(out, options));
        EXPECT_EQ(board.Counter(), size);
        EXPECT_EQ(HexDataBytes(out), size);
        THexFile saved;
        saved.SetSize(4096);
        // Bytes above the chosen size are expected as 0xFF despite the 0x00 fill, so loading must
        // set the addresses the file does not hold back to 0xFF.
        saved.Fill(0x00);
        ASSERT_TRUE(saved.LoadFromFile(out));
        for (uint16_t i = 0; i < 4096; ++i)
            ASSERT_EQ(saved.GetByte(i), i < size ? image[i] : 0xFF) << i;
    }
}

}  // namespace

namespace {

// The images start at 2048 bytes, as the assert shows, while memSizeIndex 1 asks for 4096. The
// read resizes the images to 4096, reads 4096 bytes and saves all of them.
TEST_F(WorkflowTest, ReadOfThe2051FollowsTheChoiceItIsGiven) {
    // The window passes the choice it shows; the images follow it even if they were sized
    // from another one, so the count and the saved file agree.
    boardsim::Board& board = Connect(Chip::AT89C2051, {}, 4096, 0);
    board.Flash() = Pattern(4096, 6);
    ASSERT_EQ(engine.ChipImage().Size(), 2048);
    WorkflowOptions options;
    options.memSizeIndex = 1;
    const std::string file = dir.File("out.hex");
    ASSERT_TRUE(operations.ReadChipToFile(file, options));
    EXPECT_EQ(board.Counter(), 4096u);
    EXPECT_EQ(engine.SourceImage().Size(), 4096);
    EXPECT_EQ(HexDataBytes(file), 4096u);
    EXPECT_EQ(engine.ChipImage().Data(), board.Flash());
}

}  // namespace

TEST_F(WorkflowTest, ReadSavesTheStoredFileByteForByte) {
    // A fixed moment with the separators of a German locale: header line included, the file
    // is the same on every machine and every day.
    const files::testing::FixedCalendar calendar(
        files::testing::FixedCalendar::Moment(2026, 12, 13, 9, 5, 7), '.', ':');
    // The calendar is set before the read, since the header line of the saved file comes from it.
    operations.SetCalendar(calendar);
    boardsim::Board& board = Connect(Chip::AT89C51);
    board.Flash() = Pattern(4096, 11);
    board.Flash()[4095] = 0xFF;
    const std::string file = dir.File("out.hex");
    ASSERT_TRUE(operations.ReadChipToFile(file, Options(false)));
    const std::string expected = files::ReadAll(
        std::string(VEXO_SOURCE_DIR) + "/tests/fixtures/saved/downloader-read-at89c51.hex");
    // Checking the size first gives a plain failure if the fixture has changed, before the full
    // contents are compared.
    ASSERT_EQ(expected.size(), 11582u);
    EXPECT_EQ(files::ReadAll(file), expected);
}
