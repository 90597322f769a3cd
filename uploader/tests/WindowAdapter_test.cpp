// The window's Send and Read over the programmer interface (uploader/app/WindowAdapter.h) against
// what the engine's own workflows showed before the window moved onto it: the same lines, gauge,
// colours, timer and boxes in the same order, the same bytes on the wire at the same moments, the
// same chip and the same saved file, on the main paths and on every fault the board can show,
// one summary line per case in fixtures/window_before.txt. And the window's table of texts,
// driven from typed results.
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "files/Files.h"
#include "files/testing/FixedCalendar.h"
#include "uploader/app/WindowAdapter.h"
#include "uploader/app/WindowTexts.h"
#include "uploader/tests/EngineFixture.h"

using namespace uploader;

using boardsim::Chip;
using boardsim::Fault;
using boardsim::FaultKind;
using programmer::ChipState;
using programmer::Outcome;
using programmer::Result;
using programmer::Step;

namespace {

// Every call a user could see, in order (the repaints of the original are no-ops in the window).
class TraceView : public RecordingView {
public:
    // Each override first calls RecordingView so the state it records stays as the shared fixture
    // expects, then appends one tagged entry; these tags appear in the recorded summary lines, so
    // changing one changes every affected line in window_before.txt.
    void AppendInformation(const std::string& line) override {
        RecordingView::AppendInformation(line);
        trace.push_back("log:" + line);
    }
    void ClearInformation() override {
        RecordingView::ClearInformation();
        trace.push_back("clear");
    }
    void SetLinkPanel(const std::string& text) override {
        RecordingView::SetLinkPanel(text);
        trace.push_back("panel:" + text);
    }
    void SetGaugeMaxValue(int value) override {
        RecordingView::SetGaugeMaxValue(value);
        trace.push_back("max:" + std::to_string(value));
    }
    void SetGaugeProgress(int value) override {
        RecordingView::SetGaugeProgress(value);
        trace.push_back("at:" + std::to_string(value));
    }
    void SetGaugeColor(GaugeColor color) override {
        RecordingView::SetGaugeColor(color);
        // The colour is recorded as its enum's integer value, so reordering GaugeColor would alter
        // the summaries.
        trace.push_back("colour:" + std::to_string(static_cast<int>(color)));
    }
    void SetGaugeVisible(bool visible) override {
        RecordingView::SetGaugeVisible(visible);
        trace.push_back(visible ? "gauge:shown" : "gauge:hidden");
    }
    void SetSendReadEnabled(bool enabled) override {
        RecordingView::SetSendReadEnabled(enabled);
        trace.push_back(enabled ? "send-read:on" : "send-read:off");
    }
    void SetMemoryGroupVisible(bool visible) override {
        RecordingView::SetMemoryGroupVisible(visible);
        trace.push_back(visible ? "memory:shown" : "memory:hidden");
    }
    void SetVerifyGroupVisible(bool visible) override {
        RecordingView::SetVerifyGroupVisible(visible);
        trace.push_back(visible ? "verify:shown" : "verify:hidden");
    }
    void SetTimer1Enabled(bool enabled) override {
        RecordingView::SetTimer1Enabled(enabled);
        trace.push_back(enabled ? "timer:on" : "timer:off");
    }
    void ShowSendError(const std::string& message) override {
        RecordingView::ShowSendError(message);
        trace.push_back("send-error:" + message);
    }
    void ShowApplicationError(const std::string& message) override {
        RecordingView::ShowApplicationError(message);
        trace.push_back("app-error:" + message);
    }
    void ShowNotification(const std::string& message) override {
        RecordingView::ShowNotification(message);
        trace.push_back("notice:" + message);
    }

