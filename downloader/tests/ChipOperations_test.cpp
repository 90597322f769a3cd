// The chip operations, each with the bytes it sends and the panel text it leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "downloader/tests/EngineFixture.h"

using namespace downloader;

using ::testing::ElementsAre;
using namespace dltest;
using boardsim::Chip;
using boardsim::Fault;
using boardsim::FaultKind;

namespace {

// Sizes the image to exactly the byte count, so FastVerify and LastUsedAddress see only these
// bytes; bytes.size() has to fit in uint16_t.
void Load(THexFile& image, const std::vector<uint8_t>& bytes) {
    image.SetSize(static_cast<uint16_t>(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i) image.SetByte(static_cast<uint16_t>(i), bytes[i]);
}

// The status texts an erase leaves, one per attempt, always out of 10; ErasingTexts(3) gives
// "Erasing...[1/10]", "Erasing...[2/10]" and "Erasing...[3/10]".
std::vector<std::string> ErasingTexts(int attempts) {
    std::vector<std::string> texts;
    for (int i = 1; i <= attempts; ++i) texts.push_back("Erasing...[" + std::to_string(i) + "/10]");
    return texts;
}

// Against a scripted device, where the exact answers matter.
class ScriptedOperationTest : public EngineTest {
protected:
    // Answers only the characters a test scripts; SetUp attaches it as COM1 and opens the engine's
    // port, so every scripted test starts connected.
    ScriptedDevice device;
    void SetUp() override {
        port.AddDevice("COM1", &device);
        engine.ComPort().Open();
    }
};

// The counter goes out as 's', its decimal digits and '\n', each character but the last waiting
// for an XON (0x11); the prompt after the newline decides the result.
TEST_F(ScriptedOperationTest, SendCounterSendsDigitsEachAfterAnXon) {
    device.Answer('s', {"\x11"});
    for (char d : std::string("0123456789")) device.Answer(d, {"\x11"});
    device.Answer('\n', {"\r\nok>"});
    EXPECT_TRUE(engine.SendCounter(2048));
    EXPECT_EQ(device.ReceivedText(), "s2048\n");
    EXPECT_TRUE(engine.SendCounter(7));
    EXPECT_EQ(device.ReceivedText(), "s2048\ns7\n");

    // Every digit still gets its XON, so only the "err>" prompt makes this one fail.
    device.Answer('\n', {"\r\nerr>"});
    EXPECT_FALSE(engine.SendCounter(20480));
}

// '4' has no scripted XON, so the engine sends nothing after it: no '8' and no newline, after a
// wait of at least 1000 ms.
TEST_F(ScriptedOperationTest, SendCounterStopsAtTheFirstSilentDigit) {
    device.Answer('s', {"\x11"});
    device.Answer('2', {"\x11"});
    device.Answer('0', {"\x11"});
    device.Answer('\n', {"ok>"});
    const uint64_t start = clock.NowMs();
    EXPECT_FALSE(engine.SendCounter(2048));  // "4" gets no XON
    EXPECT_EQ(device.ReceivedText(), "s204");
    EXPECT_GE(clock.NowMs() - start, 1000u);

    // A second, silent device: the 's' itself gets no XON, and the engine gives up after exactly
    // 2000 ms of the test clock.
    ScriptedDevice mute;
    port.Close();
    port.AddDevice("COM2", &mute);
    engine.ComPort().SetPort("COM2");
    engine.ComPort().Open();
    const uint64_t t0 = clock.NowMs();
    EXPECT_FALSE(engine.SendCounter(1));
    EXPECT_EQ(mute.ReceivedText(), "s");
    EXPECT_EQ(clock.NowMs() - t0, 2000u);
}

// An erase answered without "ok" is tried ten times and never followed by the 'p' check, each
// attempt leaving its own status text.
TEST_F(ScriptedOperationTest, EraseWithoutOkSendsNoP) {
    engine.SetTargetChip(3);
    device.Answer('e', {"\r\nfail>"});
    EXPECT_FALSE(engine.EraseChip());
    EXPECT_EQ(device.ReceivedText(), "eeeeeeeeee");
    EXPECT_EQ(view.statuses, ErasingTexts(10));
}

TEST_F(ScriptedOperationTest, EraseJudgesTheCharacterAfterTheFirstComma) {
    struct Case {
        std::vector<std::string> pAnswers;
        bool result;
        int attempts;
    };
    // After "ok" the engine reads the character after the first comma ('0' meaning blank), or the
    // first character when there is no comma; the three-answer case is blank only on its third
    // check.
    const Case cases[] = {
        {{"x52,0 ok>"}, true, 1}, {{"x52,1 ok>", "x52,1 ok>", "x52,0,1 ok>"}, true, 3},
        {{"0ok>"}, true, 1},      // no comma: the first character
        {{"x52,0>"}, false, 10},  // blank but no "ok"
        {{"ok,"}, false, 10},     // nothing after the comma
    };
    for (const Case& c : cases) {
        // Each case starts from no sent bytes and no status texts, so the counts compare per case.
        device.received.clear();
        view.statuses.clear();
        engine.SetTargetChip(1);
        device.Answer('e', {"ok>"});
        device.Answer('p', c.pAnswers);
        EXPECT_EQ(engine.EraseChip(), c.result) << c.pAnswers.back();
        EXPECT_EQ(view.statuses, ErasingTexts(c.attempts)) << c.pAnswers.back();
    }
}

// ReadChip expects the echo 'r' before any data; "?>" starts with '?', which goes to a message
// box, and the progress bar is only reset.
TEST_F(ScriptedOperationTest, ReadChipShowsAWrongEchoInAMessageBox) {
    engine.ChipImage().SetSize(16);
    engine.ChipImage().Clear();
    device.Answer('r', {"?>"});
    EXPECT_FALSE(engine.ReadChip(16));
    EXPECT_THAT(view.messages, ElementsAre("?"));
    EXPECT_EQ(device.ReceivedText(), "r");
    EXPECT_EQ(view.positionCount, 1);  // only the reset to 0
    EXPECT_EQ(view.position, 0);

    // Nothing at all: an empty message.
    device.answers.clear();
    // With no answers scripted the read gets nothing, so the message text is empty.
    EXPECT_FALSE(engine.ReadChip(16));
    EXPECT_THAT(view.messages, ElementsAre("?", ""));
}

// After the echo the digits pair up as "0a", "Ff", "1B", "c3"; the range ends at count - 1 and
// each byte sets the position once before the reset.
TEST_F(ScriptedOperationTest, ReadChipTakesHexDigitsOfEitherCase) {
    engine.ChipImage().SetSize(4);
    device.Answer('r', {"r0aFf1Bc3>"});
    EXPECT_TRUE(engine.ReadChip(4));
    EXPECT_EQ(engine.ChipImage().Data(), (std::vector<uint8_t>{0x0A, 0xFF, 0x1B, 0xC3}));
    EXPECT_EQ(view.rangeMax, 3);
    EXPECT_EQ(view.positionCount, 5);  // each byte, then back to 0
}

TEST_F(ScriptedOperationTest, FastVerifyReadsFourDigitsAfterTheEqualsSign) {
    engine.SourceImage().SetSize(8);
    engine.SourceImage().Clear();
    struct Case {
        std::vector<uint8_t> bytes;
        const char* answer;
        bool result;
    };
    // The expected answer is 0x10000 minus the 16-bit sum of the first count bytes: 1 + 2 + 3 = 6
    // gives FFFA. After '=' one character is skipped before four digits are read, so "=FFFFA"
    // reads FFFA.
    const Case cases[] = {
        {{1, 2, 3}, "\r\nSum= FFFA\r\n>", true},
        {{1, 2, 3}, "\r\nSum= fffa>", true},
        {{1, 2, 3}, "\r\nSum= FFFB>", false},
        {{1, 2, 3}, "=FFFFA>", true},        // "=" then one skipped character
        {{1, 2, 3}, "xFFFA>", true},         // no "=": from the second character
        {{1, 2, 3}, "Sum= FFxA>", false},    // not a hexadecimal number
        {{1, 2, 3}, "Sum= ", false},         // nothing after it
        {{0xFF, 0x01}, "Sum= ff00>", true},  // 0x100 -> 0xFF00
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Only the first count bytes are overwritten; the rest keep Clear's 0xFF but lie outside
        // the sum.
        for (size_t i = 0; i < c.bytes.size(); ++i)
            engine.SourceImage().SetByte(static_cast<uint16_t>(i), c.bytes[i]);
        device.received.clear();
        device.Answer('c', {c.answer});
        const uint64_t start = clock.NowMs();
        EXPECT_EQ(engine.FastVerify(static_cast<uint16_t>(c.bytes.size())), c.result);
        EXPECT_EQ(device.ReceivedText(), "c");
        EXPECT_GE(clock.NowMs() - start, 500u);  // the pause before "c"
    }
}

// A sum that wraps to 0 expects 0000, since 0x10000 - 0 is cut to 16 bits as well.
TEST_F(ScriptedOperationTest, FastVerifyOfASumOfZeroExpectsZero) {
    std::vector<uint8_t> bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = 0xFF;
    bytes.push_back(0x01);
    bytes.resize(257 + 255, 0x01);  // 256*255 + 256*1 = 65536: wraps to 0
    Load(engine.SourceImage(), bytes);
    device.Answer('c', {"Sum= 0000>"});
    EXPECT_TRUE(engine.FastVerify(static_cast<uint16_t>(bytes.size())));
    device.Answer('c', {"Sum= 10000>"});  // only four digits count: "1000"
    EXPECT_FALSE(engine.FastVerify(static_cast<uint16_t>(bytes.size())));
    // With no 'c' answer at all the verify fails rather than accepting anything.
    device.answers.erase('c');
    EXPECT_FALSE(engine.FastVerify(static_cast<uint16_t>(bytes.size())));  // no answer
}

// An unanswered 'l' costs exactly 500 ms, sets "Lock Failed!" and skips the read-back.
TEST_F(ScriptedOperationTest, LockWithoutAnswer) {
    engine.ChipImage().SetSize(4);
    const uint64_t start = clock.NowMs();
    EXPECT_FALSE(engine.LockChip(4));
    EXPECT_EQ(clock.NowMs() - start, 500u);
    EXPECT_EQ(view.status, "Lock Failed!");
    EXPECT_EQ(device.ReceivedText(), "l");  // no read-back
}

// The read-back carries two bytes where four were asked, so the read fails and the lock is
// reported as failed.
TEST_F(ScriptedOperationTest, LockWhoseReadBackFails) {
    engine.ChipImage().SetSize(4);
    device.Answer('l', {"ok>"});
    device.Answer('r', {"rFFFF>"});
    EXPECT_FALSE(engine.LockChip(4));
    EXPECT_EQ(view.status, "Lock Failed!");
    EXPECT_EQ(device.ReceivedText(), "lr");
}

// A read-back that succeeds judges the lock: any byte other than 0xFF (here 0x00 at address 1)
// makes it false without status text, while all 0xFF makes it true.
TEST_F(ScriptedOperationTest, LockWhoseReadBackShowsAByteIsFalseWithoutPanelText) {
    engine.ChipImage().SetSize(4);
    device.Answer('l', {"ok>"});
    device.Answer('r', {"rFF00FFFF>"});
    EXPECT_FALSE(engine.LockChip(4));
    EXPECT_TRUE(view.statuses.empty());
    device.Answer('r', {"rFFFFFFFF>"});
    EXPECT_TRUE(engine.LockChip(4));
}

// LastUsedAddress is the highest address whose byte is not 0xFF; an all-0xFF image and an image of
// size 0 both give -1, and 0x00 at address 0 counts as used.
TEST(LastUsedAddressTest, Cases) {
    THexFile image;
    image.SetSize(4096);
    image.Clear();
    EXPECT_EQ(TEngine::LastUsedAddress(image), -1);
    image.SetByte(0, 0x00);
    EXPECT_EQ(TEngine::LastUsedAddress(image), 0);
    image.SetByte(0x07FF, 0x12);
    EXPECT_EQ(TEngine::LastUsedAddress(image), 0x07FF);
    image.SetByte(0x0FFF, 0xFE);
    EXPECT_EQ(TEngine::LastUsedAddress(image), 0x0FFF);
    THexFile empty;
    EXPECT_EQ(TEngine::LastUsedAddress(empty), -1);
}

// ---- Against the simulated board --------------------------------------------------------

class BoardOperationTest : public EngineTest {
protected:
    // The read-back verify: the first count bytes read back equal SourceImage's.
    bool ReadBackMatches(uint16_t count) {
        // A failed read counts as a mismatch, whatever ChipImage holds.
        if (!engine.ReadChip(count)) return false;
        for (uint16_t address = 0; address < count; ++address)
            if (engine.ChipImage().GetByte(address) != engine.SourceImage().GetByte(address))
                return false;
        return true;
    }
};

// The whole sequence on one board: counter, erase, write, both verifies, then a one-bit change at
// address 999 that both verifies must catch, and the lock.
TEST_F(BoardOperationTest, CounterWriteReadVerifyLock) {
    boardsim::Board& board = Connect(Chip::AT89C51);
    const auto bytes = Pattern(1000, 3);
    for (size_t i = 0; i < bytes.size(); ++i)
        engine.SourceImage().SetByte(static_cast<uint16_t>(i), bytes[i]);

    // The mark is the count of bytes already written, so Connect's traffic stays out of the
    // comparison.
    const size_t mark = port.Written().size();
    ASSERT_TRUE(engine.SendCounter(1000));
    EXPECT_EQ(Sent(mark), "s1000\n");
    EXPECT_EQ(board.Counter(), 1000u);

    ASSERT_TRUE(engine.EraseChip());
    ASSERT_TRUE(engine.WriteImage(1000));
    EXPECT_EQ(view.rangeMax, 999);
    EXPECT_EQ(view.position, 0);
    EXPECT_EQ(view.positionCount, 1001);
    EXPECT_EQ(view.positionPaints, 1000);  // the bar repainted after every byte
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), board.Flash().begin()));
    // Only the counted bytes are written: the byte after them keeps the erased value.
    EXPECT_EQ(board.Flash()[1000], 0xFF);

    EXPECT_TRUE(ReadBackMatches(1000));
    EXPECT_TRUE(engine.FastVerify(1000));
    engine.SourceImage().SetByte(999, static_cast<uint8_t>(bytes[999] ^ 1));
    EXPECT_FALSE(ReadBackMatches(1000));
    EXPECT_FALSE(engine.FastVerify(1000));

    EXPECT_TRUE(engine.LockChip(1000));
    EXPECT_TRUE(board.Locked());
    // One erase attempt, and a lock that held leaves no further status text.
    EXPECT_TRUE(view.statuses == ErasingTexts(1));
}

