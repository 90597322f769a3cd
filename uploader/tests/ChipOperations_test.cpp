// The chip operations one by one: results, log lines, gauge, and every error at its point.
#include <gmock/gmock.h>

#include "programmer/Programmer.h"
#include "uploader/tests/EngineFixture.h"

using namespace uploader;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Builds the log lines expected from that many erase attempts out of ten; a count of 2 gives
// "Erasing(1/10) ..." and "Erasing(2/10) ...".
std::vector<std::string> EraseLines(int count) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) lines.push_back("Erasing(" + std::to_string(i) + "/10) ...");
    return lines;
}

// What an operation raised, "" when it returned normally.
template <typename Operation>
std::string ErrorOf(Operation operation) {
    // Only the engine's Exception is caught; any other exception escapes and fails the test.
    try {
        operation();
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

class ChipOperationsTest : public EngineTest {
protected:
    // Opens COM1 as a COM button would, without probing, and sets what identification sets.
    void Open(uint8_t family) {
        // The family is set by hand, as identification would set it. mark records the log length,
        // so NewLines shows only what the operation under test wrote.
        engine.BtnCom1Click(1, true);
        engine.ChipFamily = family;
        mark = view.allLines.size();
    }
    std::vector<std::string> NewLines() const { return view.LinesSince(mark); }

    size_t mark = 0;
};

// ---------------------------------------------------------------- SendCounter

TEST_F(ChipOperationsTest, CounterReachesTheBoard) {
    auto& b = UseBoard(boardsim::Chip::AT89C55);
    Open(2);
    engine.SetTransferCount(20480);
    // Taking the board's received size first lets the test isolate the counter's own bytes: 's',
    // five digits and CR.
    const size_t before = b.Received().size();
    engine.SendCounter();
    EXPECT_EQ(b.Counter(), 20480u);
    const std::vector<uint8_t> sent(b.Received().begin() + static_cast<std::ptrdiff_t>(before),
                                    b.Received().end());
    EXPECT_THAT(sent, ElementsAre('s', '2', '0', '4', '8', '0', 13));
    EXPECT_EQ(engine.CommPort.PollingSuspension(), 0);
    EXPECT_EQ(view.gaugeMax, 20480);
}

// Each digit leaves only after the programmer's XON, which here comes 50 ms after its echo.
TEST_F(ChipOperationsTest, CounterDigitsWaitForXon) {
    // The pointer is declared before the handler so the handler can schedule replies on its own
    // device: the echo at once and XON 50 ms later.
    ScriptedDevice* device = nullptr;
    device = &UseScript([&](uint8_t byte) -> std::string {
        if (byte == 13) return "\r\n ok\r\n>";
        device->Say(std::string(1, static_cast<char>(byte)), clock.NowUs());
        device->Say("\x11", clock.NowUs() + 50'000);
        return "";
    });
    Open(2);
    engine.SetTransferCount(4096);
    engine.SendCounter();
    ASSERT_THAT(device->received, ElementsAre('s', '4', '0', '9', '6', 13));
    // Only the gaps between the first five bytes are checked, because each of those is followed by
    // a digit that must wait for XON.
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_GE(device->receivedAtUs[i] - device->receivedAtUs[i - 1], 50'000u) << i;
    }
}

struct CounterFault {
    const char* name;
    ScriptedDevice::Handler board;
    std::string error;
};

class CounterFaultTest : public ChipOperationsTest,
                         public ::testing::WithParamInterface<CounterFault> {};

TEST_P(CounterFaultTest, RaisesItsMessage) {
    UseScript(GetParam().board);
    Open(2);
    engine.SetTransferCount(8192);
    // Whatever the board answers, polling must be resumed and the probe timer re-enabled
    // afterwards.
    EXPECT_EQ(ErrorOf([&] { engine.SendCounter(); }), GetParam().error);
    EXPECT_EQ(engine.CommPort.PollingSuspension(), 0);
    EXPECT_TRUE(view.timerEnabled);
}

// A well-behaved counter entry of the older board, with one answer replaced.
ScriptedDevice::Handler CounterBoard(std::string afterS, std::string perDigit, std::string atCr) {
    // afterS answers 's', perDigit follows the echo of each digit (none at all when empty), and
    // atCr answers CR.
    return [=](uint8_t byte) -> std::string {
        if (byte == 's') return afterS;
        if (byte == 13) return atCr;
        return perDigit.empty() ? "" : std::string(1, static_cast<char>(byte)) + perDigit;
    };
}

// The two timeout texts differ: the counter's prompt timeout has a blank before "!!!", the others
// do not.
INSTANTIATE_TEST_SUITE_P(
    Answers, CounterFaultTest,
    ::testing::Values(
        CounterFault{"Accepted", CounterBoard("s\x11", "\x11", "\r\n8192 ok\r\n>"), ""},
        CounterFault{"NothingAfterS", CounterBoard("", "\x11", ">"), "Communication Timeout!!!"},
        CounterFault{"NoXonBeforeDigit", CounterBoard("s", "\x11", ">"),
                     "Communication Timeout!!!"},
        CounterFault{"WrongByteBeforeDigit", CounterBoard("s\x13", "\x11", ">"),
                     "Communication Error!!!"},
        CounterFault{"NoEchoAfterDigit", CounterBoard("s\x11", "", ">"), "Communication Error!!!"},
        CounterFault{"NoPromptAfterCr", CounterBoard("s\x11", "\x11", "\r\n8192 ok\r\n"),
                     "Timeout Error !!!"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------- EraseChip

struct EraseCase {
    // size is the memory chosen for the 2051/4051 (0 for the others), blank is EraseChip's
    // expected result, and attempts is the expected number of erase tries.
    const char* name;
    boardsim::Chip chip;
    uint32_t size;
    std::vector<boardsim::Fault> faults;
    bool blank;
    int attempts;
};

class EraseTest : public ChipOperationsTest, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(EraseTest, AttemptsAndResult) {
    const EraseCase& c = GetParam();
    auto& b = UseBoard(c.chip, c.size, c.faults);
    const bool small = c.chip == boardsim::Chip::AT89C2051;
    // The small chips use family 1 and the others family 2. Their transfer count is the whole
    // flash, because their blank check reads the chip back.
    Open(small ? 1 : 2);
    engine.HexRead1.SetMemorySize(static_cast<uint16_t>(b.Flash().size()));
    engine.SetTransferCount(small ? static_cast<uint16_t>(b.Flash().size()) : 100);
    // The flash is filled with a non-blank value, so only a real erase can pass the check.
    b.Flash().assign(b.Flash().size(), 0x5A);

    EXPECT_EQ(engine.EraseChip(), c.blank);
    EXPECT_THAT(NewLines(), ElementsAreArray(EraseLines(c.attempts)));
    // The erase sends the counter, so the board must end up holding the engine's transfer count.
    EXPECT_EQ(b.Counter(), engine.TransferCount());
    EXPECT_EQ(view.gaugeColor, GaugeColor::Yellow);
    EXPECT_EQ(engine.CommPort.PollingSuspension(), 0);
    // The 89C5x check asks the board; the 2051/4051 check reads the chip back.
    const auto& sent = b.Received();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), small ? 'r' : 'p'), c.attempts);
}

using boardsim::Chip;
using boardsim::FaultKind;

// An EraseNotBlank fault lasting 10 attempts exhausts every try, so EraseChip returns false after
// ten log lines.
INSTANTIATE_TEST_SUITE_P(
    Boards, EraseTest,
    ::testing::Values(
        EraseCase{"C52FirstTry", Chip::AT89C52, 0, {}, true, 1},
        EraseCase{"C52FourthTry", Chip::AT89C52, 0, {{FaultKind::EraseNotBlank, 0, 3}}, true, 4},
        EraseCase{
            "C52NeverBlank", Chip::AT89C52, 0, {{FaultKind::EraseNotBlank, 0, 10}}, false, 10},
        EraseCase{"C52NoChipCode", Chip::AT89C52, 0, {{FaultKind::NoAnswer, 0, 0, 'p'}}, false, 10},
        EraseCase{"S4051FirstTry", Chip::AT89C2051, 4096, {}, true, 1},
        EraseCase{"S2051LastByteNotBlankOnce",
                  Chip::AT89C2051,
                  2048,
                  {{FaultKind::EraseNotBlank, 0, 1}},
                  true,
                  2},
        EraseCase{"S2051NeverBlank",
                  Chip::AT89C2051,
                  2048,
                  {{FaultKind::EraseNotBlank, 0, 10}},
                  false,
                  10}),
    [](const auto& row) { return std::string(row.param.name); });

// An erase command that is never answered fails every attempt without asking for the state.
TEST_F(ChipOperationsTest, EraseWithoutAnswer) {
    // With 'e' unanswered, the state query 'p' must never be sent.
    auto& b = UseBoard(Chip::AT89C52, 0, {{FaultKind::NoAnswer, 0, 0, 'e'}});
    Open(2);
    engine.SetTransferCount(16);
    EXPECT_FALSE(engine.EraseChip());
    EXPECT_THAT(NewLines(), ElementsAreArray(EraseLines(10)));
    EXPECT_EQ(std::count(b.Received().begin(), b.Received().end(), 'p'), 0);
}

// The 89C5x blank test looks at the fourth character of the reply as read, not stripped.
TEST_F(ChipOperationsTest, EraseReadsFourthCharacterUnstripped) {
    // The fourth character (index 3) decides: "\n520" has '0' there, so it is blank. "520,0" has
    // ',' there, and "\n52O" has the letter 'O', so both retry all ten times.
    for (const auto& [answer, blank] : std::vector<std::pair<std::string, bool>>{
             {"\n520,0 ok\r\n>", true}, {"520,0 ok\r\n>", false}, {"\n52O,0 ok>", false}}) {
        SCOPED_TRACE(answer);
        const auto counter = CounterBoard("s\x11", "\x11", "\r\n5 ok\r\n>");
        UseScript([&](uint8_t byte) -> std::string {
            if (byte == 'e') return "\r\nerase ok\r\n>";
            if (byte == 'p') return answer;
            return counter(byte);
        });
        Open(2);
        engine.SetTransferCount(5);
        EXPECT_EQ(engine.EraseChip(), blank);
        EXPECT_EQ(NewLines().size(), blank ? 1u : 10u);
        // Releasing the button closes the port, so the next iteration's Open opens it again.
        engine.BtnCom1Click(1, false);
    }
}

TEST_F(ChipOperationsTest, EraseRaisesCounterErrors) {
    // A board that answers nothing makes the counter's 's' time out, so the erase never starts and
    // logs nothing.
    UseScript(std::map<uint8_t, std::string>{});
    Open(2);
    engine.SetTransferCount(10);
    EXPECT_EQ(ErrorOf([&] { engine.EraseChip(); }), "Communication Timeout!!!");
    EXPECT_TRUE(NewLines().empty());
    EXPECT_EQ(engine.CommPort.PollingSuspension(), 0);
}

// ---------------------------------------------------------------- WriteChip

TEST_F(ChipOperationsTest, WriteProgramsTheCountedBytes) {
    auto& b = UseBoard(Chip::AT89C52);
    Open(2);
    const auto image = Pattern(300, 1);
    LoadImage(image);
    engine.SetTransferCount(300);
    engine.SendCounter();
    // The written position is taken after SendCounter, so sent holds only 'w' and the 300 image
    // bytes.
    const size_t before = port.Written().size();
    engine.WriteChip();

    EXPECT_TRUE(std::equal(image.begin(), image.end(), b.Flash().begin()));
    // Bytes past the count must keep the erased value 0xFF.
    EXPECT_TRUE(
        std::all_of(b.Flash().begin() + 300, b.Flash().end(), [](uint8_t x) { return x == 0xFF; }));
    std::vector<uint8_t> sent(port.Written().begin() + static_cast<std::ptrdiff_t>(before),
                              port.Written().end());
    ASSERT_EQ(sent.size(), 301u);
    EXPECT_EQ(sent[0], 'w');
    EXPECT_TRUE(std::equal(image.begin(), image.end(), sent.begin() + 1));
    EXPECT_THAT(NewLines(), ElementsAre("Writing ..."));
    EXPECT_EQ(view.gaugeProgress, 300);
    EXPECT_EQ(view.gaugeColor, GaugeColor::Blue);
    EXPECT_EQ(engine.CommPort.PollingSuspension(), 0);
}

struct WriteFault {
    const char* name;
    // Data bytes are numbered from 1; progress is the gauge value when the error came.
    std::string echo;  // the answer to 'w'
    // The handshake after data byte i (1-based) of 5.
    std::function<std::string(int)> afterByte;
    std::string error;
    int progress;  // the gauge when the error came
};

class WriteFaultTest : public ChipOperationsTest,
                       public ::testing::WithParamInterface<WriteFault> {};

TEST_P(WriteFaultTest, RaisesItsMessage) {
    const WriteFault& c = GetParam();
    int index = 0;
    bool writing = false;
    UseScript([&](uint8_t byte) -> std::string {
        // Only the first 'w' is the command; every later byte, even a data byte equal to 'w', goes
        // to afterByte.
        if (!writing && byte == 'w') {
            writing = true;
            return c.echo;
        }
        return c.afterByte(++index);
    });
    Open(2);
    LoadImage({1, 2, 3, 4, 5});
    engine.SetTransferCount(5);
    EXPECT_EQ(ErrorOf([&] { engine.WriteChip(); }), c.error);
    EXPECT_EQ(view.gaugeProgress, c.progress);
    EXPECT_EQ(engine.CommPort.PollingSuspension(), 0);
}

// After bytes 1 to 4 the board sends XOFF then XON; after the last byte it sends XOFF alone.
std::string Handshake(int i) { return i < 5 ? "\x13\x11" : "\x13"; }

INSTANTIATE_TEST_SUITE_P(
    Answers, WriteFaultTest,
    ::testing::Values(
        WriteFault{"Accepted", "w\x11", Handshake, "", 5},
        WriteFault{"NoEcho", "", Handshake, "Timeout Error !!!", 0},
        WriteFault{"NoFirstXon", "w", Handshake, "Timeout Error!!!", 0},
        WriteFault{"XoffBeforeFirstByte", "w\x13", Handshake, "Communication Error!!!", 0},
        WriteFault{"XonMissingBeforeThirdByte", "w\x11",
                   [](int i) { return i == 2 ? std::string("\x13") : Handshake(i); },
                   "Timeout Error!!!", 2},
        WriteFault{"XonInsteadOfXoffAfterThirdByte", "w\x11",
                   [](int i) { return i == 3 ? std::string("\x11\x11") : Handshake(i); },
                   "Communication Error!!!", 3},
        WriteFault{"NoXoffAfterLastByte", "w\x11",
                   [](int i) { return i == 5 ? std::string() : Handshake(i); },
                   "Communication Error!!!", 5}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ChipOperationsTest, WriteWithWrongHandshakeFromBoard) {
    UseBoard(Chip::AT89C51, 0, {{FaultKind::WrongHandshake, 7}});
    Open(2);
    LoadImage(Pattern(20, 2));
    engine.SetTransferCount(20);
    engine.SendCounter();
    // The fault at byte 7 stops the gauge at 7.
    EXPECT_EQ(ErrorOf([&] { engine.WriteChip(); }), "Communication Error!!!");
    EXPECT_EQ(view.gaugeProgress, 7);
}

// ---------------------------------------------------------------- ReadChip

TEST_F(ChipOperationsTest, ReadFillsTheCountedElements) {
    auto& b = UseBoard(Chip::AT89C52);
    Open(2);
    const auto flash = Pattern(b.Flash().size(), 3);
    b.Flash() = flash;
    // The 0xAA fill shows that elements past the count are left untouched.
    engine.ReadBuffer.fill(0xAA);
    engine.SetTransferCount(8000);
    engine.SendCounter();
    engine.ReadChip();
    EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 8000, engine.ReadBuffer.begin()));
    EXPECT_TRUE(std::all_of(engine.ReadBuffer.begin() + 8000, engine.ReadBuffer.end(),
                            [](uint8_t x) { return x == 0xAA; }));
    EXPECT_EQ(view.gaugeProgress, 8000);
    EXPECT_EQ(engine.CommPort.PollingSuspension(), 0);
}

struct ReadCase {
    const char* name;
    std::string answer;  // to 'r'
    uint16_t count;
    std::vector<uint8_t> bytes;  // expected start of ReadBuffer
    std::string error;
};

class ReadTest : public ChipOperationsTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTest, ParsesOrRaises) {
    const ReadCase& c = GetParam();
    auto& device = UseScript({{'r', c.answer}});
    Open(2);
    engine.SetTransferCount(c.count);
    const uint64_t start = Now();
    EXPECT_EQ(ErrorOf([&] { engine.ReadChip(); }), c.error);
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), engine.ReadBuffer.begin()));
    // 'r' leaves after the 500 ms pause.
    ASSERT_FALSE(device.receivedAtUs.empty());
    // receivedAtUs is in microseconds and Now() in milliseconds, so the first byte must leave
    // exactly 500 ms after the start.
    EXPECT_EQ(device.receivedAtUs[0] / 1000, start + 500);
    EXPECT_EQ(engine.CommPort.PollingSuspension(), 0);
}