    // Filled by every override in call order; Rig::Take copies it into the summary.
    std::vector<std::string> trace;
};

// Only this name gets a board in Rig; the other three button names have no device behind them.
constexpr const char* Com1 = "/dev/ttyTEST1";

// One board on COM1, driven through the window's adapter. Connect presses COM1 and ticks until
// the chip is known, as the window does.
struct Rig {
    // The board is built in the initializer list before the body registers it on the port, and the
    // calendar is handed to the engine before FormCreate.
    Rig(Chip chip, uint32_t size, std::vector<Fault> faults)
        : board(std::make_unique<boardsim::Board>(OldBoardConfig(chip, size, std::move(faults)))) {
        port.AddDevice(Com1, board.get());
        engine.SetCalendar(calendar);
        engine.FormCreate();
    }
    // tag is the button number, 1 for COM1; isDown false releases the button.
    void Press(int tag, bool isDown) { adapter.ComButtonClick(tag, isDown); }
    // Advances virtual time by one timer period before firing the timer, so each tick sees the
    // elapsed time of one interval.
    void Tick() {
        clock.PauseMs(TEngine::Timer1Interval);
        adapter.Timer1Timer();
    }
    void Connect() {
        Press(1, true);
        // At most three ticks, stopping once ChipFamily leaves 0; a board that is not identified
        // by then leaves it 0, which the Send/Read test rejects with its ASSERT.
        for (int i = 0; i < 3 && engine.ChipFamily == 0; ++i) Tick();
    }

    struct Seen {
        std::vector<std::string> trace;
        std::vector<uint8_t> wire;
        uint64_t endMs;
        std::vector<uint8_t> flash;
        std::string saved;
    };
    // Copies everything a case is compared on; with an empty or absent path the saved text stays
    // empty, as in every Send and link case.
    Seen Take(const std::string& savedFile) {
        std::string saved;
        if (std::filesystem::exists(savedFile)) {
            std::ifstream in(savedFile, std::ios::binary);
            saved.assign(std::istreambuf_iterator<char>(in), {});
        }
        return {view.trace, board->Received(), clock.NowMs(), board->Flash(), saved};
    }

    // Members are built in declaration order and later ones take earlier ones: clock needs stop,
    // port needs clock, engine needs port, clock and view, adapter needs engine and view, so
    // reordering these lines breaks construction; board is set in the initializer list after
    // engine exists.
    files::testing::FixedCalendar calendar{
        files::testing::FixedCalendar::Moment(2026, 12, 13, 23, 30, 5)};
    serial::StopSignal stop;
    serial::VirtualClock clock{&stop};
    serial::MemoryPort port{clock};
    TraceView view;
    TEngine engine{port, clock, view, {Com1, "/dev/ttyTEST2", "/dev/ttyTEST3", "/dev/ttyTEST4"}};
    std::unique_ptr<boardsim::Board> board;
    TWindowAdapter adapter{engine, view};
};

// 64-bit FNV-1a of a byte string, as hex: the wire, the flash and the saved file in one word.
template <typename Bytes>
std::string Hash(const Bytes& bytes) {
    // 64-bit FNV-1a offset basis; the multiplier below is the 64-bit FNV prime.
    uint64_t hash = 14695981039346656037ull;
    for (const auto byte : bytes) {
        hash ^= static_cast<uint8_t>(byte);
        hash *= 1099511628211ull;
    }
    char text[17];
    // 16 hex digits plus the terminating NUL fill the 17-char buffer exactly.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// An event as one field of the summary: the test's folder as <dir>, and the separators and
// bytes outside printable ASCII escaped.
std::string Field(std::string text, const std::string& dir) {
    // The empty check matters because find("") always matches at 0, so the empty dir the link
    // cases pass would otherwise loop forever.
    for (size_t at; !dir.empty() && (at = text.find(dir)) != std::string::npos;)
        text.replace(at, dir.size(), "<dir>");
#ifdef _WIN32
    // The cases were recorded on Linux: Windows joins the folder with a backslash and names a
    // missing file or folder in its own words.
    static const std::pair<std::string, std::string> Windows[] = {
        {"<dir>\\", "<dir>/"},
        {": File not found", ": No such file or directory"},
        {": Path not found", ": No such file or directory"}};
    for (const auto& [from, to] : Windows)
        for (size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), to);
#endif
    std::string field;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Backslash and '|' are escaped too, because '|' separates events in the summary and a
        // backslash starts an escape; byte 0x01 becomes \x01 and '|' becomes \x7C.
        if (c == '\\' || c == '|' || byte < 32 || byte > 126) {
            char escaped[5];
            // "\x" plus two hex digits plus NUL needs exactly the 5 chars of escaped.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            field += escaped;
        } else {
            field += c;
        }
    }
    return field;
}