// On the 89C5x chips each attempt sends 'e' and then the 'p' blank check; this board answers not
// blank three times, so the fourth attempt succeeds and clears the byte at address 5.
TEST_F(BoardOperationTest, EraseRetries89C5x) {
    boardsim::Board& board = Connect(Chip::AT89C52, {Fault{FaultKind::EraseNotBlank, 0, 3}});
    board.Flash()[5] = 0x12;
    const size_t mark = port.Written().size();
    EXPECT_TRUE(engine.EraseChip());
    EXPECT_EQ(view.statuses, ErasingTexts(4));
    EXPECT_EQ(Sent(mark), "epepepep");
    EXPECT_EQ(board.Flash()[5], 0xFF);
}

TEST_F(BoardOperationTest, EraseGivesUpAfterTenAttempts89C5x) {
    Connect(Chip::AT89C55, {Fault{FaultKind::EraseNotBlank, 0, 100}});
    const size_t mark = port.Written().size();
    EXPECT_FALSE(engine.EraseChip());
    EXPECT_EQ(view.statuses, ErasingTexts(10));
    EXPECT_EQ(Sent(mark), "epepepepepepepepepep");
}

// On the 89C2051 the erase first sends the counter, then checks each attempt by reading back ('r')
// instead of 'p'; the counter keeps its 2048.
TEST_F(BoardOperationTest, EraseRetries2051ByReadBack) {
    boardsim::Board& board =
        Connect(Chip::AT89C2051, {Fault{FaultKind::EraseNotBlank, 0, 2}}, 2048);
    board.Flash()[100] = 0;
    const size_t mark = port.Written().size();
    EXPECT_TRUE(engine.EraseChip());
    EXPECT_EQ(view.statuses, ErasingTexts(3));
    EXPECT_EQ(Sent(mark), "s2048\nererer");
    EXPECT_EQ(board.Counter(), 2048u);
}

