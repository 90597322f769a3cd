// Every fault the board simulator can make, run through vexoprog for each board generation:
// the exit code, the message, the chip state in the result and in the JSON, the verify detail
// held against what the simulated chip really holds, and that state held against the chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "cli/tests/CliFixture.h"
#include "programmer/Programmer.h"

namespace vexoprog::testing {
namespace {

using boardsim::Chip;
using boardsim::Generation;

// What happens from outside once the command byte has been followed by `after` bytes or reads.
enum class Event { None, Stop, Unplug, Silence };

struct Expect {
    int code;
    std::string result;  // the result line; ending in "..." it is a prefix only
    const char* chip;    // the state named in the result and the JSON
};

struct Row {
    const char* name;
    std::vector<const char*> faults;
    std::vector<std::string> args;  // "F" stands for the image file
    Expect expect;
    std::optional<Expect> old{};  // where the old boards end differently
    Chip chip = Chip::AT89C52;
    bool preload = false;  // the chip holds the image already
    Event event = Event::None;
    uint8_t eventCommand = 'w';
    size_t eventAfter = 0;
    size_t imageSize = 100;
};

constexpr const char* Erase = "; the chip is partly written and must be erased before use";

const Row Rows[] = {
    {"Clean", {}, {"--lock", "write", "F"}, {0, "done", "locked"}},
    {"Silence", {"silence"}, {"detect"}, {4, "no board answered on A", ""}},
    {"NoProbeAnswer", {"no-answer:CR"}, {"detect"}, {4, "no board answered on A", ""}},
    {"NoChipAnswer",
     {"no-answer:p"},
     {"detect"},
     {1, "unknown chip: the board did not name its chip", "untouched"}},
    {"UnknownChipCode",
     {"code:99"},
     {"write", "F"},
     {1, "unknown chip: chip code \"99\" is not in the chip table", "untouched"}},
    {"EraseNeverBlank",
     {"erase:10"},
     {"write", "F"},
     {1, std::string("erase failed: the chip did not erase blank") + Erase, "partly written"}},
    {"EraseBlankOnRetry", {"erase:1"}, {"write", "F"}, {0, "done", "written"}},
    {"EraseUnanswered",
     {"no-answer:e"},
     {"erase"},
     {1, std::string("erase failed: the board did not confirm the erase") + Erase,
      "partly written"}},
    // The old boards set the count before their erase.
    {"CounterUnanswered",
     {"no-answer:s"},
     {"write", "F"},
     {1, "byte count failed: the board refused the byte count; the chip is erased", "erased"},
     Expect{1, "byte count failed: the board refused the byte count; the chip is untouched",
            "untouched"}},
    {"HandshakeBeforeFirstByte",
     {"handshake:0"},
     {"write", "F"},
     {1, "write failed: the board did not start the write; the chip is erased", "erased"}},
    {"HandshakeMidWrite",
     {"handshake:40"},
     {"write", "F"},
     {1, std::string("write failed: the board stopped answering after 40 of 100 bytes") + Erase,
      "partly written"}},
    {"SilentMidWrite",
     {},
     {"write", "F"},
     {1, "write failed: the board stopped answering after ...", "partly written"},
     std::nullopt,
     Chip::AT89C52,
     false,
     Event::Silence,
     'w',
     40},
    {"DropMidWrite",
     {"drop:60"},
     {"write", "F"},
     {1, "write failed: the board stopped answering after ...", "partly written"}},
    {"StopMidWrite",
     {},
     {"write", "F"},
     {1, std::string("interrupted during write") + Erase, "partly written"},
     std::nullopt,
     Chip::AT89C52,
     false,
     Event::Stop,
     'w',
     50},
    {"PortLostMidWrite",
     {},
     {"write", "F"},
     {4, "write failed: ...", "partly written"},
     std::nullopt,
     Chip::AT89C52,
     false,
     Event::Unplug,
     'w',
     50},
    {"ByteStoredWrong",
     {"store:37"},
     {"write", "F"},
     {1, "verify failed: 1 byte differs; first at 0x0025: ...", "written"}},
    {"GarbledPairAfterWrite",
     {"hex:10"},
     {"write", "F"},
     {1, "verify failed: malformed pair at 0x000A in the read-back; the chip is written",
      "written"}},
    // A good chip whose read-back is garbled or cut short is not called bad: nothing is
    // compared and no chip byte is named.
    {"GarbledPairGoodChip",
     {"hex:10"},
     {"verify", "F"},
     {1, "verify failed: malformed pair at 0x000A in the read-back; the chip is untouched",
      "untouched"},
     std::nullopt,
     Chip::AT89C52,
     true},
    {"SilentMidReadBack",
     {},
     {"verify", "F"},
     {1, "verify failed: the read-back stopped after ...", "untouched"},
     std::nullopt,
     Chip::AT89C52,
     true,
     Event::Silence,
     'r',
     100,
     4000},
    {"ReadUnanswered",
     {"no-answer:r"},
     {"read", "OUT"},
     {1, "read failed: the board did not start the read-back; the chip is untouched", "untouched"}},
    {"GarbledPairInRead",
     {"hex:0"},
     {"read", "OUT"},
     {1, "read failed: malformed pair at 0x0000 in the read-back; the chip is untouched",
      "untouched"}},
    {"WrongChecksum",
     {"checksum"},
     {"--verify", "checksum", "write", "F"},
     {1, "checksum failed: the board's checksum ...", "written"},
     std::nullopt,
     Chip::AT89C51},
    {"ChecksumUnanswered",
     {"no-answer:c"},
     {"--verify", "checksum", "verify", "F"},
     {1, "checksum failed: the board's checksum answer held no value; the chip is untouched",
      "untouched"},
     std::nullopt,
     Chip::AT89C51,
     true},
    {"LockDoesNotTake",
     {"lock"},
     {"--lock", "write", "F"},
     {1, "lock failed: the chip still reads back its data; the chip is written", "written"}},
    {"LockUnanswered",
     {"no-answer:l"},
     {"--lock", "write", "F"},
     {1, "lock failed: the board did not answer the lock; the chip is written", "written"}},
    {"SplitAnswers", {"split:300"}, {"--lock", "write", "F"}, {0, "done", "locked"}},
    // A device that streams text with "Vexo" in it and never a prompt: it answered, so it is
    // no missing board; what it gave for a chip code is shown printable.
    {"Stream",
     {"stream"},
     {"detect"},
     {1, "unknown chip: chip code \"\\x0D\\x0A\" is not in the chip table", "untouched"}},
};

struct Param {
    Generation generation;
    const Row* row;
};

class VexoprogFaults : public CliTest, public ::testing::WithParamInterface<Param> {};

TEST_P(VexoprogFaults, ExitMessageAndChipState) {
    const Row& row = *GetParam().row;
    const bool old = GetParam().generation == Generation::Old;
    const Expect& expect = old && row.old ? *row.old : row.expect;
    std::vector<boardsim::Fault> faults;
    for (const char* text : row.faults) faults.push_back(*boardsim::ParseFault(text));
    // Paced where the board falls silent, so that an answer is cut short.
    auto& board = AddBoard("A", GetParam().generation, row.chip, 0, faults,
                           row.event == Event::Silence ? 9600 : 0);
    const std::vector<uint8_t> image = Pattern(row.imageSize);
    if (row.preload) std::copy(image.begin(), image.end(), board.Flash().begin());
    const std::vector<uint8_t> before = board.Flash();
    switch (row.event) {
        case Event::None:
            break;
        case Event::Stop:
            SetTrip(TestPort::Trip::Stop, row.eventCommand, row.eventAfter);
            break;
        case Event::Unplug:
            SetTrip(TestPort::Trip::Unplug, row.eventCommand, row.eventAfter);
            break;
        case Event::Silence:
            SetTrip(TestPort::Trip::Act, row.eventCommand, row.eventAfter,
                    [&board] { board.SetSilent(true); });
            break;
    }
    std::vector<std::string> args{"--port", "A"};
    const std::string file = dir_.Write("image.hex", HexText(image));
    const std::string out = dir_.File("chip.hex");
    for (const std::string& a : row.args) args.push_back(a == "F" ? file : a == "OUT" ? out : a);

    EXPECT_EQ(Run(args), expect.code) << err_.str();
    ASSERT_EQ(reports_.size(), 1u);
    const Outcome& outcome = reports_[0].outcome;
    const std::string chip = expect.chip;
    if (expect.result.size() > 3 && expect.result.substr(expect.result.size() - 3) == "...") {
        const std::string prefix = expect.result.substr(0, expect.result.size() - 3);
        EXPECT_EQ(outcome.result.rfind(prefix, 0), 0u) << outcome.result;
        const std::string state = "the chip is " + chip;
        EXPECT_NE(outcome.result.find(state), std::string::npos) << outcome.result;
    } else {
        EXPECT_EQ(outcome.result, expect.result);
    }
    EXPECT_EQ(outcome.chip, expect.chip);
    const std::string json = ResultJson(reports_[0], options_.command);
    EXPECT_NE(json.find(std::string(",\"chip\":\"") + expect.chip + "\","), std::string::npos)
        << json;
    if (expect.code != ExitDone) {
        EXPECT_NE(err_.str().find("A: " + outcome.result + "\n"), std::string::npos) << err_.str();
    }

    // A verify detail only from a complete read-back, naming what the chip really holds.
    const std::vector<uint8_t> held(board.Flash().begin(),
                                    board.Flash().begin() + static_cast<long>(image.size()));
    const auto truth = programmer::Compare(image, held);
    if (!outcome.detail.empty()) {
        ASSERT_TRUE(truth);
        EXPECT_EQ(outcome.detail, "verify: " + programmer::DescribeMismatch(*truth));
        EXPECT_NE(outcome.result.find(programmer::DescribeMismatch(*truth)), std::string::npos);
    }
    const bool storeFault =
        row.faults.size() == 1 && std::string(row.faults[0]).rfind("store", 0) == 0;
    if (storeFault) {
        EXPECT_FALSE(outcome.detail.empty());
    } else {
        EXPECT_EQ(outcome.detail, "");
    }

    // The state named is the chip's truth.
    if (chip == "untouched" || chip.empty()) {
        EXPECT_EQ(board.Flash(), before);
    } else if (chip == "erased") {
        EXPECT_TRUE(std::all_of(held.begin(), held.end(), [](uint8_t b) { return b == 0xFF; }));
    } else if (chip == "written") {
        EXPECT_FALSE(board.Locked());
        if (!storeFault) {
            EXPECT_EQ(held, image);
        }
    } else if (chip == "locked") {
        EXPECT_TRUE(board.Locked());
    }
    if (options_.command == Command::Read && expect.code != ExitDone) {
        EXPECT_FALSE(std::filesystem::exists(out)) << "a failed read saves nothing";
    }
}

std::vector<Param> ParamsFor(Generation generation) {
    std::vector<Param> params;
    for (const Row& row : Rows) params.push_back({generation, &row});
    return params;
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(info.param.generation == Generation::New ? "New" : "Old") +
           info.param.row->name;
}

INSTANTIATE_TEST_SUITE_P(NewBoard, VexoprogFaults, ::testing::ValuesIn(ParamsFor(Generation::New)),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(OldBoard, VexoprogFaults, ::testing::ValuesIn(ParamsFor(Generation::Old)),
                         ParamName);

// Ctrl+C in a write, then the next run: the board still waits inside its write, takes the
// probe for a data byte and answers with the handshake. The run says so and what to do, sends
// nothing more, and no other probe follows on that port.
class AfterAStopInTheWrite : public CliTest, public ::testing::WithParamInterface<Generation> {};

TEST_P(AfterAStopInTheWrite, TheNextRunSaysTheBoardMustBeReset) {
    auto& board = AddBoard("A", GetParam());
    SetTrip(TestPort::Trip::Stop, 'w', 50);
    const std::string file = dir_.Write("image.hex", HexText(Pattern(200)));
    EXPECT_EQ(Run({"--port", "A", "write", file}), ExitChipFailed);
    trips_.clear();

    NewProcess();
    const size_t sent = board.Received().size();
    EXPECT_EQ(Run({"--json", "--port", "A", "write", file}), ExitNoBoard) << err_.str();
    const Outcome& outcome = reports_.at(0).outcome;
    EXPECT_EQ(outcome.result,
              "the board on A is still inside an interrupted write and took the probe for a data "
              "byte: switch the board off and on (or reset it), then write the chip again; the "
              "chip is partly written and must be erased before use");
    EXPECT_EQ(outcome.chip, "partly written");
    EXPECT_FALSE(outcome.noBoard) << "no list of candidate ports: the board is there";
    EXPECT_NE(out_.str().find("\"chip\":\"partly written\""), std::string::npos) << out_.str();
    // Only probes went out (each one programmed), no command.
    const std::vector<uint8_t>& got = board.Received();
    for (size_t i = sent; i < got.size(); ++i) EXPECT_EQ(got[i], 0x0D) << i;
    EXPECT_LE(got.size() - sent, 2u);
}

INSTANTIATE_TEST_SUITE_P(Cli, AfterAStopInTheWrite,
                         ::testing::Values(Generation::New, Generation::Old),
                         [](const auto& param) {
                             return std::string(param.param == Generation::New ? "New" : "Old");
                         });

}  // namespace
}  // namespace vexoprog::testing