// One line per case: every call the user saw in order, then the wire, the virtual time at the
// end, the chip, the saved file and the chip family the link came to.
std::string Summary(const std::string& key, const Rig::Seen& seen, const std::string& dir,
                    int family) {
    std::string line = key + "\t";
    // A gauge counting up by one shows as one field, "at:FIRST-LAST".
    const auto gauge = [](const std::string& event) -> std::optional<int> {
        // rfind at position 0 tests only for the "at:" prefix; any other event is not a gauge
        // step.
        if (event.rfind("at:", 0) != 0) return std::nullopt;
        return std::stoi(event.substr(3));
    };
    for (size_t i = 0; i < seen.trace.size(); ++i) {
        const std::optional<int> first = gauge(seen.trace[i]);
        size_t last = i;
        // Extends the run while each next event is the gauge one step higher; for at:0, at:1,
        // at:2, max:5 the run covers three events and gives "at:0-2|" then "max:5|", while a lone
        // at:7 stays "at:7" via Field. A nullopt never equals an int, so a non-gauge event ends
        // the run.
        while (first && last + 1 < seen.trace.size() &&
               gauge(seen.trace[last + 1]) == *first + static_cast<int>(last + 1 - i))
            ++last;
        line += last > i ? "at:" + std::to_string(*first) + "-" +
                               std::to_string(*first + static_cast<int>(last - i))
                         : Field(seen.trace[i], dir);
        line += "|";
        // Jumps to the run's end; the loop's ++i then moves to the first event after it.
        i = last;
    }
    // Byte counts sit beside the hashes so a length difference can be read directly from a failing
    // line.
    line += "\twire=" + std::to_string(seen.wire.size()) + ":" + Hash(seen.wire);
    line += "\tend=" + std::to_string(seen.endMs);
    line += "\tflash=" + Hash(seen.flash);
    line += "\tsaved=" + std::to_string(seen.saved.size()) + ":" + Hash(seen.saved);
    // The engine's ChipFamily after the run, 0 when no chip was identified.
    line += "\tfamily=" + std::to_string(family);
    return line;
}

// The lines recorded from the engine's own workflows and link before the window moved onto the
// programmer interface, by key ("send/NAME", "link/NAME").
const std::map<std::string, std::string>& Before() {
    // Built once, on first use. Each line is keyed by its text up to the first tab, the same key
    // Summary writes first; a later line with the same key replaces an earlier one, and an
    // unreadable file gives an empty map.
    static const std::map<std::string, std::string> lines = [] {
        std::map<std::string, std::string> read;
        // VEXO_SOURCE_DIR is a string literal pasted before the relative path, so the file is
        // found in the source tree whatever the working directory.
        std::ifstream in(VEXO_SOURCE_DIR "/uploader/tests/fixtures/window_before.txt");
        for (std::string line; std::getline(in, line);)
            read[line.substr(0, line.find('\t'))] = line;
        return read;
    }();
    return lines;
}

void ExpectAsBefore(const std::string& key, const std::string& summary, const Rig::Seen& seen) {
    const auto it = Before().find(key);
    // An ASSERT here ends only this helper, and its caller carries on.
    ASSERT_NE(it, Before().end()) << "no line recorded for " << key;
    // Whole-line comparison: trace, wire, end time, flash, saved file and family must all match
    // the recorded line.
    EXPECT_EQ(summary, it->second);
    // The case reached the board and the user saw it.
    EXPECT_FALSE(seen.wire.empty());
    EXPECT_FALSE(seen.trace.empty());
}

enum class Run { Send, Read };

struct Case {
    const char* name;
    Run run;
    Chip chip;
    uint32_t size;  // the 2051/4051's: 2048 or 4096; 0 for the others
    std::vector<Fault> faults;
    WorkflowOptions options;
    const char* file = "prog.hex";  // Send: the file's text (below); Read: "" for a folder
};

// Unknown names such as "missing.hex" give "", which the test takes as a file that must not exist.
std::string HexFor(const Case& c) {
    const std::string name = c.file;
    if (name == "prog.hex") return HexText(0, Pattern(600, 21));
    if (name == "high.hex") return HexText(0x0100, Pattern(40, 22));
    // A lone end-of-file record, so the file holds no data.
    if (name == "empty.hex") return ":00000001FF\n";
    // ZZ is not hex, so this record cannot be parsed.
    if (name == "bad.hex") return ":10000000ZZ\n";
    // Starts at 0x0FF0 (4080), already past the 2048 bytes of the chip in the beyond-memory case.
    if (name == "beyond.hex") return HexText(0x0FF0, Pattern(32, 23));
    return "";
}

class SameAsTheEngine : public ::testing::TestWithParam<Case> {};