TEST_F(BoardOperationTest, EraseGivesUpAfterTenAttempts2051) {
    Connect(Chip::AT89C2051, {Fault{FaultKind::EraseNotBlank, 0, 100}}, 2048);
    const size_t mark = port.Written().size();
    EXPECT_FALSE(engine.EraseChip());
    EXPECT_EQ(view.statuses, ErasingTexts(10));
    EXPECT_EQ(view.status, "Erasing...[10/10]");
    EXPECT_EQ(Sent(mark), "s2048\nerererererererererer");
}

// When the counter goes unanswered the erase stops after the 's' and reports the counter, not the
// erase.
TEST_F(BoardOperationTest, Erase2051WithRefusedCounter) {
    Connect(Chip::AT89C2051, {Fault{FaultKind::NoAnswer, 0, 0, 's'}}, 2048);
    const size_t mark = port.Written().size();
    EXPECT_FALSE(engine.EraseChip());
    EXPECT_EQ(view.status, "Send Counter Failed!");
    EXPECT_EQ(Sent(mark), "s");
}

// The write stops at the first wrong handshake, here after ten bytes, and returns within a second
// instead of waiting for a prompt; the ten bytes sent are already in flash.
TEST_F(BoardOperationTest, WriteWithAWrongHandshake) {
    boardsim::Board& board = Connect(Chip::AT89C51, {Fault{FaultKind::WrongHandshake, 10}});
    const auto bytes = Pattern(64, 1);
    for (size_t i = 0; i < bytes.size(); ++i)
        engine.SourceImage().SetByte(static_cast<uint16_t>(i), bytes[i]);
    ASSERT_TRUE(engine.SendCounter(64));
    const size_t mark = port.Written().size();
    const uint64_t start = clock.NowMs();
    EXPECT_FALSE(engine.WriteImage(64));
    EXPECT_EQ(view.position, 0);
    // "w" and the ten bytes before the wrong handshake; no wait for the prompt afterwards.
    EXPECT_EQ(Sent(mark), "w" + std::string(bytes.begin(), bytes.begin() + 10));
    EXPECT_LT(clock.NowMs() - start, 1000u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 10, board.Flash().begin()));
}

