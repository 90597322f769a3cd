// The port rules, the exchange primitive and target detection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "downloader/tests/EngineFixture.h"

using namespace downloader;

using ::testing::ElementsAre;
using namespace dltest;

namespace {

class ComPortTest : public ::testing::Test {
protected:
    serial::VirtualClock clock;
    serial::MemoryPort port{clock};
    ScriptedDevice a;
    ScriptedDevice b;
    TComPort com{port};

    void SetUp() override {
        port.AddDevice("COM1", &a);
        port.AddDevice("COM2", &b);
    }
};

TEST_F(ComPortTest, NameRulesAndModemLines) {
    EXPECT_EQ(com.Port(), "COM1");
    com.SetPort("COM2");  // closed: only stored
    EXPECT_EQ(port.OpenCount(), 0);
    com.Open();
    com.Open();  // nothing when open
    EXPECT_EQ(port.OpenCount(), 1);
    EXPECT_EQ(port.OpenedName(), "COM2");
    EXPECT_FALSE(port.Settings().dtr);
    EXPECT_FALSE(port.Settings().rts);
    EXPECT_EQ(port.Settings().baud, 9600u);

    com.SetPort("COM2");  // same name: nothing
    EXPECT_EQ(port.OpenCount(), 1);
    com.SetPort("COM1");  // open: reopened under the new name
    EXPECT_TRUE(com.Connected());
    EXPECT_EQ(port.OpenedName(), "COM1");
    EXPECT_EQ(port.OpenCount(), 2);

    EXPECT_THROW(com.SetPort("COM9"), serial::PortError);
    EXPECT_FALSE(com.Connected());
    EXPECT_EQ(com.Port(), "COM9");
}

TEST_F(ComPortTest, ReadByteWaitsAtMost1100Ms) {
    com.Open();
    uint8_t byte = 0;
    const uint64_t start = clock.NowMs();
    EXPECT_EQ(com.ReadByte(byte), 0u);
    EXPECT_EQ(clock.NowMs() - start, 1100u);

    a.Answer('x', {"AB"});
    com.WriteByte('x');
    EXPECT_EQ(com.InputCount(), 0u);  // the answer is still on the line
    clock.PauseMs(5);
    EXPECT_EQ(com.InputCount(), 2u);
    EXPECT_EQ(com.ReadText(1), "A");
    com.Unread("Z");
    EXPECT_EQ(com.InputCount(), 2u);
    EXPECT_EQ(com.ReadByte(byte), 1u);
    EXPECT_EQ(byte, 'Z');
    com.ClearBuffers();
    EXPECT_EQ(com.InputCount(), 0u);
}

TEST_F(ComPortTest, PutBackBytesComeFirstInOrderWhateverIsHalfConsumed) {
    com.Open();
    uint8_t byte = 0;
    com.Unread("abcd");
    ASSERT_EQ(com.ReadByte(byte), 1u);
    EXPECT_EQ(byte, 'a');
    com.Unread("Z");  // in front of what is left of the earlier put-back
    EXPECT_EQ(com.InputCount(), 4u);
    EXPECT_EQ(com.ReadText(2), "Zb");
    EXPECT_EQ(com.WaitText(0), "cd");
    EXPECT_EQ(com.InputCount(), 0u);

    // A long put-back taken back a byte at a time, as a read-back does, arrives whole.
    std::string back(4096, '\0');
    for (size_t i = 0; i < back.size(); ++i) back[i] = static_cast<char>('0' + i % 10);
    com.Unread(back);
    std::string taken;
    while (com.InputCount() > 0 && com.ReadByte(byte) == 1) taken += static_cast<char>(byte);
    EXPECT_EQ(taken, back);
}

class SendAndWaitTest : public EngineTest {
protected:
    ScriptedDevice device;
    void SetUp() override {
        port.AddDevice("COM1", &device);
        engine.ComPort().Open();
    }
};

TEST_F(SendAndWaitTest, CommandZeroSendsNothingAndSilenceLastsTheTimeOut) {
    std::string reply = "old";
    const uint64_t start = clock.NowMs();
    engine.SendAndWait(0, '>', reply, 700);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(clock.NowMs() - start, 700u);
    EXPECT_TRUE(port.Written().empty());
}

TEST_F(SendAndWaitTest, WithoutTerminatorReturnsEverythingAfterTheTimeOut) {
    device.Answer('p', {"x52,0"});
    std::string reply;
    const uint64_t start = clock.NowMs();
    engine.SendAndWait('p', '>', reply, 30000);
    EXPECT_EQ(reply, "x52,0");
    EXPECT_EQ(clock.NowMs() - start, 30000u);
    EXPECT_EQ(device.ReceivedText(), "p");
}

TEST_F(SendAndWaitTest, EndsAtTheTerminatorAndLeavesWhatFollowsForTheNextRead) {
    // Earlier leftovers count as part of the answer; the bytes after the terminator (here
    // the first XON of a write) are not swallowed.
    device.Answer('?', {"old"});
    engine.ComPort().WriteByte('?');
    clock.PauseMs(10);
    device.Answer('w', {"w\x11"});
    std::string reply;
    const uint64_t start = clock.NowMs();
    engine.SendAndWait('w', 'w', reply, 1000);
    EXPECT_EQ(reply, "oldw");
    EXPECT_LT(clock.NowMs() - start, 5u);
    uint8_t byte = 0;
    ASSERT_EQ(engine.ComPort().ReadByte(byte), 1u);
    EXPECT_EQ(byte, 0x11);
}

// Once it has received a byte, answers with `perMs` bytes of 'x' every millisecond (a USB
// device that ignores the baud rate) and, after `total` bytes, with the terminator (never when
// total is 0).
class StreamingDevice : public serial::IDevice {
public:
    size_t perMs = 100;
    size_t total = 0;
    size_t sent = 0;

