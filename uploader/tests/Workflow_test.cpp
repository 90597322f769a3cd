// The window's Send and Read from end to end against the simulated older board.
#include <gmock/gmock.h>

#include "files/Files.h"
#include "files/testing/FixedCalendar.h"
#include "uploader/core/HexRead.h"
#include "uploader/tests/EngineFixture.h"

using namespace uploader;

using boardsim::Chip;
using boardsim::FaultKind;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

bool AllFF(std::vector<uint8_t>::const_iterator begin, std::vector<uint8_t>::const_iterator end) {
    return std::all_of(begin, end, [](uint8_t b) { return b == 0xFF; });
}

size_t IndexOf(const std::vector<std::string>& events, const std::string& event) {
    return static_cast<size_t>(std::find(events.begin(), events.end(), event) - events.begin());
}

}  // namespace

class WorkflowTest : public EngineTest {
protected:
    // Board on COM1, identified; returns the board.
    boardsim::Board& Ready(Chip chip, uint32_t size = 0, std::vector<boardsim::Fault> faults = {}) {
        auto& b = UseBoard(chip, size, std::move(faults));
        ConnectAndIdentify();
        mark = view.allLines.size();
        eventMark = view.events.size();
        return b;
    }
    void Send(const std::string& file, WorkflowOptions options = {}) { window.Send(file, options); }
    std::vector<std::string> NewLines() const { return view.LinesSince(mark); }
    std::vector<std::string> NewEvents() const {
        return {view.events.begin() + static_cast<std::ptrdiff_t>(eventMark), view.events.end()};
    }
    // Every workflow ends with the gauge hidden and the probe timer running.
    void ExpectCleanedUp() {
        EXPECT_FALSE(view.gaugeVisible);
        EXPECT_TRUE(view.timerEnabled);
        EXPECT_TRUE(engine.Timer1Enabled());
        EXPECT_EQ(engine.CommPort.PollingSuspension(), 0);
        const auto events = NewEvents();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), "timer:off");
    }

    size_t mark = 0;
    size_t eventMark = 0;
};

// ---------------------------------------------------------------- Send

TEST_F(WorkflowTest, SendToC52ProgramsUsedMemoryBytes) {
    auto& b = Ready(Chip::AT89C52);
    const auto image = Pattern(2048, 10);  // the last record ends at 0x07FF
    const std::string file = WriteTempFile("prog.hex", HexText(0, image));
    Send(file);

    EXPECT_THAT(NewLines(),
                ElementsAre("Filename : prog.hex   Used Memory : 2048", "Erasing(1/10) ...",
                            "Writing ...", "Verify ...", "Complete!"));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), b.Flash().begin()));
    EXPECT_TRUE(AllFF(b.Flash().begin() + 2048, b.Flash().end()));
    EXPECT_EQ(b.Counter(), 2048u);
    EXPECT_EQ(view.gaugeMax, 2048);
    EXPECT_TRUE(view.sendErrors.empty());
    ExpectCleanedUp();
    const auto events = NewEvents();
    EXPECT_LT(IndexOf(events, "gauge:shown"), IndexOf(events, "gauge:hidden"));
}

TEST_F(WorkflowTest, SendToC55WithFastVerifyAndLock) {
    auto& b = Ready(Chip::AT89C55);
    const auto image = Pattern(5000, 11);
    Send(WriteTempFile("big.hex", HexText(0x1000, image)), {0, true, true});

    EXPECT_THAT(NewLines(),
                ElementsAre("Filename : big.hex   Used Memory : 9096", "Erasing(1/10) ...",
                            "Writing ...", "Verify ...", "Locking ...", "Complete!"));
    EXPECT_TRUE(AllFF(b.Flash().begin(), b.Flash().begin() + 0x1000));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), b.Flash().begin() + 0x1000));
    EXPECT_TRUE(b.Locked());
    // After the data: the checksum, the lock and the lock's read-back.
    EXPECT_THAT(std::vector<uint8_t>(b.Received().end() - 3, b.Received().end()),
                ElementsAre('c', 'l', 'r'));
    ExpectCleanedUp();
}