TEST_P(SameAsTheEngine, ShowsAndSendsWhatTheEngineWorkflowDid) {
    const Case& c = GetParam();
    std::string file;
    std::string saved;  // Read's file (its name is in the messages)
    // Writes an empty temp file only to learn the temp folder; Field replaces that folder with
    // <dir> so summaries do not depend on where the run happens.
    const std::string dir = std::filesystem::path(WriteTempFile("x", "")).parent_path().string();
    if (c.run == Run::Send) {
        const std::string text = HexFor(c);
        // The ".missing" name is never written, so Send meets a file that does not exist.
        file = text.empty() ? WriteTempFile("x", "") + ".missing" : WriteTempFile(c.file, text);
    } else {
        // An empty name picks a path under a folder the test never creates, so saving the read
        // fails; otherwise the read lands beside the temp files.
        saved = std::string(c.file).empty() ? dir + "/no/such/read.hex" : dir + "/read.hex";
    }

    Rig rig(c.chip, c.size, c.faults);
    rig.Connect();
    // Stops the case if Connect's ticks did not identify the chip.
    ASSERT_NE(rig.engine.ChipFamily, 0);
    if (c.run == Run::Send) {
        rig.adapter.Send(file, c.options);
    } else {
        rig.adapter.Read(saved, c.options);
    }
    // For Send, saved is empty, so the summary's saved field holds the size and hash of an empty
    // string.
    const Rig::Seen seen = rig.Take(saved);
    // Read cases are keyed "send/" too; the prefix only separates this suite from the link suite.
    const std::string key = std::string("send/") + c.name;
    ExpectAsBefore(key, Summary(key, seen, dir, rig.engine.ChipFamily), seen);
    // Once Send or Read returns, the port's polling must no longer be suspended.
    EXPECT_EQ(rig.engine.CommPort.PollingSuspension(), 0);
}

// Builds a NoAnswer fault with the given command character in its fourth field and zeros between.
Fault No(char command) { return {FaultKind::NoAnswer, 0, 0, static_cast<uint8_t>(command)}; }

// Each name is both the gtest instance name and the fixture key after "send/", so adding or
// renaming a case needs a matching line in window_before.txt.
const Case Cases[] = {
    // Send, main paths.
    {"c51", Run::Send, Chip::AT89C51, 0, {}, {}},
    {"c52_lock", Run::Send, Chip::AT89C52, 0, {}, {0, false, true}},
    {"c55_fast_lock", Run::Send, Chip::AT89C55, 0, {}, {0, true, true}},
    {"c2051_2048", Run::Send, Chip::AT89C2051, 2048, {}, {0, false, false}, "high.hex"},
    {"c4051_4096_lock", Run::Send, Chip::AT89C2051, 4096, {}, {1, true, true}, "high.hex"},
    {"c52_no_data", Run::Send, Chip::AT89C52, 0, {}, {}, "empty.hex"},
    {"c52_missing_file", Run::Send, Chip::AT89C52, 0, {}, {}, "missing.hex"},
    {"c52_bad_file", Run::Send, Chip::AT89C52, 0, {}, {}, "bad.hex"},
    {"c2051_beyond_memory", Run::Send, Chip::AT89C2051, 2048, {}, {}, "beyond.hex"},
    // Send, every fault.
    {"counter_unanswered", Run::Send, Chip::AT89C52, 0, {No('s')}, {}},
    {"erase_unanswered", Run::Send, Chip::AT89C52, 0, {No('e')}, {}},
    {"erase_not_blank_once", Run::Send, Chip::AT89C52, 0, {{FaultKind::EraseNotBlank, 0, 1}}, {}},
    {"erase_never_blank", Run::Send, Chip::AT89C52, 0, {{FaultKind::EraseNotBlank, 0, 10}}, {}},
    {"c2051_erase_never_blank",
     Run::Send,
     Chip::AT89C2051,
     2048,
     {{FaultKind::EraseNotBlank, 0, 10}},
     {},
     "high.hex"},
    {"write_unanswered", Run::Send, Chip::AT89C52, 0, {No('w')}, {}},
    {"handshake", Run::Send, Chip::AT89C52, 0, {{FaultKind::WrongHandshake, 5}}, {}},
    {"byte_stored_wrong", Run::Send, Chip::AT89C52, 0, {{FaultKind::WrongByte, 3}}, {}},
    {"verify_bad_hex", Run::Send, Chip::AT89C52, 0, {{FaultKind::BadHexDigit, 10}}, {}},
    {"verify_unanswered", Run::Send, Chip::AT89C52, 0, {No('r')}, {}},
    {"checksum_wrong", Run::Send, Chip::AT89C55, 0, {{FaultKind::WrongChecksum}}, {0, true, false}},
    {"checksum_unanswered", Run::Send, Chip::AT89C55, 0, {No('c')}, {0, true, false}},
    {"lock_unanswered", Run::Send, Chip::AT89C52, 0, {No('l')}, {0, false, true}},
    {"lock_not_taken", Run::Send, Chip::AT89C52, 0, {{FaultKind::LockFails}}, {0, false, true}},
    {"drop_in_counter", Run::Send, Chip::AT89C52, 0, {{FaultKind::DropAfter, 12}}, {}},
    {"drop_in_write", Run::Send, Chip::AT89C52, 0, {{FaultKind::DropAfter, 100}}, {}},
    {"split_replies", Run::Send, Chip::AT89C52, 0, {{FaultKind::SplitReplies, 0, 0, 0, 300}}, {}},
    // Read.
    {"read_c52", Run::Read, Chip::AT89C52, 0, {}, {}},
    {"read_c4051", Run::Read, Chip::AT89C2051, 4096, {}, {1, false, false}},
    {"read_counter_unanswered", Run::Read, Chip::AT89C51, 0, {No('s')}, {}},
    {"read_unanswered", Run::Read, Chip::AT89C51, 0, {No('r')}, {}},
    {"read_bad_hex", Run::Read, Chip::AT89C51, 0, {{FaultKind::BadHexDigit, 10}}, {}},
    {"read_drop", Run::Read, Chip::AT89C51, 0, {{FaultKind::DropAfter, 60}}, {}},
    {"read_unwritable", Run::Read, Chip::AT89C51, 0, {}, {}, ""},
};

