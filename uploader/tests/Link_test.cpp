// The link: COM buttons, probe timer, ONLINE / OFFLINE, identification and SendCommand.
#include <gmock/gmock.h>

#include "uploader/tests/EngineFixture.h"

using namespace uploader;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

std::vector<std::string> Tail(const std::vector<std::string>& v, size_t n) {
    return {v.end() - static_cast<std::ptrdiff_t>(std::min(n, v.size())), v.end()};
}

size_t CountOf(const std::vector<uint8_t>& bytes, uint8_t value) {
    return static_cast<size_t>(std::count(bytes.begin(), bytes.end(), value));
}

}  // namespace

using LinkTest = EngineTest;

// Walks the link through every state of its table and back, against the simulated board.
TEST_F(LinkTest, StatesAndTransitions) {
    auto& b = UseBoard(boardsim::Chip::AT89C52);
    port.AddDevice(Com3, nullptr);  // opens, never answers

    // Window creation: the scan enables the buttons of the ports that open.
    engine.FormCreate();
    EXPECT_EQ(view.comEnabled, (std::array<bool, 4>{true, false, true, false}));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(engine.CommPort.ComPort(), PortNumber::pnCOM4);
    EXPECT_FALSE(view.timerEnabled);
    EXPECT_TRUE(view.lines.empty());
    EXPECT_EQ(view.panel, "OFFLINE");

    // Closed -> probing.
    engine.BtnCom1Click(1, true);
    EXPECT_THAT(view.lines, ElementsAre("Connecting ..."));
    ASSERT_TRUE(port.IsOpen());
    EXPECT_EQ(port.OpenedName(), Com1);
    EXPECT_TRUE(port.Settings().dtr);
    EXPECT_TRUE(port.Settings().rts);
    EXPECT_EQ(port.Settings().baud, 9600u);
    EXPECT_TRUE(view.timerEnabled);
    EXPECT_FALSE(engine.Online);

    // Probing -> online -> identified, in one tick.
    engine.Timer1Timer();
    EXPECT_TRUE(engine.Online);
    EXPECT_EQ(engine.ChipFamily, 2);
    EXPECT_THAT(Tail(view.panelHistory, 2), ElementsAre("ONLINE", "89C52 Found"));
    EXPECT_EQ(engine.HexRead1.MemorySize(), 8192);
    EXPECT_TRUE(view.sendReadEnabled);
    EXPECT_TRUE(view.verifyGroupVisible);
    EXPECT_FALSE(view.memoryGroupVisible);
    EXPECT_THAT(view.lines, ElementsAre("Connecting ...", "Identify your Chip..."));
    EXPECT_EQ(CountOf(b.Received(), 'p'), 1u);

    // Identified: the ticks only probe.
    engine.Timer1Timer();
    EXPECT_EQ(CountOf(b.Received(), 'p'), 1u);
    EXPECT_EQ(view.panel, "89C52 Found");
    EXPECT_EQ(view.lines.size(), 2u);

    // Any open state -> probing, no answer: "Connection Lost!!!" once.
    b.SetSilent(true);
    engine.Timer1Timer();
    engine.Timer1Timer();
    EXPECT_FALSE(engine.Online);
    EXPECT_EQ(engine.ChipFamily, 0);
    EXPECT_EQ(view.panel, "OFFLINE");
    EXPECT_FALSE(view.sendReadEnabled);
    EXPECT_FALSE(view.verifyGroupVisible);
    EXPECT_FALSE(view.memoryGroupVisible);
    EXPECT_THAT(view.lines,
                ElementsAre("Connecting ...", "Identify your Chip...", "Connection Lost!!!"));
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(view.timerEnabled);

    // The link recovers by itself.
    b.SetSilent(false);
    engine.Timer1Timer();
    EXPECT_EQ(engine.ChipFamily, 2);
    EXPECT_EQ(view.panel, "89C52 Found");

    // Any state -> closed: releasing the button leaves only "Connection Lost!!!".
    engine.BtnCom1Click(1, false);
    EXPECT_THAT(view.lines, ElementsAre("Connection Lost!!!"));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(view.timerEnabled);
    EXPECT_FALSE(engine.Online);
    EXPECT_EQ(view.panel, "OFFLINE");
}