// A 2051/4051 gets the whole chosen memory, 0xFF where the file has nothing; the choice is
// applied at each Send.
TEST_F(WorkflowTest, SendTo4051SendsWholeChosenMemory) {
    auto& b = Ready(Chip::AT89C2051, 4096);
    ASSERT_EQ(engine.ChipFamily, 1);
    const auto data = Pattern(16, 12);
    const std::string file = WriteTempFile("small.hex", HexText(0x0100, data));

    for (const auto& [item, size] : {std::pair{0, 2048}, std::pair{1, 4096}}) {
        SCOPED_TRACE(size);
        b.Flash().assign(4096, 0x00);
        mark = view.allLines.size();
        Send(file, {item, true, false});  // fast verify is not offered for the 2051/4051
        EXPECT_EQ(engine.HexRead1.MemorySize(), size);
        EXPECT_EQ(b.Counter(), static_cast<uint32_t>(size));
        EXPECT_EQ(view.gaugeMax, size);
        EXPECT_THAT(NewLines(),
                    ElementsAre("Filename : small.hex   Used Memory : 272", "Erasing(1/10) ...",
                                "Writing ...", "Verify ...", "Complete!"));
        EXPECT_TRUE(AllFF(b.Flash().begin(), b.Flash().begin() + 0x100));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), b.Flash().begin() + 0x100));
        EXPECT_TRUE(AllFF(b.Flash().begin() + 0x110, b.Flash().begin() + size));
        EXPECT_EQ(b.Received().back(), 'r');  // verified by reading back
    }
}

struct SendFailure {
    const char* name;
    Chip chip;
    std::vector<boardsim::Fault> faults;
    WorkflowOptions options;
    std::vector<std::string> lines;  // after the "Filename" line
    std::string error;               // in Send's error box, "" for none
};

class SendFailureTest : public WorkflowTest, public ::testing::WithParamInterface<SendFailure> {};

TEST_P(SendFailureTest, ReportsAndCleansUp) {
    const SendFailure& c = GetParam();
    Ready(c.chip, 0, c.faults);
    auto image = Pattern(100, 13);
    image[0] = 0x0F;
    Send(WriteTempFile("prog.hex", HexText(0, image)), c.options);

    auto lines = NewLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Filename : prog.hex   Used Memory : 100");
    lines.erase(lines.begin());
    EXPECT_THAT(lines, ElementsAreArray(c.lines));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Complete!"), 0);
    if (c.error.empty()) {
        EXPECT_TRUE(view.sendErrors.empty());
    } else {
        EXPECT_THAT(view.sendErrors, ElementsAre(c.error));
        // The box comes first; the gauge is hidden and the timer started once it is closed.
        const auto events = NewEvents();
        EXPECT_LT(IndexOf(events, "send-error:" + c.error), IndexOf(events, "gauge:hidden"));
    }
    ExpectCleanedUp();
}

std::vector<std::string> TenErases() {
    std::vector<std::string> lines;
    for (int i = 1; i <= 10; ++i) lines.push_back("Erasing(" + std::to_string(i) + "/10) ...");
    return lines;
}

std::vector<std::string> Then(std::vector<std::string> lines, const std::string& last) {
    lines.push_back(last);
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SendFailureTest,
    ::testing::Values(SendFailure{"EraseNeverBlank",
                                  Chip::AT89C52,
                                  {{FaultKind::EraseNotBlank, 0, 10}},
                                  {},
                                  Then(TenErases(), "Erasing Error !!!"),
                                  ""},
                      SendFailure{
                          "ChecksumMismatch",
                          Chip::AT89C51,
                          {{FaultKind::WrongChecksum}},
                          {0, true, false},
                          {"Erasing(1/10) ...", "Writing ...", "Verify ...", "Verify Error !!!"},
                          ""},
                      SendFailure{"LockFails",
                                  Chip::AT89C52,
                                  {{FaultKind::LockFails}},
                                  {0, false, true},
                                  {"Erasing(1/10) ...", "Writing ...", "Verify ...", "Locking ...",
                                   "Locking Error!!!"},
                                  ""},
                      SendFailure{"WriteHandshake",
                                  Chip::AT89C52,
                                  {{FaultKind::WrongHandshake, 40}},
                                  {},
                                  {"Erasing(1/10) ...", "Writing ..."},
                                  "Communication Error!!!"},
                      SendFailure{"ReadBackDigit",
                                  Chip::AT89C55,
                                  {{FaultKind::BadHexDigit, 0}},
                                  {},
                                  {"Erasing(1/10) ...", "Writing ...", "Verify ..."},
                                  "'$GF' is not a valid integer value"},
                      SendFailure{"CounterUnanswered",
                                  Chip::AT89C52,
                                  {{FaultKind::NoAnswer, 0, 0, 's'}},
                                  {},
                                  {},
                                  "Communication Timeout!!!"}),
    [](const auto& row) { return std::string(row.param.name); });