// The generator names each instance after its case; gtest accepts only letters, digits and
// underscores there, which is why the names use underscores.
INSTANTIATE_TEST_SUITE_P(Uploader, SameAsTheEngine, ::testing::ValuesIn(Cases),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- the link

struct LinkCase {
    const char* name;
    Chip chip;
    uint32_t size;
    std::vector<Fault> faults;
    // Drives the rig from just after FormCreate; nothing has been pressed when it starts.
    std::function<void(Rig&)> run;
};

class LinkSameAsTheEngine : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkSameAsTheEngine, ShowsAndSendsWhatTheEngineDid) {
    const LinkCase& c = GetParam();
    Rig rig(c.chip, c.size, c.faults);
    c.run(rig);
    // No saved file, and the empty dir passed below leaves every event as it is in Field.
    const Rig::Seen seen = rig.Take("");
    const std::string key = std::string("link/") + c.name;
    ExpectAsBefore(key, Summary(key, seen, "", rig.engine.ChipFamily), seen);
}

// Identified, then two ticks more (the probes while the chip is known).
void Identify(Rig& rig) {
    rig.Connect();
    rig.Tick();
    rig.Tick();
}

// Three ticks after COM1 went down, whatever they find.
void Probe(Rig& rig) {
    rig.Press(1, true);
    for (int i = 0; i < 3; ++i) rig.Tick();
}

