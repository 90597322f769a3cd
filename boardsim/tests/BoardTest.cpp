// The counter, the flash model, pacing and a board that goes away, byte by byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "boardsim/tests/Programs.h"

namespace boardsim::testing {
namespace {

Config Make(Generation generation, Chip chip, uint32_t baud = 0) {
    Config config;
    config.generation = generation;
    config.chip = chip;
    config.baud = baud;
    return config;
}

// ---- counter --------------------------------------------------------------------------

struct CounterCase {
    const char* name;
    Generation generation;
    Chip chip;
    std::string entry;    // digits and terminator as the PC sends them after "s"
    std::string answers;  // what the board sends from "s" up to the terminator, excluded
    bool accepted;        // the terminator's answer holds "ok"
    uint32_t counter;     // the count in force afterwards
};

const CounterCase CounterCases[] = {
    {"New2048", Generation::New, Chip::AT89C2051, "2048\n", "\x11\x11\x11\x11\x11", true, 2048},
    {"NewOne", Generation::New, Chip::AT89C51, "1\n", "\x11\x11", true, 1},
    {"NewZero", Generation::New, Chip::AT89C51, "0\n", "\x11\x11", true, 0},
    {"NewWholeC55", Generation::New, Chip::AT89C55, "20480\n", "\x11\x11\x11\x11\x11\x11", true,
     20480},
    {"NewAboveChip", Generation::New, Chip::AT89C51, "4097\n", "\x11\x11\x11\x11\x11", false, 0},
    {"NewSixDigits", Generation::New, Chip::AT89C55, "100000\n", std::string(7, '\x11'), false, 0},
    {"NewNoDigits", Generation::New, Chip::AT89C51, "\n", "\x11", false, 0},
    {"NewWrongTerminator", Generation::New, Chip::AT89C51, "12\r", "\x11\x11\x11", false, 0},
    {"NewNotADigit", Generation::New, Chip::AT89C51, "1x", "\x11\x11", false, 0},
    {"Old20480", Generation::Old, Chip::AT89C55, "20480\r",
     "s\x11"
     "2\x11"
     "0\x11"
     "4\x11"
     "8\x11"
     "0\x11",
     true, 20480},
    {"Old4096", Generation::Old, Chip::AT89C2051, "4096\r",
     "s\x11"
     "4\x11"
     "0\x11"
     "9\x11"
     "6\x11",
     false, 0},  // a 2048-byte board
    {"OldWrongTerminator", Generation::Old, Chip::AT89C52, "12\n",
     "s\x11"
     "1\x11"
     "2\x11",
     false, 0},
};

class CounterEntry : public ::testing::TestWithParam<CounterCase> {};
INSTANTIATE_TEST_SUITE_P(Counter, CounterEntry, ::testing::ValuesIn(CounterCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_P(CounterEntry, AnswersEachByteAndSetsTheCount) {
    const CounterCase& c = GetParam();
    Line line(Make(c.generation, c.chip));
    // A count from before, which a refused entry must not leave in force.
    ASSERT_TRUE(c.generation == Generation::New ? downloader::SendCounter(line, 1)
                                                : uploader::SendCounter(line, 1));

    line.Drain();
    line.Send('s');
    for (size_t i = 0; i + 1 < c.entry.size(); ++i) line.Send(c.entry[i]);
    EXPECT_EQ(line.Drain(), c.answers);
    line.Send(c.entry.back());
    const std::string answer = line.Exchange(0, '>', 1000);
    EXPECT_EQ(answer.find("ok") != std::string::npos, c.accepted) << answer;
    EXPECT_EQ(answer.find('>'), answer.size() - 1) << answer;
    EXPECT_EQ(line.board().Counter(), c.counter);
}

TEST(Counter, RefusedCountDoesNotKeepTheOldOne) {
    Line line(Make(Generation::New, Chip::AT89C51));
    ASSERT_TRUE(downloader::SendCounter(line, 100));
    EXPECT_FALSE(downloader::SendCounter(line, 5000));
    EXPECT_EQ(line.board().Counter(), 0u);
    EXPECT_EQ(line.Exchange('r', '>', 1000), "r>");
}

TEST(Counter, EntryLeftHalfWayIsGivenUpAfterFiveSeconds) {
    Line line(Make(Generation::New, Chip::AT89C52));
    ASSERT_TRUE(downloader::SendCounter(line, 10));
    line.Exchange('s', XON, 1000);
    line.Exchange('1', XON, 1000);
    line.clock().PauseMs(6000);
    // The CR is a probe again, not the end of a count.
    EXPECT_NE(line.Exchange('\r', '>', 1000).find("Vexo"), std::string::npos);
    EXPECT_EQ(line.board().Counter(), 0u);
}

TEST(Counter, WriteLeftHalfWayIsGivenUpAfterFiveSeconds) {
    Line line(Make(Generation::Old, Chip::AT89C51));
    ASSERT_TRUE(uploader::SendCounter(line, 4));
    int changes = 0;
    line.board().SetFlashObserver([&] { ++changes; });
    EXPECT_EQ(uploader::WriteChip(line, {0x00, 0x00, 0x00, 0x00}, 2), 2u);
    // Four seconds of quiet: the third byte still belongs to the write.
    line.clock().PauseMs(4000);
    line.Drain();
    line.Send('\0');
    EXPECT_EQ(line.ReadByte(500), XOFF);
    EXPECT_EQ(changes, 0);
    // Six seconds: the write is given up and the CR is a probe.
    line.clock().PauseMs(6000);
    EXPECT_NE(line.Exchange('\r', '>', 1000).find("55"), std::string::npos);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(line.board().Flash()[2], 0x00);
    EXPECT_EQ(line.board().Flash()[3], 0xFF);
}

// ---- flash model ----------------------------------------------------------------------

TEST(Flash, ProgrammingOnlyClearsBits) {
    for (Generation generation : {Generation::New, Generation::Old}) {
        Line line(Make(generation, Chip::AT89C2051));
        auto& flash = line.board().Flash();
        flash[0] = 0x0F;
        flash[1] = 0xFF;
        flash[2] = 0x00;
        const std::vector<uint8_t> image{0xF3, 0xA5, 0xFF};
        if (generation == Generation::New) {
            ASSERT_TRUE(downloader::SendCounter(line, 3));
            ASSERT_EQ(downloader::WriteImage(line, image, 3), 3u);
        } else {
            ASSERT_TRUE(uploader::SendCounter(line, 3));
            ASSERT_EQ(uploader::WriteChip(line, image, 3), 3u);
        }
        EXPECT_EQ(flash[0], 0x03);
        EXPECT_EQ(flash[1], 0xA5);
        EXPECT_EQ(flash[2], 0x00);
        EXPECT_EQ(flash[3], 0xFF);
    }
}

TEST(Flash, EraseBlanksAndUnlocks) {
    Line line(Make(Generation::New, Chip::AT89C51));
    std::fill(line.board().Flash().begin(), line.board().Flash().end(), uint8_t{0x12});
    ASSERT_TRUE(downloader::SendCounter(line, 4096));
    EXPECT_EQ(downloader::BlankFlag(line.Exchange('p', '>', 1000)), '1');
    line.Exchange('l', '>', 1000);
    EXPECT_TRUE(line.board().Locked());
    EXPECT_EQ(downloader::BlankFlag(line.Exchange('p', '>', 1000)), '1')
        << "a locked chip is not blank, though it reads 0xFF";
    EXPECT_NE(line.Exchange('e', '>', 1000).find("ok"), std::string::npos);
    EXPECT_FALSE(line.board().Locked());
    EXPECT_TRUE(std::all_of(line.board().Flash().begin(), line.board().Flash().end(),
                            [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(downloader::BlankFlag(line.Exchange('p', '>', 1000)), '0');
}

TEST(Flash, LockedChipReadsAndSumsAsBlankAndIgnoresWrites) {
    Line line(Make(Generation::New, Chip::AT89C52));
    line.board().Flash()[0] = 0x01;
    line.board().Flash()[1] = 0x02;
    ASSERT_TRUE(downloader::SendCounter(line, 2));
    line.Exchange('l', '>', 500);
    EXPECT_EQ(downloader::ReadChip(line, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    // 0xFF + 0xFF = 0x01FE; its complement is 0xFE02.
    EXPECT_EQ(downloader::ChecksumDigits(line.Exchange('c', '>', 1000)), "FE02");
    EXPECT_EQ(downloader::WriteImage(line, {0x00, 0x00}, 2), 2u);
    EXPECT_EQ(line.board().Flash()[0], 0x01);
}

TEST(Flash, ChecksumCases) {
    const struct {
        std::vector<uint8_t> bytes;
        const char* digits;
    } cases[] = {
        {{0x01, 0x02, 0x03}, "FFFA"},
        {{0x00}, "0000"},
        {{0xFF, 0x01}, "FF00"},
        {std::vector<uint8_t>(257, 0xFF), "0001"},  // sum 0xFFFF
        {std::vector<uint8_t>(258, 0xFF), "FF02"},  // sum 0x100FE wraps to 0x00FE
    };
    for (const auto& c : cases) {
        for (Generation generation : {Generation::New, Generation::Old}) {
            Line line(Make(generation, Chip::AT89C52));
            std::copy(c.bytes.begin(), c.bytes.end(), line.board().Flash().begin());
            const auto count = static_cast<uint32_t>(c.bytes.size());
            if (generation == Generation::New) {
                ASSERT_TRUE(downloader::SendCounter(line, count));
                EXPECT_EQ(downloader::ChecksumDigits(line.Exchange('c', '>', 1000)), c.digits);
            } else {
                ASSERT_TRUE(uploader::SendCounter(line, count));
                EXPECT_EQ(uploader::ChecksumDigits(line.UploaderCommand('c', 2).reply), c.digits);
            }
        }
    }
}

TEST(Flash, ObserverHearsOfEveryEraseWriteAndLock) {
    Line line(Make(Generation::New, Chip::AT89C51));
    int calls = 0;
    line.board().SetFlashObserver([&] { ++calls; });
    ASSERT_TRUE(downloader::SendCounter(line, 3));
    line.Exchange('e', '>', 1000);
    EXPECT_EQ(calls, 1);
    downloader::WriteImage(line, {1, 2, 3}, 3);
    EXPECT_EQ(calls, 2) << "once per write, not per byte";
    line.Exchange('l', '>', 1000);
    EXPECT_EQ(calls, 3);
    line.Exchange('r', '>', 1000);
    line.Exchange('c', '>', 1000);
    EXPECT_EQ(calls, 3);
}

// ---- other bytes ----------------------------------------------------------------------

TEST(Commands, EmptyCountAndUnknownBytes) {
    for (Generation generation : {Generation::New, Generation::Old}) {
        Line line(Make(generation, Chip::AT89C51));
        EXPECT_EQ(line.Exchange('r', '>', 1000), "r>");
        line.Send('w');
        line.clock().PauseMs(100);
        EXPECT_EQ(line.Drain(), generation == Generation::New ? "w>" : "w");
        EXPECT_EQ(line.Exchange('x', '>', 1000), "\r\n?\r\n>");
        line.Send('\n');
        line.clock().PauseMs(100);
        EXPECT_EQ(line.Drain(), "");
    }
}

TEST(Commands, FirstXonOfAWriteComesAfterTheEcho) {
    for (uint32_t baud : {0u, 9600u}) {
        Line line(Make(Generation::New, Chip::AT89C51, baud));
        ASSERT_TRUE(downloader::SendCounter(line, 2));
        // The downloader drains everything waiting once the echo is there.
        EXPECT_EQ(line.Exchange('w', 'w', 1000), "w");
        const uint64_t echoAt = line.clock().NowUs();
        EXPECT_EQ(line.ReadByte(1100), XON);
        EXPECT_GE(line.clock().NowUs() - echoAt, 20'000u);
        EXPECT_LE(line.clock().NowUs() - echoAt, 30'000u);
    }
}

// ---- pacing ---------------------------------------------------------------------------

// At 9600 baud a character is 10/9600 s; every figure below counts characters on the line.
uint64_t CharsUs(uint64_t chars, uint32_t baud) { return (chars * 10'000'000 + baud - 1) / baud; }

TEST(Pacing, ReadTakesTheWireTimeOfEveryCharacter) {
    const struct {
        uint32_t baud;
        uint32_t count;
    } cases[] = {{9600, 100}, {9600, 2048}, {2400, 16}, {115200, 4096}};
    for (const auto& c : cases) {
        Line line(Make(Generation::New, Chip::AT89C51, c.baud));
        ASSERT_TRUE(downloader::SendCounter(line, c.count));
        line.clock().PauseMs(100);
        const uint64_t start = line.clock().NowUs();
        const std::string answer = line.Exchange('r', '>', 60'000);
        ASSERT_EQ(answer.size(), 2 + 2 * c.count);
        // The "r" going out, its echo, two digits per byte and the prompt.
        EXPECT_EQ(line.clock().NowUs() - start, CharsUs(3 + 2 * c.count, c.baud)) << c.baud;
    }
}

TEST(Pacing, WriteRoundTripIsThreeCharactersPerByte) {
    const uint32_t baud = 9600;
    const uint32_t count = 1000;
    for (Generation generation : {Generation::New, Generation::Old}) {
        Line line(Make(generation, Chip::AT89C51, baud));
        ASSERT_EQ(generation == Generation::New ? downloader::SendCounter(line, count)
                                                : uploader::SendCounter(line, count),
                  true);
        line.clock().PauseMs(100);
        line.Drain();
        const uint64_t start = line.clock().NowUs();
        line.Send('w');
        ASSERT_EQ(line.ReadByte(1000), 'w');
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(line.ReadByte(1000), XON);
            line.Send(static_cast<char>(i));
            ASSERT_EQ(line.ReadByte(1000), XOFF);
        }
        // "w" and its echo, the gap, then XON, byte, XOFF for each byte. The PC answers
        // each XON at the next whole microsecond, which may add up to 1 us per byte.
        const uint64_t wire = 25'000 + CharsUs(2 + 3 * count, baud);
        EXPECT_GE(line.clock().NowUs() - start, wire);
        EXPECT_LE(line.clock().NowUs() - start, wire + count);
    }
}

TEST(Pacing, BytesSentTogetherAreAnsweredOneCharacterApart) {
    Line line(Make(Generation::New, Chip::AT89C51, 10000));  // 1000 us per character
    const uint64_t start = line.clock().NowUs();
    line.Send("xy");  // both unknown: each gets "\r\n?\r\n>", queued behind the other
    std::string all;
    while (all.size() < 12) {
        const auto b = line.ReadByte(1000);
        ASSERT_TRUE(b);
        all += *b;
    }
    EXPECT_EQ(all, "\r\n?\r\n>\r\n?\r\n>");
    // "x" is complete after 1 character; both answers then follow back to back.
    EXPECT_EQ(line.clock().NowUs() - start, 13'000u);
}

TEST(Pacing, UnpacedBoardAnswersAtOnce) {
    Line line(Make(Generation::Old, Chip::AT89C55));
    line.Send('\r');
    EXPECT_NE(line.Drain().find("55"), std::string::npos);
}

// ---- a board that goes away -----------------------------------------------------------

TEST(Silent, BoardThatGoesAwayAndComesBack) {
    Line line(Make(Generation::New, Chip::AT89C52));
    ASSERT_TRUE(downloader::SendCounter(line, 8));
    line.Send('s');
    line.board().SetSilent(true);
    EXPECT_EQ(line.Exchange('\r', '>', 1000), "");
    EXPECT_EQ(line.Exchange('p', '>', 1000), "");
    line.board().SetSilent(false);
    // It comes back idle: the CR is a probe, not the end of the count it had begun.
    EXPECT_NE(line.Exchange('\r', '>', 1000).find("Vexo"), std::string::npos);
    EXPECT_EQ(line.board().Counter(), 8u);
    EXPECT_EQ(line.board().Received().back(), '\r');
}

TEST(Silent, AnswerOnItsWayIsLost) {
    Line line(Make(Generation::New, Chip::AT89C52, 9600));
    line.Send('\r');
    line.board().SetSilent(true);
    line.board().SetSilent(false);
    EXPECT_EQ(line.Exchange(0, '>', 1000), "");
}

// ---- configuration --------------------------------------------------------------------

TEST(Config, SizesAndNames) {
    const struct {
        Chip chip;
        uint32_t size;
        bool valid;
    } cases[] = {
        {Chip::AT89C2051, 0, true},    {Chip::AT89C2051, 2048, true},
        {Chip::AT89C2051, 4096, true}, {Chip::AT89C2051, 8192, false},
        {Chip::AT89C51, 4096, true},   {Chip::AT89C51, 8192, false},
        {Chip::AT89LV55, 20480, true}, {Chip::AT89C52, 2048, false},
    };
    for (const auto& c : cases) {
        Config config;
        config.chip = c.chip;
        config.size = c.size;
        if (c.valid) {
            EXPECT_EQ(Board(config).Flash().size(), c.size ? c.size : DefaultSize(c.chip));
        } else {
            EXPECT_THROW(Board{config}, std::invalid_argument) << c.size;
        }
    }
    EXPECT_EQ(ChipFromName("89lv52"), Chip::AT89LV52);
    EXPECT_EQ(ChipFromName("AT89C55"), Chip::AT89C55);
    EXPECT_EQ(ChipFromName("4051"), Chip::AT89C2051);
    EXPECT_EQ(ChipFromName("89C4051"), Chip::AT89C2051);
    EXPECT_EQ(ChipFromName("8051"), std::nullopt);
    EXPECT_EQ(DefaultSize(Chip::AT89C55), 20480u);
}

}  // namespace
}  // namespace boardsim::testing