// A file that does not load: its message in the error box, nothing sent, no "Filename" line.
TEST_F(WorkflowTest, SendWithBadFileSendsNothing) {
    struct Case {
        const char* name;
        std::string text;
        bool missing;
        std::string error;
        int memoryItem;
    };
    for (const Case& c : {
             Case{"checksum", ":0300000001020305\r\n", false, "Invalid HexFileFormat", 0},
             Case{"beyond 2048", HexText(0x0800, {1}), false, "Exceed Memory size!", 0},
             Case{"bad digit", ":0300000001G20300\r\n", false, "'$G2' is not a valid integer value",
                  0},
             Case{"missing", "", true, "", 0},
         }) {
        SCOPED_TRACE(c.name);
        UseScript({{13, answers::Banner2051}});
        ConnectAndIdentify();
        const size_t sent = script->received.size();
        mark = view.allLines.size();
        view.sendErrors.clear();
        const std::string file =
            c.missing ? (std::filesystem::path(::testing::TempDir()) / "none.hex").string()
                      : WriteTempFile("bad.hex", c.text);
        Send(file, {c.memoryItem, false, false});
        ASSERT_EQ(view.sendErrors.size(), 1u);
        if (!c.error.empty()) {
            EXPECT_EQ(view.sendErrors[0], c.error);
        }
        EXPECT_FALSE(view.sendErrors[0].empty());
        EXPECT_TRUE(NewLines().empty());
        EXPECT_EQ(script->received.size(), sent);
        EXPECT_TRUE(view.timerEnabled);
        engine.BtnCom1Click(1, false);
    }
}

// With "4096 Bytes" chosen for a 2051/4051, data at 0x1000 is refused before anything is sent.
TEST_F(WorkflowTest, Send4051RefusesDataBeyondChoice) {
    auto& b = Ready(Chip::AT89C2051, 4096);
    const size_t sent = b.Received().size();
    Send(WriteTempFile("far.hex", HexText(0x1000, {0x55})), {1, false, false});
    EXPECT_THAT(view.sendErrors, ElementsAre("Exceed Memory size!"));
    EXPECT_EQ(b.Received().size(), sent);
    EXPECT_TRUE(NewLines().empty());
}

// A file without data on an 89C5x gives a count of 0: nothing reaches the board and the log
// says so, instead of erasing the chip and reporting "Complete!" for nothing written.
TEST_F(WorkflowTest, SendWithNothingToSend) {
    auto& b = Ready(Chip::AT89C52);
    b.Flash().assign(b.Flash().size(), 0x42);
    const size_t sent = b.Received().size();
    Send(WriteTempFile("empty.hex", ":00000001FF\r\n"), {0, true, true});

    EXPECT_THAT(NewLines(),
                ElementsAre("Filename : empty.hex   Used Memory : 0", "No data to send !!!"));
    EXPECT_EQ(b.Received().size(), sent);
    EXPECT_EQ(b.Flash()[0], 0x42);
    EXPECT_TRUE(view.sendErrors.empty());
    ExpectCleanedUp();
}

// ---------------------------------------------------------------- Read

TEST_F(WorkflowTest, ReadC55SavesTheWholeChip) {
    auto& b = Ready(Chip::AT89C55);
    b.Flash() = Pattern(20480, 20);
    const std::string file = WriteTempFile("chip.hex", "old content");
    window.Read(file, {});

    EXPECT_THAT(NewLines(), ElementsAre("Reading...", "Saving...", "Complete!"));
    EXPECT_EQ(b.Counter(), 20480u);
    EXPECT_EQ(view.gaugeMax, 20480);
    EXPECT_EQ(view.maxProgress, 20480);
    EXPECT_TRUE(view.appErrors.empty());
    ExpectCleanedUp();

    THexRead saved;
    saved.SetMemorySize(20480);
    saved.SetHexFileName(file);
    ASSERT_TRUE(saved.LoadHexFile());
    EXPECT_EQ(saved.Buffer(), b.Flash());
}

