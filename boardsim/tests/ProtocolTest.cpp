// Both board generations as each program speaks to them, over an in-memory line on a
// virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "boardsim/tests/Programs.h"

namespace boardsim::testing {
namespace {

// Describes one board under test. `size` is the flash size the board must report and also the
// image length the full session writes.
struct BoardCase {
    const char* name;
    Generation generation;
    Chip chip;
    uint32_t size;
    const char* code;  // the chip code in the "p" answer
};

std::ostream& operator<<(std::ostream& os, const BoardCase& c) { return os << c.name; }

// Only generation, chip and size are set; every other Config field keeps its default.
Config MakeConfig(const BoardCase& c) {
    Config config;
    config.generation = c.generation;
    config.chip = c.chip;
    config.size = c.size;
    return config;
}

// Decides by chip rather than size, because the 2051 chip is listed at both 2048 and 4096 bytes.
bool IsSmall(const BoardCase& c) { return c.chip == Chip::AT89C2051; }

const BoardCase BoardCases[] = {
    {"New89C51", Generation::New, Chip::AT89C51, 4096, "51"},
    {"New89LV51", Generation::New, Chip::AT89LV51, 4096, "61"},
    {"New89C52", Generation::New, Chip::AT89C52, 8192, "52"},
    {"New89LV52", Generation::New, Chip::AT89LV52, 8192, "62"},
    {"New89C55", Generation::New, Chip::AT89C55, 20480, "55"},
    {"New89LV55", Generation::New, Chip::AT89LV55, 20480, "65"},
    {"New2051", Generation::New, Chip::AT89C2051, 2048, "21"},
    {"New4051", Generation::New, Chip::AT89C2051, 4096, "41"},
    {"Old89C51", Generation::Old, Chip::AT89C51, 4096, "51"},
    {"Old89C52", Generation::Old, Chip::AT89C52, 8192, "52"},
    {"Old89C55", Generation::Old, Chip::AT89C55, 20480, "55"},
    {"Old2051", Generation::Old, Chip::AT89C2051, 2048, "21"},
    {"Old4051", Generation::Old, Chip::AT89C2051, 4096, "41"},
};

class EveryBoard : public ::testing::TestWithParam<BoardCase> {};

// The fourth argument names each instance after its case, for example Boards/EveryBoard.New4051.
INSTANTIATE_TEST_SUITE_P(Boards, EveryBoard, ::testing::ValuesIn(BoardCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_P(EveryBoard, BannerIsRecognisedByItsProgram) {
    const BoardCase& c = GetParam();
    Line line(MakeConfig(c));
    if (c.generation == Generation::New) {
        const std::string banner = line.Exchange('\r', '>', 500);
        EXPECT_NE(banner.find("Vexo"), std::string::npos) << banner;
        EXPECT_EQ(banner.find("2051") != std::string::npos, IsSmall(c)) << banner;
        // The first '>' must be the last character.
        EXPECT_EQ(banner.find('>'), banner.size() - 1) << "only one prompt, at the end";
    } else {
        // Older boards are probed the way the uploader probes them. They must show "051" only on
        // small chips and "55" only on the others, and never the downloader's "Vexo".
        const auto probe = line.UploaderCommand('\r', 1);
        ASSERT_TRUE(probe.prompt);
        EXPECT_EQ(probe.reply.find("051") != std::string::npos, IsSmall(c)) << probe.reply;
        EXPECT_EQ(probe.reply.find("55") != std::string::npos, !IsSmall(c)) << probe.reply;
        EXPECT_EQ(probe.reply.find("Vexo"), std::string::npos)
            << "the downloader must not take an older board for its own";
    }
    // Whichever way it was read, nothing may follow the prompt.
    EXPECT_TRUE(line.Drain().empty());
}

TEST_P(EveryBoard, ChipCodeReadsTheSameInBothParsers) {
    const BoardCase& c = GetParam();
    Line line(MakeConfig(c));
    const std::string answer = line.Exchange('p', '>', 30000);
    EXPECT_EQ(downloader::ChipKey(answer), c.code) << answer;
    const auto reply = line.UploaderCommand('p', 10);
    ASSERT_TRUE(reply.prompt);
    EXPECT_EQ(uploader::ChipCode(reply.reply), c.code) << reply.reply;
    // Also confirms that the configured size became the board's flash size.
    EXPECT_EQ(line.board().Flash().size(), c.size);
}

// Erase, count, write, verify by read-back and by checksum, lock, as the board's own program
// does it.
TEST_P(EveryBoard, FullSession) {
    const BoardCase& c = GetParam();
    Line line(MakeConfig(c));
    std::vector<uint8_t> image(c.size);
    // The i / 256 term keeps the pattern from repeating every 256 bytes: i = 257 gives 1799 + 1 =
    // 1800, which is 0x08 as a byte.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 256);
    // The 0x5A fill is not the erased value, so a missed erase would show in the reads and in the
    // last byte.
    std::fill(line.board().Flash().begin(), line.board().Flash().end(), uint8_t{0x5A});
    // The last three bytes are never written.
    const uint32_t count = c.size - 3;  // a used part shorter than the chip

    if (c.generation == Generation::New) {
        using namespace downloader;
        ASSERT_NE(line.Exchange('e', '>', 5000).find("ok"), std::string::npos);
        const std::string status = line.Exchange('p', '>', 30000);
        EXPECT_NE(status.find("ok"), std::string::npos);
        // After the erase, the blank flag in the 'p' answer is expected to be '0'; after the write
        // it is expected to be '1'.
        EXPECT_EQ(BlankFlag(status), '0') << status;
        ASSERT_TRUE(SendCounter(line, count));
        EXPECT_EQ(line.board().Counter(), count);
        ASSERT_EQ(WriteImage(line, image, count), count);
        EXPECT_TRUE(line.Drain().empty()) << "nothing after the prompt";
        const auto back = ReadChip(line, count);
        ASSERT_TRUE(back);
        EXPECT_TRUE(std::equal(back->begin(), back->end(), image.begin()));
        // Stale bytes are dropped and the clock moves on before 'c', so the checksum answer is
        // gathered on its own.
        line.port().Flush(true, true);
        line.clock().PauseMs(500);
        const std::string sum = line.Exchange('c', '>', 1000);
        // The four checksum digits form two bytes, high pair times 256 plus low pair: "FFFA" gives
        // 255 * 256 + 250 = 0xFFFA.
        EXPECT_EQ(HexPair(ChecksumDigits(sum)[0], ChecksumDigits(sum)[1]).value_or(0) * 256 +
                      HexPair(ChecksumDigits(sum)[2], ChecksumDigits(sum)[3]).value_or(0),
                  Checksum(image, count))
            << sum;
        EXPECT_EQ(BlankFlag(line.Exchange('p', '>', 30000)), '1');
        ASSERT_FALSE(line.Exchange('l', '>', 500).empty());
        // A read of a locked chip is expected to return only 0xFF.
        const auto locked = ReadChip(line, count);
        ASSERT_TRUE(locked);
        EXPECT_TRUE(
            std::all_of(locked->begin(), locked->end(), [](uint8_t b) { return b == 0xFF; }));
    } else {
        using namespace uploader;
        ASSERT_TRUE(SendCounter(line, count));
        EXPECT_EQ(line.board().Counter(), count);
        // On this path the counter is sent before the erase.
        ASSERT_TRUE(line.UploaderCommand('e', 2).prompt);
        // Small chips are checked for blankness by reading them back; the others by the 'p'
        // answer's blank flag.
        if (IsSmall(c)) {
            const auto blank = ReadChip(line, count);
            ASSERT_TRUE(blank);
            EXPECT_TRUE(
                std::all_of(blank->begin(), blank->end(), [](uint8_t b) { return b == 0xFF; }));
        } else {
            const auto status = line.UploaderCommand('p', 10);
            ASSERT_TRUE(status.prompt);
            EXPECT_EQ(BlankFlag(status.reply), '0') << status.reply;
        }
        ASSERT_EQ(WriteChip(line, image, count), count);
        const auto back = ReadChip(line, count);
        ASSERT_TRUE(back);
        EXPECT_TRUE(std::equal(back->begin(), back->end(), image.begin()));
        const auto sum = line.UploaderCommand('c', 2);
        ASSERT_TRUE(sum.prompt);
        // For the uploader, the digits are characters 13 to 16 of the 70-character reply.
        const std::string digits = ChecksumDigits(sum.reply);
        EXPECT_EQ(HexPair(digits[0], digits[1]).value_or(0) * 256 +
                      HexPair(digits[2], digits[3]).value_or(0),
                  Checksum(image, count))
            << sum.reply;
        ASSERT_TRUE(line.UploaderCommand('l', 2).prompt);
        const auto locked = ReadChip(line, count);
        ASSERT_TRUE(locked);
        EXPECT_TRUE(
            std::all_of(locked->begin(), locked->end(), [](uint8_t b) { return b == 0xFF; }));
    }
    // The board's own lock state is checked alongside what the reads showed.
    EXPECT_TRUE(line.board().Locked());
    // The flash under the lock holds the image; the bytes past the count kept the old value
    // programmed over the erased state (0xFF AND nothing).
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + count, line.board().Flash().begin()));
    EXPECT_EQ(line.board().Flash().back(), 0xFF);
}

}  // namespace
}  // namespace boardsim::testing