// Keys are "link/" plus these names.
const LinkCase LinkCases[] = {
    {"c51", Chip::AT89C51, 0, {}, Identify},
    {"c52", Chip::AT89C52, 0, {}, Identify},
    {"c55", Chip::AT89C55, 0, {}, Identify},
    {"c2051", Chip::AT89C2051, 2048, {}, Identify},
    {"unknown_code", Chip::AT89C52, 0, {{FaultKind::UnknownCode, 0, 0, 0, 0, "99"}}, Probe},
    {"chip_code_unanswered", Chip::AT89C52, 0, {No('p')}, Probe},
    {"silent_board", Chip::AT89C52, 0, {{FaultKind::Silence}}, Probe},
    {"streaming_board", Chip::AT89C52, 0, {{FaultKind::Stream}}, Probe},
    {"split_replies", Chip::AT89C55, 0, {{FaultKind::SplitReplies, 0, 0, 0, 300}}, Identify},
    {"drop_after_identifying", Chip::AT89C52, 0, {{FaultKind::DropAfter, 3}}, Probe},
    {"unplugged_then_released",
     Chip::AT89C51,
     0,
     {},
     [](Rig& rig) {
         Identify(rig);
         // Unplugs after identification; the two ticks record what the timer then shows, and the
         // release is the last event.
         rig.port.Unplug();
         rig.Tick();
         rig.Tick();
         rig.Press(1, false);
     }},
    {"released_and_pressed_again",
     Chip::AT89C52,
     0,
     {},
     [](Rig& rig) {
         Identify(rig);
         // Releases and presses again with no tick between, then ticks once.
         rig.Press(1, false);
         rig.Press(1, true);
         rig.Tick();
     }},
    {"com_without_device_then_com1",
     Chip::AT89C52,
     0,
     {},
     [](Rig& rig) {
         // COM2's device name has no board on the port, so this tick runs against a button with
         // nothing behind it before COM1 is used.
         rig.Press(2, true);
         rig.Tick();
         rig.Press(2, false);
         Identify(rig);
     }},
    {"scan_while_identified",
     Chip::AT89C52,
     0,
     {},
     [](Rig& rig) {
         Identify(rig);
         // Rescans the ports while identified, then identifies again, with both runs going into
         // the same trace.
         rig.engine.BtnCheckPortClick();
         Identify(rig);
     }},
};