TEST_F(WorkflowTest, ReadTakesTheMemoryChoiceOf2051) {
    for (const auto& [item, size] : {std::pair{1, 4096}, std::pair{0, 2048}}) {
        SCOPED_TRACE(size);
        auto& b = Ready(Chip::AT89C2051, 4096);
        b.Flash() = Pattern(4096, 21);
        const std::string file = WriteTempFile("chip" + std::to_string(size) + ".hex", "");
        window.Read(file, {item, false, false});
        EXPECT_EQ(engine.HexRead1.MemorySize(), size);
        EXPECT_EQ(b.Counter(), static_cast<uint32_t>(size));
        THexRead saved;
        saved.SetMemorySize(static_cast<uint16_t>(size));
        saved.SetHexFileName(file);
        ASSERT_TRUE(saved.LoadHexFile());
        EXPECT_TRUE(std::equal(saved.Buffer().begin(), saved.Buffer().end(), b.Flash().begin()));
        engine.BtnCom1Click(1, false);
    }
}

struct ReadFailure {
    const char* name;
    std::vector<boardsim::Fault> faults;
    bool badPath;
    std::vector<std::string> lines;
    std::string error;  // "" only checks that there is one
};

class ReadFailureTest : public WorkflowTest, public ::testing::WithParamInterface<ReadFailure> {};

TEST_P(ReadFailureTest, ApplicationHandlerShowsIt) {
    const ReadFailure& c = GetParam();
    auto& b = Ready(Chip::AT89C52, 0, c.faults);
    b.Flash()[0] = 0x0F;
    const auto dir = std::filesystem::path(WriteTempFile("x", "")).parent_path();
    const std::string file =
        (c.badPath ? dir / "no such folder" / "out.hex" : dir / "out.hex").string();
    std::filesystem::remove(file);
    window.Read(file, {});

    EXPECT_THAT(NewLines(), ElementsAreArray(c.lines));
    ASSERT_EQ(view.appErrors.size(), 1u);
    if (!c.error.empty()) {
        EXPECT_EQ(view.appErrors[0], c.error);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    ExpectCleanedUp();
    // The clean-up runs before the error reaches the application's handler.
    const auto events = NewEvents();
    EXPECT_EQ(events.back(), "app-error:" + view.appErrors[0]);
    EXPECT_LT(IndexOf(events, "gauge:hidden"), IndexOf(events, "app-error:" + view.appErrors[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReadFailureTest,
    ::testing::Values(ReadFailure{"NoAnswerToCounter",
                                  {{FaultKind::NoAnswer, 0, 0, 's'}},
                                  false,
                                  {},
                                  "Communication Timeout!!!"},
                      ReadFailure{"BadDigit",
                                  {{FaultKind::BadHexDigit, 0}},
                                  false,
                                  {"Reading..."},
                                  "'$GF' is not a valid integer value"},
                      ReadFailure{"UnwritableFile", {}, true, {"Reading...", "Saving..."}, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// After a failed Read the probe runs again and turns the panel "OFFLINE" for a silent board.
TEST_F(WorkflowTest, ProbingResumesAfterFailedRead) {
    auto& b = Ready(Chip::AT89C52);
    b.SetSilent(true);
    window.Read(WriteTempFile("out.hex", ""), {});
    EXPECT_THAT(view.appErrors, ElementsAre("Communication Timeout!!!"));
    engine.Timer1Timer();
    EXPECT_EQ(view.panel, "OFFLINE");
    EXPECT_EQ(view.lines.back(), "Connection Lost!!!");
}

TEST_F(WorkflowTest, ReadSavesTheStoredFileByteForByte) {
    // A fixed moment written as the C locale writes it: header line included, the file is the
    // same on every machine and every day.
    const files::testing::FixedCalendar calendar(
        files::testing::FixedCalendar::Moment(2026, 12, 13, 9, 5, 7));
    engine.SetCalendar(calendar);
    auto& b = Ready(Chip::AT89C2051, 4096);
    b.Flash() = Pattern(4096, 21);
    const std::string file = WriteTempFile("stored.hex", "old content");
    window.Read(file, {0, false, false});
    EXPECT_TRUE(view.appErrors.empty());
    const std::string expected = files::ReadAll(
        std::string(VEXO_SOURCE_DIR) + "/tests/fixtures/saved/uploader-read-at89c2051.hex");
    ASSERT_EQ(expected.size(), 4998u);
    EXPECT_EQ(files::ReadAll(file), expected);
}