// The first answer byte is taken as the echo whatever it is, and hex digits may be either case. A
// bad pair is reported as '$' plus its two characters. A short answer keeps the bytes already
// parsed and then times out.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReadTest,
    ::testing::Values(ReadCase{"UpperAndLowerCase", "r0a1BfF>", 3, {0x0A, 0x1B, 0xFF}, ""},
                      ReadCase{"AnyEchoByte", "?00>", 1, {0x00}, ""},
                      ReadCase{"NoEcho", "", 3, {}, "Timeout Error!!!"},
                      ReadCase{"CutShortInPair", "r0a1", 2, {0x0A}, "Timeout Error!!!"},
                      ReadCase{"CutShortBetweenPairs", "r0a", 2, {0x0A}, "Timeout Error!!!"},
                      ReadCase{"NotHex", "r0aG7", 2, {0x0A}, "'$G7' is not a valid integer value"},
                      ReadCase{"BlankIsNotHex", "r 7", 1, {}, "'$ 7' is not a valid integer value"},
                      // A NUL would end the message text; it is shown escaped instead.
                      ReadCase{"NulIsShownEscaped",
                               std::string("r\0\x01", 3),
                               1,
                               {},
                               "'$\\x00\\x01' is not a valid integer value"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ChipOperationsTest, ReadWithBadDigitFromBoard) {
    auto& b = UseBoard(Chip::AT89C52, 0, {{FaultKind::BadHexDigit, 5}});
    Open(2);
    b.Flash()[5] = 0x3C;
    engine.SetTransferCount(10);
    engine.SendCounter();
    // The board's fault corrupts the first digit of byte 5 (0x3C), and five bytes were complete
    // when it came.
    EXPECT_EQ(ErrorOf([&] { engine.ReadChip(); }), "'$GC' is not a valid integer value");
    EXPECT_EQ(view.gaugeProgress, 5);
}

// ---------------------------------------------------------------- verify and lock

// The read-back verify as the window's Send runs it: the programmer's, over the engine.
TEST_F(ChipOperationsTest, VerifyFindsTheFirstDifference) {
    auto& b = UseBoard(Chip::AT89C52);
    Open(2);
    const auto image = Pattern(64, 4);
    std::copy(image.begin(), image.end(), b.Flash().begin());
    // Byte 64 lies past the image's 64 bytes, so its difference must not count.
    b.Flash()[64] = static_cast<uint8_t>(~0xFF);  // past the count: not compared
    const auto verify = [&] {
        return window.Programmer().Verify(image, programmer::VerifyMethod::ReadBack);
    };
    EXPECT_TRUE(verify().Ok());
    for (size_t k : {size_t{0}, size_t{31}, size_t{63}}) {
        // One bit is flipped at the start, middle and end of the image in turn, and restored after
        // each check.
        b.Flash()[k] ^= 0x01;
        const programmer::Result result = verify();
        EXPECT_EQ(result.outcome, programmer::Outcome::Mismatch) << k;
        ASSERT_TRUE(result.detail) << k;
        EXPECT_EQ(result.detail->firstAddress, k);
        b.Flash()[k] ^= 0x01;
    }
}

// A failed read-back verify says how many bytes differ and where the first one is.
TEST_F(ChipOperationsTest, FailedVerifySaysWhereAndHowMuch) {
    auto& b = UseBoard(Chip::AT89C52);
    Open(2);
    const auto image = Pattern(64, 4);
    std::copy(image.begin(), image.end(), b.Flash().begin());
    for (size_t k : {size_t{5}, size_t{40}, size_t{63}}) b.Flash()[k] ^= 0x40;
    const auto mismatch = [&] {
        const programmer::Result result =
            window.Programmer().Verify(image, programmer::VerifyMethod::ReadBack);
        return result.detail ? programmer::DescribeMismatch(*result.detail) : std::string();
    };
    char expected[96];
    std::snprintf(expected, sizeof expected,
                  "3 bytes differ; first at 0x0005: file %02X, chip %02X", image[5],
                  image[5] ^ 0x40);
    EXPECT_EQ(mismatch(), expected);

    b.Flash()[5] ^= 0x40;
    b.Flash()[40] ^= 0x40;
    // Only the prefix is compared, because the file and chip bytes depend on the pattern.
    EXPECT_EQ(mismatch().substr(0, 31), "1 byte differs; first at 0x003F");
    b.Flash()[63] ^= 0x40;
    EXPECT_EQ(mismatch(), "");  // no detail when all agree
}

TEST(VerifyMismatchText, AsThePeopleWhoReadItExpect) {
    // The fields are the count of differing bytes, the first address, the file's byte and the
    // chip's byte.
    EXPECT_EQ(programmer::DescribeMismatch({3, 5, 0x83, 0xC3}),
              "3 bytes differ; first at 0x0005: file 83, chip C3");
    EXPECT_EQ(programmer::DescribeMismatch({1, 0x4FFF, 0x00, 0xFF}),
              "1 byte differs; first at 0x4FFF: file 00, chip FF");
}

struct FastVerifyCase {
    const char* name;
    std::optional<std::string> answer;  // to 'c'; none: no answer
    bool result;
    std::string error;
};

class FastVerifyTest : public ChipOperationsTest,
                       public ::testing::WithParamInterface<FastVerifyCase> {};

TEST_P(FastVerifyTest, ComparesCharacters14To17) {
    const FastVerifyCase& c = GetParam();
    std::map<uint8_t, std::string> table;
    if (c.answer) table['c'] = *c.answer;
    UseScript(table);
    Open(2);
    // 0x10000 - 6 = 0xFFFA. In "\r\nChecksum = FFFA", 1-based characters 14 to 17 are "FFFA".
    LoadImage({0x01, 0x02, 0x03});  // sum 6, checksum 0xFFFA
    engine.SetTransferCount(3);
    bool result = !c.result;
    EXPECT_EQ(ErrorOf([&] { result = engine.FastVerify(); }), c.error);
    if (c.error.empty()) {
        EXPECT_EQ(result, c.result);
    }
    // The fast verify never moves the gauge.
    EXPECT_EQ(view.maxProgress, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FastVerifyTest,
    ::testing::Values(FastVerifyCase{"UpperCase", "\r\nChecksum = FFFA\r\n>", true, ""},
                      FastVerifyCase{"LowerCase", "\r\nChecksum = fffa\r\n>", true, ""},
                      FastVerifyCase{"OnlyPositionsCount", "0123456789ABCFFFAxyz>", true, ""},
                      FastVerifyCase{"Mismatch", "\r\nChecksum = FFFB\r\n>", false, ""},
                      FastVerifyCase{"NoAnswer", std::nullopt, false, ""},
                      FastVerifyCase{"ShortReplyLeavesBlanks", "\r\nsum>", false,
                                     "'$    ' is not a valid integer value"},
                      FastVerifyCase{"PromptInsideDigits", "\r\nChecksum = FF>", false,
                                     "'$FF> ' is not a valid integer value"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ChipOperationsTest, FastVerifyAgainstBoard) {
    for (bool wrong : {false, true}) {
        std::vector<boardsim::Fault> faults;
        if (wrong) faults.push_back({FaultKind::WrongChecksum});
        auto& b = UseBoard(Chip::AT89C55, 0, faults);
        // Releasing the button closes the port opened in the previous iteration.
        engine.BtnCom1Click(1, false);
        Open(2);
        const auto image = Pattern(1000, 5);
        LoadImage(image);
        std::copy(image.begin(), image.end(), b.Flash().begin());
        engine.SetTransferCount(1000);
        engine.SendCounter();
        EXPECT_EQ(engine.FastVerify(), !wrong);
    }
}

struct LockCase {
    const char* name;
    std::vector<boardsim::Fault> faults;
    // readBack is whether the lock is followed by one 'r' read that checks it.
    bool result;
    bool readBack;
};

TEST_F(ChipOperationsTest, LockChecksTheReadBack) {
    for (const auto& c : {LockCase{"Locks", {}, true, true},
                          LockCase{"StaysReadable", {{FaultKind::LockFails}}, false, true},
                          LockCase{"NoAnswer", {{FaultKind::NoAnswer, 0, 0, 'l'}}, false, false}}) {
        SCOPED_TRACE(c.name);
        auto& b = UseBoard(Chip::AT89C52, 0, c.faults);
        engine.BtnCom1Click(1, false);
        Open(2);
        const auto image = Pattern(50, 6);
        std::copy(image.begin(), image.end(), b.Flash().begin());
        engine.SetTransferCount(50);
        engine.SendCounter();

        EXPECT_EQ(engine.LockChip(), c.result);
        EXPECT_THAT(NewLines(), ElementsAre("Locking ..."));
        // When 'l' gets no answer, no read-back is attempted.
        EXPECT_EQ(std::count(b.Received().begin(), b.Received().end(), 'r'), c.readBack ? 1 : 0);
    }
}

// A board that sends the prompt after the last write handshake: the prompt must not be taken
// for the echo of the read-back that verifies the write.
TEST_F(ChipOperationsTest, PromptAfterWriteDoesNotShiftTheReadBack) {
    std::vector<uint8_t> chip;
    bool writing = false;
    ScriptedDevice* device = nullptr;
    device = &UseScript([&](uint8_t byte) -> std::string {
        if (writing) {
            chip.push_back(byte);
            // Every data byte gets XOFF, then XON for the first two. The third gets '>' instead,
            // which the write must consume as its end.
            device->Say("\x13", clock.NowUs() + 1042);
            if (chip.size() < 3) {
                device->Say("\x11", clock.NowUs() + 2084);
            } else {
                writing = false;
                device->Say(">", clock.NowUs() + 2084);
            }
            return "";
        }
        if (byte == 'w') {
            writing = true;
            return "w\x11";
        }
        if (byte == 'r') {
            // 'r' answers with its echo and the written bytes as uppercase hex pairs, then the
            // prompt.
            std::string text = "r";
            char pair[3];
            for (uint8_t b : chip) {
                std::snprintf(pair, sizeof pair, "%02X", b);
                text += pair;
            }
            return text + ">";
        }
        return "";
    });
    Open(2);
    LoadImage({0x12, 0x34, 0x56});
    engine.SetTransferCount(3);
    engine.WriteChip();
    engine.ReadChip();
    // Had the prompt been read as the read-back's echo, every byte would be shifted by one.
    EXPECT_EQ(std::vector<uint8_t>(engine.ReadBuffer.begin(), engine.ReadBuffer.begin() + 3),
              (std::vector<uint8_t>{0x12, 0x34, 0x56}));
}