    void Receive(uint8_t, uint64_t atUs) override {
        if (!startUs_) startUs_ = atUs;
    }
    std::optional<uint64_t> NextOutputAtUs() const override {
        if (!startUs_ || (total != 0 && sent > total)) return std::nullopt;
        return *startUs_ + (sent / perMs + 1) * 1000;
    }
    size_t Transmit(uint64_t untilUs, std::vector<uint8_t>& out) override {
        size_t n = 0;
        while (NextOutputAtUs() && *NextOutputAtUs() <= untilUs) {
            out.push_back(total != 0 && sent == total ? '>' : 'x');
            ++sent;
            ++n;
        }
        return n;
    }

private:
    std::optional<uint64_t> startUs_;
};

class BoundedAnswerTest : public EngineTest {
protected:
    StreamingDevice device;
    void SetUp() override {
        port.AddDevice("COM1", &device);
        engine.ComPort().Open();
    }
};

TEST_F(BoundedAnswerTest, AnAnswerWithoutEndKeepsItsFirst64KiBAndLastsTheTimeOut) {
    std::string reply;
    const uint64_t start = clock.NowMs();
    engine.SendAndWait('p', '>', reply, 30000);
    EXPECT_EQ(clock.NowMs() - start, 30000u);
    EXPECT_GT(device.sent, 2'000'000u) << "the device did not stream";
    EXPECT_EQ(reply.size(), TEngine::MaxAnswerBytes);
    EXPECT_EQ(reply.find_first_not_of('x'), std::string::npos);
}

TEST_F(BoundedAnswerTest, TheTerminatorPastTheLimitStillEndsTheAnswer) {
    device.total = 500'000;  // the '>' comes after 5 s of streaming
    std::string reply;
    const uint64_t start = clock.NowMs();
    engine.SendAndWait('p', '>', reply, 30000);
    // Ends when the '>' arrives, 5 s into the stream, not at the time-out.
    EXPECT_GE(clock.NowMs() - start, 5000u);
    EXPECT_LT(clock.NowMs() - start, 5010u);
    EXPECT_EQ(reply.size(), TEngine::MaxAnswerBytes);
    EXPECT_EQ(engine.ComPort().InputCount(), 0u);
}

// ---- Detection ----------------------------------------------------------------------------

class DetectionTest : public EngineTest {};

TEST_F(DetectionTest, NoPortListed) {
    EXPECT_FALSE(operations.Timer1Timer(0));
    EXPECT_EQ(view.status, "Available port not found!");
    EXPECT_EQ(engine.TargetChip(), 0);
    EXPECT_EQ(port.OpenCount(), 0);
    EXPECT_FALSE(operations.Busy());
}

TEST_F(DetectionTest, PortsThatDoNotOpenAreSkipped) {
    ports = {"COM7", "COM8"};
    EXPECT_FALSE(engine.Timer1Timer());
    EXPECT_EQ(view.status, "Available port not found!");
}

TEST_F(DetectionTest, BoardOnTheSecondPort) {
    port.AddDevice("COM1", nullptr);  // opens, never answers
    ports.push_back("COM1");
    boardsim::Board& board = AddBoard("COM2", boardsim::Chip::AT89C52);
    const uint64_t start = clock.NowMs();
    EXPECT_TRUE(engine.Timer1Timer());
    EXPECT_EQ(engine.PortList(), (std::vector<std::string>{"COM1", "COM2"}));
    EXPECT_THAT(view.statuses, ElementsAre("Try to connect by : COM1", "Try to connect by : COM2",
                                           "Identify target chip ...", ""));
    EXPECT_EQ(Sent(), "\r\rp");              // a CR to each port, "p" to the one that answered
    EXPECT_GE(clock.NowMs() - start, 500u);  // the silent port had its 500 ms
    EXPECT_EQ(engine.TargetChip(), 3);
    EXPECT_EQ(engine.SourceImage().Size(), 8192);
    EXPECT_EQ(engine.ChipImage().Size(), 8192);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.OpenedName(), "COM2");
    EXPECT_EQ(std::string(board.Received().begin(), board.Received().end()), "\rp");