// Without the echo of 'w' no image byte is sent.
TEST_F(BoardOperationTest, WriteWithoutEcho) {
    Connect(Chip::AT89C51, {Fault{FaultKind::NoAnswer, 0, 0, 'w'}});
    const size_t mark = port.Written().size();
    EXPECT_FALSE(engine.WriteImage(16));
    EXPECT_EQ(Sent(mark), "w");
}

// A bad digit at byte 7 ends the read there: bytes 0 to 6 hold flash values, the rest keep Clear's
// 0xFF, and no message box appears because the echo was right.
TEST_F(BoardOperationTest, ReadWithABadHexDigitKeepsTheBytesBefore) {
    boardsim::Board& board = Connect(Chip::AT89C51, {Fault{FaultKind::BadHexDigit, 7}});
    const auto bytes = Pattern(4096, 9);
    std::copy(bytes.begin(), bytes.end(), board.Flash().begin());
    engine.ChipImage().Clear();
    ASSERT_TRUE(engine.SendCounter(32));
    EXPECT_FALSE(engine.ReadChip(32));
    for (uint16_t i = 0; i < 7; ++i) EXPECT_EQ(engine.ChipImage().GetByte(i), bytes[i]) << i;
    for (uint16_t i = 7; i < 32; ++i) EXPECT_EQ(engine.ChipImage().GetByte(i), 0xFF) << i;
    EXPECT_EQ(view.position, 0);
    EXPECT_TRUE(view.messages.empty());
}

// A lock whose read-back shows it did not hold fails without a status text; the statuses are
// cleared so the erase's texts do not count.
TEST_F(BoardOperationTest, LockThatDoesNotHold) {
    Connect(Chip::AT89C52, {Fault{FaultKind::LockFails}});
    engine.SourceImage().SetByte(0, 0x00);
    ASSERT_TRUE(engine.SendCounter(1));
    ASSERT_TRUE(engine.EraseChip());
    ASSERT_TRUE(engine.WriteImage(1));
    view.statuses.clear();
    EXPECT_FALSE(engine.LockChip(1));
    EXPECT_TRUE(view.statuses.empty());
}

// The board's bytes are right, so the read-back passes, but its sum answer is wrong, which only
// FastVerify sees.
TEST_F(BoardOperationTest, WrongChecksum) {
    Connect(Chip::AT89C52, {Fault{FaultKind::WrongChecksum}});
    engine.SourceImage().SetByte(0, 0x42);
    ASSERT_TRUE(engine.SendCounter(1));
    ASSERT_TRUE(engine.EraseChip());
    ASSERT_TRUE(engine.WriteImage(1));
    EXPECT_TRUE(ReadBackMatches(1));
    EXPECT_FALSE(engine.FastVerify(1));
}

}  // namespace
