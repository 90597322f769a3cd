// Each fault the board can be told to make, as the program on the other end would see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "boardsim/tests/Programs.h"

namespace boardsim::testing {
namespace {

TEST(FaultSyntax, ParsesEveryKind) {
    const struct {
        const char* text;
        FaultKind kind;
        uint32_t k, n, pauseMs;
        uint8_t command;
    } cases[] = {
        {"silence", FaultKind::Silence, 0, 0, 0, 0},
        {"no-answer:p", FaultKind::NoAnswer, 0, 0, 0, 'p'},
        {"no-answer:1", FaultKind::NoAnswer, 0, 0, 0, '1'},
        {"no-answer:CR", FaultKind::NoAnswer, 0, 0, 0, 13},
        {"no-answer:lf", FaultKind::NoAnswer, 0, 0, 0, 10},
        {"no-answer:0x63", FaultKind::NoAnswer, 0, 0, 0, 'c'},
        {"no-answer:115", FaultKind::NoAnswer, 0, 0, 0, 's'},
        {"handshake:7", FaultKind::WrongHandshake, 7, 0, 0, 0},
        {"hex:0", FaultKind::BadHexDigit, 0, 0, 0, 0},
        {"erase:10", FaultKind::EraseNotBlank, 0, 10, 0, 0},
        {"lock", FaultKind::LockFails, 0, 0, 0, 0},
        {"checksum", FaultKind::WrongChecksum, 0, 0, 0, 0},
        {"drop:100", FaultKind::DropAfter, 100, 0, 0, 0},
        {"split:600", FaultKind::SplitReplies, 0, 0, 600, 0},
        {"SPLIT:0x10", FaultKind::SplitReplies, 0, 0, 16, 0},
        {"stream", FaultKind::Stream, 0, 0, 0, 0},
        {"store:3", FaultKind::WrongByte, 3, 0, 0, 0},
        {"code:99", FaultKind::UnknownCode, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto fault = ParseFault(c.text);
        ASSERT_TRUE(fault) << c.text;
        EXPECT_EQ(fault->kind, c.kind) << c.text;
        EXPECT_EQ(fault->k, c.k) << c.text;
        EXPECT_EQ(fault->n, c.n) << c.text;
        EXPECT_EQ(fault->pauseMs, c.pauseMs) << c.text;
        EXPECT_EQ(fault->command, c.command) << c.text;
    }
    EXPECT_EQ(ParseFault("code:9A")->code, "9A");
    for (const char* bad :
         {"",          "silence:1",  "lock:2",       "no-answer", "no-answer:", "no-answer:256",
          "handshake", "handshake:", "handshake:-1", "hex:x",     "erase:1.5",  "drop:99999999999",
          "split",     "crash",      "drop:5 ",      "stream:1",  "store",      "store:x",
          "code",      "code:9",     "code:999"}) {
        EXPECT_EQ(ParseFault(bad), std::nullopt) << bad;
    }
}

struct FaultCase {
    const char* name;
    std::vector<const char*> faults;
    Generation generation;
    Chip chip;
    std::function<void(Line&)> check;
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

bool AllBlank(const std::vector<uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

std::vector<uint8_t> Pattern(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    return bytes;
}

const FaultCase FaultCases[] = {
    {"SilenceNew",
     {"silence"},
     Generation::New,
     Chip::AT89C52,
     [](Line& line) {
         EXPECT_EQ(line.Exchange('\r', '>', 1000), "");
         EXPECT_EQ(line.Exchange('s', XON, 2000), "");
         EXPECT_EQ(line.board().Received().size(), 2u) << "it still hears the PC";
     }},
    {"SilenceOld",
     {"silence"},
     Generation::Old,
     Chip::AT89C2051,
     [](Line& line) { EXPECT_FALSE(line.UploaderCommand('\r', 1).prompt); }},
    {"NoAnswerToP",
     {"no-answer:p"},
     Generation::New,
     Chip::AT89C55,
     [](Line& line) {
         EXPECT_NE(line.Exchange('\r', '>', 1000).find("Vexo"), std::string::npos);
         EXPECT_EQ(line.Exchange('p', '>', 30000), "");
         EXPECT_NE(line.Exchange('e', '>', 5000).find("ok"), std::string::npos);
         EXPECT_EQ(line.Exchange('p', '>', 30000), "") << "every time";
     }},
    {"NoAnswerToEraseOld",
     {"no-answer:e", "no-answer:l"},
     Generation::Old,
     Chip::AT89C51,
     [](Line& line) {
         line.board().Flash()[0] = 0;
         EXPECT_FALSE(line.UploaderCommand('e', 2).prompt);
         EXPECT_EQ(line.board().Flash()[0], 0) << "an ignored erase erases nothing";
         EXPECT_FALSE(line.UploaderCommand('l', 2).prompt);
         EXPECT_TRUE(line.UploaderCommand('c', 2).prompt);
     }},
    {"WrongHandshakeNew",
     {"handshake:2"},
     Generation::New,
     Chip::AT89C2051,
     [](Line& line) {
         ASSERT_TRUE(downloader::SendCounter(line, 5));
         EXPECT_EQ(downloader::WriteImage(line, Pattern(5), 5), 2u);
         EXPECT_EQ(line.board().Flash()[1], 2);
         EXPECT_EQ(line.board().Flash()[2], 0xFF);
         // The board gave the write up: the next byte is a command again.
         EXPECT_NE(line.Exchange('\r', '>', 1000).find("Vexo"), std::string::npos);
     }},
    {"WrongByteNew",
     {"store:2"},
     Generation::New,
     Chip::AT89C52,
     [](Line& line) {
         ASSERT_TRUE(downloader::SendCounter(line, 5));
         EXPECT_EQ(downloader::WriteImage(line, Pattern(5), 5), 5u) << "the handshake stays right";
         const std::vector<uint8_t> stored(line.board().Flash().begin(),
                                           line.board().Flash().begin() + 5);
         EXPECT_EQ(stored, (std::vector<uint8_t>{1, 2, 3 ^ 1, 4, 5}));
     }},
    {"UnknownCodeOld",
     {"code:99"},
     Generation::Old,
     Chip::AT89C52,
     [](Line& line) {
         const auto answer = line.UploaderCommand('p', 10);
         EXPECT_TRUE(answer.prompt);
         EXPECT_EQ(answer.reply.substr(0, 3), "\n99");
     }},
    {"WrongHandshakeOldFirstByte",
     {"handshake:0"},
     Generation::Old,
     Chip::AT89C52,
     [](Line& line) {
         ASSERT_TRUE(uploader::SendCounter(line, 3));
         EXPECT_EQ(uploader::WriteChip(line, Pattern(3), 3), 0u);
         EXPECT_TRUE(line.UploaderCommand('\r', 1).prompt);
     }},
    {"BadHexDigitNew",
     {"hex:3"},
     Generation::New,
     Chip::AT89C51,
     [](Line& line) {
         std::copy_n(Pattern(8).begin(), 8, line.board().Flash().begin());
         ASSERT_TRUE(downloader::SendCounter(line, 8));
         EXPECT_EQ(downloader::ReadChip(line, 8), std::nullopt);
         line.Send('r');
         EXPECT_EQ(line.Exchange(0, '>', 1000), "r010203G405060708>");
     }},
    {"BadHexDigitOld",
     {"hex:0"},
     Generation::Old,
     Chip::AT89C2051,
     [](Line& line) {
         ASSERT_TRUE(uploader::SendCounter(line, 4));
         EXPECT_EQ(uploader::ReadChip(line, 4), std::nullopt);
     }},
    {"EraseNotBlank89C5x",
     {"erase:2"},
     Generation::New,
     Chip::AT89C52,
     [](Line& line) {
         for (char expected : {'1', '1', '0', '0'}) {
             EXPECT_NE(line.Exchange('e', '>', 5000).find("ok"), std::string::npos);
             EXPECT_EQ(downloader::BlankFlag(line.Exchange('p', '>', 30000)), expected);
         }
     }},
    {"EraseNotBlank2051Old",
     {"erase:1"},
     Generation::Old,
     Chip::AT89C2051,
     [](Line& line) {
         ASSERT_TRUE(uploader::SendCounter(line, 2048));
         for (bool blank : {false, true}) {
             ASSERT_TRUE(line.UploaderCommand('e', 2).prompt);
             const auto back = uploader::ReadChip(line, 2048);
             ASSERT_TRUE(back);
             EXPECT_EQ(AllBlank(*back), blank);
             EXPECT_EQ(back->back(), blank ? 0xFF : 0x00) << "the last counted byte sticks";
         }
     }},
    {"LockFails",
     {"lock"},
     Generation::New,
     Chip::AT89C51,
     [](Line& line) {
         ASSERT_TRUE(downloader::SendCounter(line, 2));
         downloader::WriteImage(line, {0x12, 0x34}, 2);
         EXPECT_NE(line.Exchange('l', '>', 500).find('>'), std::string::npos);
         EXPECT_FALSE(line.board().Locked());
         EXPECT_EQ(downloader::ReadChip(line, 2), (std::vector<uint8_t>{0x12, 0x34}));
     }},
    {"WrongChecksum",
     {"checksum"},
     Generation::Old,
     Chip::AT89C55,
     [](Line& line) {
         std::copy_n(Pattern(3).begin(), 3, line.board().Flash().begin());
         ASSERT_TRUE(uploader::SendCounter(line, 3));
         EXPECT_EQ(uploader::ChecksumDigits(line.UploaderCommand('c', 2).reply), "FFFB");
     }},
    {"DropDuringCounter",
     {"drop:3"},
     Generation::New,
     Chip::AT89C2051,
     [](Line& line) {
         // "s", "2" and "0" are answered; the third digit is not, nor anything after it.
         EXPECT_FALSE(downloader::SendCounter(line, 2048));
         EXPECT_EQ(line.board().Received().size(), 4u);
         EXPECT_EQ(line.Exchange('\r', '>', 1000), "");
     }},
    {"DropDuringWrite",
     {"drop:10"},
     Generation::Old,
     Chip::AT89C52,
     [](Line& line) {
         ASSERT_TRUE(uploader::SendCounter(line, 8));  // 's', '8', CR: 3 bytes
         // "w" and six data bytes are answered, the seventh is not.
         EXPECT_EQ(uploader::WriteChip(line, Pattern(8), 8), 6u);
     }},
    {"SplitBeyondUploaderSilence",
     {"split:600"},
     Generation::Old,
     Chip::AT89C55,
     [](Line& line) {
         std::copy_n(Pattern(3).begin(), 3, line.board().Flash().begin());
         const auto probe = line.UploaderCommand('\r', 1);
         EXPECT_TRUE(probe.prompt) << "the prompt arrives in the second pass";
         ASSERT_TRUE(uploader::SendCounter(line, 3));
         const auto sum = line.UploaderCommand('c', 2);
         EXPECT_TRUE(sum.prompt);
         // The text before the pause went with the first exchange: the reply starts at
         // " = FFFA", so the digits' fixed positions hold the padding blanks, which the uploader
         // refuses as a number instead of taking a wrong checksum.
         EXPECT_EQ(sum.reply.substr(0, 9), " = FFFA\r\n") << sum.reply;
         EXPECT_EQ(uploader::ChecksumDigits(sum.reply), "    ") << sum.reply;
     }},
    {"SplitBeyondDownloaderTimeOut",
     {"split:1500"},
     Generation::New,
     Chip::AT89C52,
     [](Line& line) {
         const std::string first = line.Exchange('\r', '>', 1000);
         EXPECT_FALSE(first.empty());
         EXPECT_EQ(first.find('>'), std::string::npos);
         line.clock().PauseMs(1000);
         const std::string rest = line.Drain();
         EXPECT_EQ(first + rest, "\r\nVexo Programmer V4 89C51/52/55\r\n>");
         // Handshake bytes are single characters and are never split.
         EXPECT_EQ(line.Exchange('s', XON, 2000), "\x11");
     }},
    {"StreamAfterTheProbe",
     {"stream"},
     Generation::New,
     Chip::AT89C52,
     [](Line& line) {
         // Unpaced, the stream still comes at 9600 baud: 960 characters a second.
         const uint64_t start = line.clock().NowMs();
         const std::string first = line.Exchange('\r', '>', 5000);
         EXPECT_EQ(line.clock().NowMs() - start, 5000u) << "no prompt ends the wait";
         EXPECT_EQ(first.find('>'), std::string::npos);
         EXPECT_GE(first.size(), 4790u);
         EXPECT_LE(first.size(), 4810u);
         EXPECT_NE(first.find("Vexo"), std::string::npos);
         // The board hears nothing more and goes on sending.
         const std::string more = line.Exchange('p', '>', 1000);
         EXPECT_EQ(more.find('>'), std::string::npos);
         EXPECT_GE(more.size(), 950u);
     }},
    {"StreamOnPOld",
     {"stream", "no-answer:CR"},
     Generation::Old,
     Chip::AT89C51,
     [](Line& line) {
         EXPECT_EQ(line.Exchange('\r', '>', 1000), "") << "the probe was ignored";
         const auto reply = line.UploaderCommand('p', 5);
         EXPECT_FALSE(reply.prompt);
         EXPECT_NE(reply.reply, std::string(70, ' ')) << "it did answer, without end";
     }},
    {"SeveralAtOnce",
     {"checksum", "lock", "no-answer:p"},
     Generation::New,
     Chip::AT89C51,
     [](Line& line) {
         line.board().Flash()[0] = 0x02;
         ASSERT_TRUE(downloader::SendCounter(line, 1));
         EXPECT_EQ(downloader::ChecksumDigits(line.Exchange('c', '>', 1000)), "FFFF");
         line.Exchange('l', '>', 500);
         EXPECT_FALSE(line.board().Locked());
         EXPECT_EQ(line.Exchange('p', '>', 1000), "");
     }},
};

class Faults : public ::testing::TestWithParam<FaultCase> {};
INSTANTIATE_TEST_SUITE_P(Each, Faults, ::testing::ValuesIn(FaultCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_P(Faults, AsTheProgramSeesIt) {
    const FaultCase& c = GetParam();
    Config config;
    config.generation = c.generation;
    config.chip = c.chip;
    for (const char* text : c.faults) {
        const auto fault = ParseFault(text);
        ASSERT_TRUE(fault) << text;
        config.faults.push_back(*fault);
    }
    Line line(config);
    c.check(line);
}

}  // namespace
}  // namespace boardsim::testing