    // Found: the next ticks only probe the open port and identify anew.
    EXPECT_FALSE(engine.Timer1Timer());
    EXPECT_EQ(port.OpenCount(), 2);
    EXPECT_EQ(std::string(board.Received().begin(), board.Received().end()), "\rp\rp");
    EXPECT_EQ(view.statuses.size(), 4u);
}

TEST_F(DetectionTest, PortsThatOpenButStaySilentEmptyThePanel) {
    port.AddDevice("COM1", nullptr);
    port.AddDevice("COM2", nullptr);
    ports = {"COM1", "COM2"};
    EXPECT_FALSE(engine.Timer1Timer());
    EXPECT_EQ(view.status, "");
    EXPECT_EQ(engine.TargetChip(), 0);
    EXPECT_EQ(port.OpenedName(), "COM2");  // the last candidate stays open
    EXPECT_TRUE(port.IsOpen());
}

TEST_F(DetectionTest, EachChipKey) {
    struct Case {
        boardsim::Chip chip;
        uint8_t code;
        uint16_t size;
    };
    const Case cases[] = {
        {boardsim::Chip::AT89C51, 1, 4096},  {boardsim::Chip::AT89LV51, 2, 4096},
        {boardsim::Chip::AT89C52, 3, 8192},  {boardsim::Chip::AT89LV52, 4, 8192},
        {boardsim::Chip::AT89C55, 5, 20480}, {boardsim::Chip::AT89LV55, 6, 20480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        serial::MemoryPort freshPort(clock);
        std::vector<std::string> names{"COM1"};
        EngineEvents freshView;
        TEngine fresh(
            freshPort, clock, [&] { return names; }, freshView);
        boardsim::Config config;
        config.chip = c.chip;
        boardsim::Board board(config);
        freshPort.AddDevice("COM1", &board);
        EXPECT_TRUE(fresh.Timer1Timer());
        EXPECT_EQ(fresh.TargetChip(), c.code);
        EXPECT_EQ(fresh.SourceImage().Size(), c.size);
        EXPECT_EQ(fresh.ChipImage().Size(), c.size);
    }
}

TEST_F(DetectionTest, The2051BannerSendsNoP) {
    boardsim::Board& board = AddBoard("COM1", boardsim::Chip::AT89C2051);
    EXPECT_TRUE(engine.Timer1Timer());
    EXPECT_EQ(engine.TargetChip(), 7);
    EXPECT_EQ(std::string(board.Received().begin(), board.Received().end()), "\r");
    EXPECT_EQ(engine.SourceImage().Size(), 0);  // sized by the window's choice, not here
    EXPECT_EQ(engine.ChipImage().Size(), 0);
    EXPECT_FALSE(engine.Timer1Timer());
    EXPECT_EQ(std::string(board.Received().begin(), board.Received().end()), "\r\r");
}

// Answers to "p" that a real board would not give, through a scripted device.
TEST_F(DetectionTest, OddAnswersToP) {
    struct Case {
        const char* answer;
        uint8_t code;
    };
    const Case cases[] = {
        {"x62,1>", 4},  // 89LV52
        {"x16>", 0},    // found only across two keys
        {"x5", 1},      // two characters: the key is "5" alone, found at position 1
        {"x6", 2},      // "6" first stands at position 3
        {"x1", 0},      // "1" first stands at position 2
        {"x>", 0},      // key ">": not found
        {"5", 0},       // one character: empty key
        {"x99>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ScriptedDevice device;
        device.Answer('\r', {"Vexo>"});
        device.Answer('p', {c.answer});
        serial::MemoryPort freshPort(clock);
        freshPort.AddDevice("COM1", &device);
        EngineEvents freshView;
        TEngine fresh(
            freshPort, clock, [] { return std::vector<std::string>{"COM1"}; }, freshView);
        fresh.SetTargetChip(5);  // a known chip before: a key that names none drops it to 0
        fresh.ComPort().Open();
        fresh.Timer1Timer();
        EXPECT_EQ(fresh.TargetChip(), c.code);
        const uint16_t size = c.code == 4 ? 8192 : c.code == 1 || c.code == 2 ? 4096 : 20480;
        EXPECT_EQ(fresh.SourceImage().Size(), size);
        EXPECT_EQ(fresh.ChipImage().Size(), size);
    }
}

TEST_F(DetectionTest, NoAnswerToPKeepsTheChip) {
    ScriptedDevice device;
    device.Answer('\r', {"Vexo>"});
    port.AddDevice("COM1", &device);
    ports = {"COM1"};
    engine.SetTargetChip(3);
    engine.ComPort().Open();
    const uint64_t start = clock.NowMs();
    EXPECT_FALSE(engine.Timer1Timer());
    EXPECT_GE(clock.NowMs() - start, 30000u);  // "p" had its full 30 s
    EXPECT_LT(clock.NowMs() - start, 30100u);
    EXPECT_EQ(engine.TargetChip(), 3);
    EXPECT_EQ(device.ReceivedText(), "\rp");
}

TEST_F(DetectionTest, SilentForOneTickThenScannedAgain) {
    boardsim::Board& board = Connect(boardsim::Chip::AT89C51);
    board.SetSilent(true);
    EXPECT_TRUE(engine.Timer1Timer());
    EXPECT_EQ(engine.TargetChip(), 0);
    EXPECT_EQ(engine.SourceImage().Size(), 4096);  // sizes stay
    EXPECT_TRUE(view.statuses.empty());            // the probe writes nothing into the panel
    EXPECT_EQ(engine.SizeImagesForTarget(0), nullptr);

    board.SetSilent(false);
    EXPECT_TRUE(engine.Timer1Timer());
    EXPECT_THAT(view.statuses,
                ElementsAre("Try to connect by : COM1", "Identify target chip ...", ""));
    EXPECT_EQ(engine.TargetChip(), 1);
}

TEST_F(DetectionTest, PulledAdapterIsReportedOnceAndPollingGoesOn) {
    boardsim::Board& board = Connect(boardsim::Chip::AT89C55);
    port.Unplug();
    EXPECT_TRUE(operations.Timer1Timer(0));
    EXPECT_EQ(engine.TargetChip(), 0);
    EXPECT_FALSE(operations.Busy());
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_THAT(view.errors[0], ::testing::HasSubstr("COM1"));
    EXPECT_FALSE(port.IsOpen());

    // Gone from the system: the scans find nothing and say so, without more error boxes.
    EXPECT_FALSE(engine.Timer1Timer());
    EXPECT_FALSE(engine.Timer1Timer());
    EXPECT_EQ(view.status, "Available port not found!");
    EXPECT_EQ(view.errors.size(), 1u);

    // Plugged in again: found on the next tick.
    port.AddDevice("COM1", &board);
    EXPECT_TRUE(engine.Timer1Timer());
    EXPECT_EQ(engine.TargetChip(), 5);
}

TEST_F(DetectionTest, ListingErrorLeavesBusyClear) {
    TProgrammer failing(port, clock, []() -> std::vector<std::string> {
        throw serial::PortError("cannot list ports");
    });
    TWindowOperations failingOperations(failing, view);
    EXPECT_THROW(failingOperations.Timer1Timer(0), serial::PortError);
    EXPECT_FALSE(failingOperations.Busy());
}

TEST(TargetRowTest, Code7SizesBothImagesFromTheChoice) {
    serial::VirtualClock clock;
    serial::MemoryPort port(clock);
    EngineEvents view;
    TEngine engine(port, clock, nullptr, view);
    engine.SetTargetChip(5);
    EXPECT_EQ(engine.SourceImage().Size(), 20480);
    engine.SetTargetChip(7);
    EXPECT_EQ(engine.SourceImage().Size(), 20480);  // SetTargetChip leaves code 7 alone
    const ChipInfo* row = engine.SizeImagesForTarget(0);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, "89C2051/4051");
    EXPECT_EQ(engine.SourceImage().Size(), 2048);
    EXPECT_EQ(engine.ChipImage().Size(), 2048);
    engine.SetMemSizeChoice(1);
    EXPECT_EQ(engine.SourceImage().Size(), 4096);
    EXPECT_EQ(engine.ChipImage().Size(), 4096);
    EXPECT_THROW(engine.SetMemSizeChoice(2), std::invalid_argument);
}

}  // namespace