INSTANTIATE_TEST_SUITE_P(Uploader, LinkSameAsTheEngine, ::testing::ValuesIn(LinkCases),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- the table of texts

Result Ended(Step step, Outcome outcome, std::string why = {}) {
    // Every row uses ChipState::Written, so only step, outcome and why vary between results.
    return programmer::MakeResult(step, outcome, ChipState::Written, std::move(why));
}

TEST(UploaderWindowTexts, EachResultShowsItsLinesOrItsBox) {
    Result mismatch = Ended(Step::Verify, Outcome::Mismatch);
    // The expected line below reads these as 3 differing bytes, first at address 5, file byte 0x83
    // and chip byte 0xC3.
    mismatch.detail = programmer::VerifyDetail{3, 5, 0x83, 0xC3};
    struct Row {
        const char* name;
        Result result;
        std::optional<LinkFailure> fault;
        bool lockFollows;
        texts::Shown shown;
    };
    // Each Shown holds the information lines and the box text, and its third field is set only in
    // the written, lock-next and read rows. Box texts differ in spacing, e.g. "Timeout Error !!!"
    // for a prompt timeout against "Timeout Error!!!" for a byte timeout, so they must match
    // letter for letter; the malformed pair shows after '$' with byte 0x01 escaped as \x01.
    const Row rows[] = {
        {"written", Ended(Step::Write, Outcome::Done), {}, false, {{}, "", true}},
        {"erase not blank",
         Ended(Step::Erase, Outcome::NotBlank),
         {},
         false,
         {{"Erasing Error !!!"}, ""}},
        {"erase unconfirmed",
         Ended(Step::Erase, Outcome::Failed),
         {},
         false,
         {{"Erasing Error !!!"}, ""}},
        {"verified", Ended(Step::Verify, Outcome::Done), {}, false, {{"Complete!"}, ""}},
        {"verified, lock next", Ended(Step::Verify, Outcome::Done), {}, true, {{}, "", true}},
        {"checksum verified", Ended(Step::Checksum, Outcome::Done), {}, false, {{"Complete!"}, ""}},
        {"mismatch",
         mismatch,
         {},
         false,
         {{"verify: 3 bytes differ; first at 0x0005: file 83, chip C3", "Verify Error !!!"}, ""}},
        {"checksum mismatch",
         Ended(Step::Checksum, Outcome::Mismatch),
         {},
         true,
         {{"Verify Error !!!"}, ""}},
        {"checksum without value",
         Ended(Step::Checksum, Outcome::Failed),
         {},
         false,
         {{"Verify Error !!!"}, ""}},
        {"locked", Ended(Step::Lock, Outcome::Done), {}, false, {{"Complete!"}, ""}},
        {"lock unanswered",
         Ended(Step::Lock, Outcome::Failed),
         {},
         false,
         {{"Locking Error!!!"}, ""}},
        {"lock not taken",
         Ended(Step::Lock, Outcome::NotLocked),
         {},
         false,
         {{"Locking Error!!!"}, ""}},
        {"read", Ended(Step::Read, Outcome::Done), {}, false, {{}, "", true}},
        {"counter timeout",
         Ended(Step::Counter, Outcome::Failed),
         LinkFailure{LinkFault::CounterTimeout, ""},
         false,
         {{}, "Communication Timeout!!!"}},
        {"handshake",
         Ended(Step::Write, Outcome::Failed),
         LinkFailure{LinkFault::CommunicationError, ""},
         false,
         {{}, "Communication Error!!!"}},
        {"no prompt",
         Ended(Step::Erase, Outcome::Failed),
         LinkFailure{LinkFault::PromptTimeout, ""},
         false,
         {{}, "Timeout Error !!!"}},
        {"read-back silent",
         Ended(Step::Verify, Outcome::ReadBackFailed),
         LinkFailure{LinkFault::ByteTimeout, ""},
         true,
         {{}, "Timeout Error!!!"}},
        {"port lost",
         Ended(Step::Read, Outcome::PortFailed),
         LinkFailure{LinkFault::ByteTimeout, ""},
         false,
         {{}, "Timeout Error!!!"}},
        {"malformed pair",
         Ended(Step::Read, Outcome::ReadBackFailed),
         LinkFailure{LinkFault::MalformedNumber, "G\x01"},
         false,
         {{}, "'$G\\x01' is not a valid integer value"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Compares whole Shown values, so an extra or missing line fails just as wrong text does.
        EXPECT_EQ(texts::ShowResult(row.result, row.fault, row.lockFollows), row.shown);
    }
}

TEST(UploaderWindowTexts, EachPhaseShowsItsLineAndColour) {
    using texts::ShowPhase;
    // The two numbers appear in order inside the brackets, 3 and 10 as (3/10).
    EXPECT_EQ(ShowPhase(ChipPhase::EraseAttempt, 3, 10).line, "Erasing(3/10) ...");
    EXPECT_EQ(ShowPhase(ChipPhase::EraseAttempt, 3, 10).colour, GaugeColor::Yellow);
    EXPECT_EQ(ShowPhase(ChipPhase::Write, 0, 0).line, "Writing ...");
    // Write changes the line but leaves the colour unset.
    EXPECT_EQ(ShowPhase(ChipPhase::Write, 0, 0).colour, std::nullopt);
    // WriteTransfer is the reverse: no line, only the blue colour.
    EXPECT_EQ(ShowPhase(ChipPhase::WriteTransfer, 0, 0).line, "");
    EXPECT_EQ(ShowPhase(ChipPhase::WriteTransfer, 0, 0).colour, GaugeColor::Blue);
    EXPECT_EQ(ShowPhase(ChipPhase::Verify, 0, 0).line, "Verify ...");
    EXPECT_EQ(ShowPhase(ChipPhase::Verify, 0, 0).colour, GaugeColor::Green);
    EXPECT_TRUE(ShowPhase(ChipPhase::Verify, 0, 0).gaugeToZero);
    EXPECT_EQ(ShowPhase(ChipPhase::Read, 0, 0).line, "Reading...");
    EXPECT_EQ(ShowPhase(ChipPhase::Lock, 0, 0).line, "Locking ...");
}

TEST(UploaderWindowTexts, TheLinkShowsItsLinesAndPanels) {
    EXPECT_EQ(texts::LinkLineText(LinkLine::Connecting), "Connecting ...");
    EXPECT_EQ(texts::LinkLineText(LinkLine::Lost), "Connection Lost!!!");
    EXPECT_EQ(texts::LinkLineText(LinkLine::Identifying), "Identify your Chip...");
    // Panels that name no chip take nullptr and an empty code.
    EXPECT_EQ(texts::LinkPanelText(LinkPanel::Online, nullptr, ""), "ONLINE");
    EXPECT_EQ(texts::LinkPanelText(LinkPanel::Offline, nullptr, ""), "OFFLINE");
    // The Family panel takes its text from the family FindFamily returns for 1.
    EXPECT_EQ(texts::LinkPanelText(LinkPanel::Family, FindFamily(1), ""), "2051/4051 Found");
    // The code as the board named it, also one outside the table (OFFLINE follows it).
    EXPECT_EQ(texts::LinkPanelText(LinkPanel::ChipCode, FindFamily(2), "52"), "89C52 Found");
    EXPECT_EQ(texts::LinkPanelText(LinkPanel::ChipCode, FindFamily(2), "99"), "89C99 Found");
}

}  // namespace