// Disconnect's order: clear, timer off, offline (with its line), buttons released, port closed.
TEST_F(LinkTest, DisconnectOrder) {
    UseBoard(boardsim::Chip::AT89C55);
    ConnectAndIdentify();
    const size_t mark = view.events.size();
    engine.BtnExitClick();
    const std::vector<std::string> tail(view.events.begin() + static_cast<std::ptrdiff_t>(mark),
                                        view.events.end());
    EXPECT_THAT(tail, ElementsAre("clear", "timer:off", "log:Connection Lost!!!", "panel:OFFLINE",
                                  "release"));
    EXPECT_FALSE(port.IsOpen());

    // Exit while offline: nothing but the clear.
    engine.BtnCom1Click(1, true);
    engine.BtnExitClick();
    EXPECT_TRUE(view.lines.empty());
}

struct IdentifyCase {
    const char* name;
    std::string probe;
    std::optional<std::string> chipCode;  // answer to "p"; none: no answer at all
    int family;
    std::vector<std::string> panelTail;  // the last link panel texts of the tick
    uint16_t memorySize;
    bool online;
};

class IdentifyTest : public EngineTest, public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(IdentifyTest, FamilyPanelAndSize) {
    const IdentifyCase& c = GetParam();
    std::map<uint8_t, std::string> table{{13, c.probe}};
    if (c.chipCode) table['p'] = *c.chipCode;
    auto& device = UseScript(table);

    engine.BtnCom1Click(1, true);
    engine.Timer1Timer();

    EXPECT_EQ(engine.ChipFamily, c.family);
    EXPECT_EQ(engine.Online, c.online);
    EXPECT_THAT(Tail(view.panelHistory, c.panelTail.size()), ElementsAreArray(c.panelTail));
    EXPECT_EQ(engine.HexRead1.MemorySize(), c.memorySize);
    EXPECT_EQ(view.memoryGroupVisible, c.family == 1);
    EXPECT_EQ(view.verifyGroupVisible, c.family == 2);
    EXPECT_EQ(view.sendReadEnabled, c.family != 0);
    EXPECT_THAT(view.lines, ElementsAre("Connecting ...", "Identify your Chip..."));
    const bool asked =
        c.probe.find("051") == std::string::npos && c.probe.find("55") != std::string::npos;
    EXPECT_EQ(CountOf(device.received, 'p'), asked ? 1u : 0u);