// ---- Why no port was found ----------------------------------------------------------------

namespace {

// An in-memory port whose named devices refuse to open, each for a given reason.
class RefusingPort : public serial::MemoryPort {
public:
    using serial::MemoryPort::MemoryPort;
    std::map<std::string, serial::OpenFailure> refuse;

    void Open(const std::string& name, const serial::LineSettings& settings) override {
        const auto it = refuse.find(name);
        if (it != refuse.end()) throw serial::PortOpenError(name, it->second, "Input/output error");
        serial::MemoryPort::Open(name, settings);
    }
};

class PortDiagnosisTest : public ::testing::Test {
protected:
    serial::VirtualClock clock;
    RefusingPort port{clock};
    std::vector<std::string> ports;
    RecordingView view;
    TProgrammer programmer{port, clock, [this] { return ports; }};
    TEngine& engine = programmer.Engine();
    TWindowOperations operations{programmer, view};
};

TEST_F(PortDiagnosisTest, TheHintNamesEachPortTriedAndWhy) {
    port.refuse = {{"/dev/ttyS0", serial::OpenFailure::PermissionDenied},
                   {"/dev/ttyS1", serial::OpenFailure::PermissionDenied},
                   {"/dev/ttyUSB0", serial::OpenFailure::InUse},
                   {"/dev/ttyUSB1", serial::OpenFailure::NotFound},
                   {"/dev/ttyUSB2", serial::OpenFailure::Other}};
    port.AddDevice("/dev/pts/3", nullptr);  // opens, nothing answers
    ports = {"/dev/pts/3",   "/dev/ttyS0",   "/dev/ttyS1",
             "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"};
    EXPECT_FALSE(engine.Timer1Timer());
    EXPECT_EQ(view.status, "");  // one port opened: the scan's own rule for the text
    EXPECT_EQ(view.hint,
              "/dev/pts/3: no programmer answered\n"
              "/dev/ttyS0: permission denied: add your user to the 'dialout' group, then log "
              "in again\n"
              "/dev/ttyS1: permission denied: add your user to the 'dialout' group, then log "
              "in again\n"
              "/dev/ttyUSB0: in use by another program\n"
              "/dev/ttyUSB1: does not exist\n"
              "/dev/ttyUSB2: Input/output error");
    // Only the first permission failure of the run goes to the terminal.
    EXPECT_FALSE(engine.Timer1Timer());
    ASSERT_EQ(view.warnings.size(), 1u);
    EXPECT_EQ(view.warnings[0],
              "Cannot open /dev/ttyS0: permission denied: add your user to the 'dialout' "
              "group, then log in again");
}

// The system's words for a port stand beside its name, so that the user knows which adapter
// "/dev/ttyUSB0" is.
TEST_F(PortDiagnosisTest, TheHintDescribesThePortsTheSystemDescribes) {
    port.refuse = {{"/dev/ttyUSB0", serial::OpenFailure::InUse}};
    port.AddDevice("/dev/pts/3", nullptr);
    ports = {"/dev/pts/3", "/dev/ttyUSB0"};
    engine.SetPortDescriber([](const std::string& name) {
        return name == "/dev/ttyUSB0" ? std::string("FT232R USB UART") : std::string();
    });
    EXPECT_FALSE(engine.Timer1Timer());
    EXPECT_EQ(view.hint,
              "/dev/pts/3: no programmer answered\n"
              "/dev/ttyUSB0 (FT232R USB UART): in use by another program");
}

TEST_F(PortDiagnosisTest, TheTextStaysAndAFoundProgrammerClearsTheHint) {
    port.refuse = {{"/dev/ttyS0", serial::OpenFailure::InUse}};
    ports = {"/dev/ttyS0"};
    EXPECT_FALSE(engine.Timer1Timer());
    EXPECT_EQ(view.status, "Available port not found!");
    EXPECT_EQ(view.hint, "/dev/ttyS0: in use by another program");
    ports.clear();
    EXPECT_FALSE(engine.Timer1Timer());
    EXPECT_EQ(view.hint, TEngine::NoPortsText);

    boardsim::Config config;
    config.chip = boardsim::Chip::AT89C51;
    boardsim::Board board(config);
    port.AddDevice("/dev/pts/4", &board);
    ports = {"/dev/ttyS0", "/dev/pts/4"};
    EXPECT_TRUE(engine.Timer1Timer());
    EXPECT_EQ(view.hint, "");
    EXPECT_TRUE(view.warnings.empty());
}

}  // namespace