    // Identification runs again on the next tick exactly when no family was set.
    engine.Timer1Timer();
    EXPECT_EQ(view.lines.size(), c.family == 0 ? 3u : 2u);
    if (c.family == 0) {
        EXPECT_EQ(view.lines.back(), "Identify your Chip...");
        const auto recent = Tail(view.panelHistory, 3);
        EXPECT_NE(std::find(recent.begin(), recent.end(), "ONLINE"), recent.end());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, IdentifyTest,
    ::testing::Values(
        IdentifyCase{"Programmer2051",
                     answers::Banner2051,
                     std::nullopt,
                     1,
                     {"ONLINE", "2051/4051 Found"},
                     2048,
                     true},
        IdentifyCase{"Both051And55CountAs2051",
                     "\r\n051 / 55\r\n>",
                     answers::ChipCode("52"),
                     1,
                     {"ONLINE", "2051/4051 Found"},
                     2048,
                     true},
        IdentifyCase{"Code51",
                     answers::Banner89C5x,
                     answers::ChipCode("51"),
                     2,
                     {"ONLINE", "89C51 Found"},
                     4096,
                     true},
        IdentifyCase{"Code52",
                     answers::Banner89C5x,
                     answers::ChipCode("52", '1'),
                     2,
                     {"ONLINE", "89C52 Found"},
                     8192,
                     true},
        IdentifyCase{"Code55",
                     answers::Banner89C5x,
                     answers::ChipCode("55"),
                     2,
                     {"ONLINE", "89C55 Found"},
                     20480,
                     true},
        IdentifyCase{"CodeAfterBlankAndControls",
                     answers::Banner89C5x,
                     std::string("\r\n\t 52 ok >"),
                     2,
                     {"ONLINE", "89C52 Found"},
                     8192,
                     true},
        IdentifyCase{"UnknownCode61",
                     answers::Banner89C5x,
                     answers::ChipCode("61"),
                     0,
                     {"ONLINE", "89C61 Found", "OFFLINE"},
                     2048,
                     true},
        IdentifyCase{
            "NoChipCodeAnswer", answers::Banner89C5x, std::nullopt, 0, {"ONLINE"}, 2048, true},
        IdentifyCase{"NeitherText",
                     "\r\nSome Programmer\r\n>",
                     answers::ChipCode("52"),
                     0,
                     {"ONLINE"},
                     2048,
                     true}),
    [](const auto& row) { return std::string(row.param.name); });

// The 'p' exchange that gets no answer waits its 10 s (rounded up to whole read passes).
TEST_F(LinkTest, ChipCodeTimeoutTakesTenSeconds) {
    UseScript({{13, answers::Banner89C5x}});
    engine.BtnCom1Click(1, true);
    const uint64_t start = Now();
    engine.Timer1Timer();
    // Probe: 1000 ms pause, the answer, 501 ms of silence. 'p': 1000 ms pause, then passes of
    // 501 ms until 10 s have passed.
    EXPECT_EQ(Now() - start, 1000u + 501u + 1000u + 20u * 501u);
}

TEST_F(LinkTest, SecondComButtonKeepsFirstPortOpen) {
    UseBoard(boardsim::Chip::AT89C51);
    port.AddDevice(Com3, nullptr);
    engine.BtnCom1Click(1, true);
    engine.BtnCom1Click(3, true);  // the window has popped BtnCom1 up without its handler
    EXPECT_THAT(view.lines, ElementsAre("Connecting ...", "Connecting ..."));
    EXPECT_EQ(port.OpenedName(), Com1);
    EXPECT_EQ(port.OpenCount(), 1);
    EXPECT_EQ(engine.CommPort.ComPort(), PortNumber::pnCOM1);
    EXPECT_TRUE(view.timerEnabled);
    engine.Timer1Timer();
    EXPECT_EQ(view.panel, "89C51 Found");
}

TEST_F(LinkTest, TagOutsideOneToFourKeepsSelection) {
    port.AddDevice(Com3, nullptr);
    engine.BtnCom1Click(3, true);
    engine.BtnCom1Click(3, false);
    engine.BtnCom1Click(7, true);
    EXPECT_EQ(port.OpenedName(), Com3);
    EXPECT_TRUE(port.IsOpen());
}

// A port that failed to open: SendCommand waits out its deadline and returns false, the
// probes fail without a log line.
TEST_F(LinkTest, PortThatFailedToOpen) {
    engine.BtnCom1Click(2, true);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(view.timerEnabled);

    const uint64_t start = Now();
    EXPECT_FALSE(engine.SendCommand(13, 3));
    EXPECT_EQ(Now() - start, 1000u + 3001u);
    EXPECT_EQ(engine.Reply, std::string(70, ' '));
    EXPECT_TRUE(view.timerEnabled);

    engine.Timer1Timer();
    engine.Timer1Timer();
    EXPECT_THAT(view.lines, ElementsAre("Connecting ..."));
    EXPECT_EQ(view.panel, "OFFLINE");
    EXPECT_FALSE(engine.Online);
}

TEST_F(LinkTest, UnpluggedAdapterIsLostOnce) {
    UseBoard(boardsim::Chip::AT89C55);
    ConnectAndIdentify();
    port.Unplug();
    engine.Timer1Timer();
    engine.Timer1Timer();
    EXPECT_EQ(std::count(view.lines.begin(), view.lines.end(), "Connection Lost!!!"), 1);
    EXPECT_EQ(view.panel, "OFFLINE");
    EXPECT_FALSE(engine.CommPort.IsOpen());
    EXPECT_EQ(engine.ChipFamily, 0);
}

// A tick queued before Timer1 was stopped does nothing when it finally runs.
TEST_F(LinkTest, TickAfterTimerStoppedDoesNothing) {
    auto& b = UseBoard(boardsim::Chip::AT89C52);
    engine.BtnCom1Click(1, true);
    engine.BtnCom1Click(1, false);
    const uint64_t start = Now();
    const std::vector<std::string> events = view.events;
    engine.Timer1Timer();
    EXPECT_EQ(Now(), start);
    EXPECT_TRUE(b.Received().empty());
    EXPECT_EQ(view.events, events);  // no line, panel, timer or box
}

struct ExchangeCase {
    const char* name;
    // Sets up the answer to the command 'x'; gets the device and the clock.
    std::function<void(ScriptedDevice&, serial::VirtualClock&)> answer;
    uint8_t timeoutSeconds;
    bool result;
    std::string replyStart;  // Reply begins with this, blanks follow (unless fullReply)
    std::string fullReply;   // when set, the whole 70 characters
    uint64_t elapsedMs;
};

class ExchangeTest : public EngineTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeTest, ReplyAndDuration) {
    const ExchangeCase& c = GetParam();
    ScriptedDevice* device = nullptr;
    device = &UseScript([&](uint8_t byte) -> std::string {
        if (byte == 'x') c.answer(*device, clock);
        return {};
    });
    engine.BtnCom1Click(1, true);
    const size_t mark = view.events.size();
    const uint64_t start = Now();

    EXPECT_EQ(engine.SendCommand('x', c.timeoutSeconds), c.result);

    EXPECT_EQ(Now() - start, c.elapsedMs);
    ASSERT_EQ(engine.Reply.size(), 70u);
    if (!c.fullReply.empty()) {
        EXPECT_EQ(engine.Reply, c.fullReply);
    } else {
        EXPECT_EQ(engine.Reply, c.replyStart + std::string(70 - c.replyStart.size(), ' '));
    }
    // The command left after the 1000 ms pause; the timer was off for the whole exchange.
    ASSERT_EQ(device->received.size(), 1u);
    EXPECT_EQ(device->receivedAtUs[0] / 1000, start + 1000);
    EXPECT_EQ(view.events[mark], "timer:off");
    EXPECT_EQ(view.events.back(), "timer:on");
    EXPECT_EQ(engine.CommPort.PollingSuspension(), 0);
}

const std::string Seventy =
    "0123456789012345678901234567890123456789012345678901234567890123456789";

INSTANTIATE_TEST_SUITE_P(
    Passes, ExchangeTest,
    ::testing::Values(
        ExchangeCase{"PromptAtOnce",
                     [](ScriptedDevice& d, serial::VirtualClock& c) { d.Say("ok>", c.NowUs()); }, 2,
                     true, "ok>", "", 1000 + 501},
        ExchangeCase{"PromptInLaterPass",
                     [](ScriptedDevice& d, serial::VirtualClock& c) {
                         d.Say("abc", c.NowUs());
                         d.Say(">", c.NowUs() + 700'000);
                     },
                     2, true, ">bc", "", 1000 + 700 + 501},
        ExchangeCase{
            "MoreThanSeventyBytes",
            [](ScriptedDevice& d, serial::VirtualClock& c) { d.Say(Seventy + "ABCD>", c.NowUs()); },
            2, true, "", "ABCD>" + Seventy.substr(5), 1000 + 501},
        ExchangeCase{"NoAnswerTwoSeconds", [](ScriptedDevice&, serial::VirtualClock&) {}, 2, false,
                     "", "", 1000 + 4 * 501},
        ExchangeCase{
            "PromptJustBeforeDeadline",
            [](ScriptedDevice& d, serial::VirtualClock& c) { d.Say(">", c.NowUs() + 1'900'000); },
            2, true, ">", "", 1000 + 1900 + 501},
        ExchangeCase{"PromptAfterDeadline",
                     [](ScriptedDevice& d, serial::VirtualClock& c) {
                         d.Say("late>", c.NowUs() + 2'600'000);
                     },
                     2, false, "", "", 1000 + 4 * 501}),
    [](const auto& row) { return std::string(row.param.name); });

// Input that arrives before the command is sent is thrown away, not taken for the answer.
TEST_F(LinkTest, StaleInputIsNotAnAnswer) {
    auto& device = UseScript(std::map<uint8_t, std::string>{});
    engine.BtnCom1Click(1, true);
    device.Say("stale>", clock.NowUs() + 300'000);  // lands in the 1000 ms pause
    EXPECT_FALSE(engine.SendCommand('x', 1));
    EXPECT_EQ(engine.Reply.find("stale"), std::string::npos);
}

// A chip-code answer that never brings its prompt identifies nothing: Send and Read stay off
// (the default 2048 or an old size would go to the board as the count) until a later tick
// gets a complete answer.
TEST_F(LinkTest, SendAndReadWaitForACompleteChipCode) {
    int asked = 0;
    UseScript([&asked](uint8_t byte) -> std::string {
        if (byte == 13) return answers::Banner89C5x;
        if (byte != 'p') return {};
        ++asked;
        return asked == 1 ? "\n520,0 ok\r\n" : answers::ChipCode("52");
    });
    engine.BtnCom1Click(1, true);

    const uint64_t start = Now();
    engine.Timer1Timer();
    EXPECT_EQ(asked, 1);
    EXPECT_GE(Now() - start, 10'000u) << "the incomplete answer was waited for";
    EXPECT_EQ(engine.ChipFamily, 0);
    EXPECT_FALSE(view.sendReadEnabled);
    EXPECT_FALSE(view.verifyGroupVisible);
    EXPECT_EQ(view.panel, "ONLINE");

    engine.Timer1Timer();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(engine.ChipFamily, 2);
    EXPECT_TRUE(view.sendReadEnabled);
    EXPECT_EQ(view.panel, "89C52 Found");
    EXPECT_EQ(engine.HexRead1.MemorySize(), 8192u);
}

// After a hang-up the COM button stays down; the probe reopens the port, so a board that
// comes back on the same device is found and identified at the first probe after it.
TEST_F(LinkTest, BoardBackOnTheSameDeviceIsFoundAtTheNextProbe) {
    UseBoard(boardsim::Chip::AT89C55);
    ConnectAndIdentify();
    port.Unplug();
    engine.Timer1Timer();  // the line is lost
    engine.Timer1Timer();  // the device is still gone: nothing to open
    EXPECT_EQ(view.panel, "OFFLINE");
    EXPECT_FALSE(port.IsOpen());
    const int opens = port.OpenCount();

    boardsim::Config config;
    config.generation = boardsim::Generation::Old;
    config.chip = boardsim::Chip::AT89C51;
    boardsim::Board restarted(config);
    port.AddDevice(Com1, &restarted);
    engine.Timer1Timer();
    EXPECT_EQ(port.OpenCount(), opens + 1);
    EXPECT_TRUE(engine.Online);
    EXPECT_EQ(view.panel, "89C51 Found");
    EXPECT_TRUE(view.sendReadEnabled);
    EXPECT_EQ(engine.HexRead1.MemorySize(), 4096u);
    EXPECT_EQ(std::count(view.lines.begin(), view.lines.end(), "Connection Lost!!!"), 1);
    engine.BtnCom1Click(1, false);  // the board must not outlive the port's use of it
}

// A released button (or Exit, or Scan Port) leaves the port closed: the probes that follow do
// not reopen it.
TEST_F(LinkTest, ReleasedButtonDoesNotReopen) {
    UseBoard(boardsim::Chip::AT89C52);
    engine.BtnCom1Click(1, true);
    engine.BtnCom1Click(1, false);
    engine.SetTimer1Enabled(true);
    engine.Timer1Timer();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.OpenCount(), 1);
}

namespace {

// A board (or a USB device at the wrong speed) that streams without end and never sends '>'.
class StreamingDevice : public serial::IDevice {
public:
    void Receive(uint8_t /*byte*/, uint64_t /*atUs*/) override {}
    std::optional<uint64_t> NextOutputAtUs() const override { return nextUs_; }
    size_t Transmit(uint64_t untilUs, std::vector<uint8_t>& out) override {
        size_t n = 0;
        for (; nextUs_ <= untilUs; nextUs_ += ByteUs, ++n)
            out.push_back(static_cast<uint8_t>('A' + n % 26));
        sent += n;
        return n;
    }
    static constexpr uint64_t ByteUs = 1042;  // one character at 9600 baud
    uint64_t sent = 0;

private:
    uint64_t nextUs_ = 0;
};

}  // namespace

// An answer that never ends keeps at most the answer's own size and ends at its deadline.
TEST_F(LinkTest, EndlessAnswerIsBoundedInSizeAndTime) {
    StreamingDevice device;
    port.AddDevice(Com1, &device);
    engine.BtnCom1Click(1, true);
    const uint64_t start = Now();
    EXPECT_FALSE(engine.SendCommand('p', 10));
    EXPECT_LE(Now() - start, 1000u + 10'000u + 501u);
    EXPECT_EQ(engine.Reply.size(), 70u);
    EXPECT_GT(device.sent, 9000u) << "the stream was read, not left in the port";
    engine.Timer1Timer();
    EXPECT_FALSE(engine.Online);
    EXPECT_EQ(engine.Reply.size(), 70u);
    engine.BtnCom1Click(1, false);
}
