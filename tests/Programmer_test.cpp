// Every fault the board simulator can make, run through the programmer interface of each board
// generation on the virtual clock: the step that ended the operation, its outcome, the chip
// state it reports, and that state held against what the simulated chip really holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boardsim/Board.h"
#include "downloader/core/Programmer.h"
#include "programmer/Programmer.h"
#include "serial/core/StopSignal.h"
#include "serial/testing/MemoryPort.h"
#include "serial/testing/VirtualClock.h"
#include "uploader/core/Programmer.h"

namespace {

using boardsim::Chip;
using programmer::ChipState;
using programmer::Detected;
using programmer::Generation;
using programmer::Outcome;
using programmer::Step;
using programmer::VerifyMethod;

enum class Action {
    Detect,   // detection only
    Program,  // write, read-back (or checksum) verify, and lock when asked
    Verify,   // the chip already holds the image
    Read,     // the chip already holds the image
    Erase,    // the chip already holds the image
};

// Something done from outside when a step's progress reaches a byte.
enum class Event { None, Stop, Silence, Unplug };

struct Expect {
    Step step;
    Outcome outcome;
    ChipState chip;
};

struct FaultRow {
    const char* name = "";
    std::vector<const char*> faults{};
    Action action = Action::Detect;
    Expect expect{};              // unused for Detect; for a stop only `chip`
    std::optional<Expect> old{};  // where the old boards end differently
    Detected detected = Detected::Board;
    Chip chip = Chip::AT89C52;
    VerifyMethod method = VerifyMethod::ReadBack;
    bool lock = false;
    Event event = Event::None;
    Step eventStep = Step::Write;
    uint32_t eventAt = 0;
    const char* code = "";   // the unknown chip code Detect must show
    size_t imageSize = 100;  // bytes of the image (the 2051/4051 always takes its whole memory)
};

const FaultRow Rows[] = {
    {.name = "Clean",
     .action = Action::Program,
     .expect = {Step::Lock, Outcome::Done, ChipState::Locked},
     .lock = true},
    {.name = "CleanChecksum",
     .action = Action::Program,
     .expect = {Step::Checksum, Outcome::Done, ChipState::Written},
     .chip = Chip::AT89C55,
     .method = VerifyMethod::Checksum},
    {.name = "Clean2051",
     .action = Action::Program,
     .expect = {Step::Verify, Outcome::Done, ChipState::Written},
     .chip = Chip::AT89C2051},
    {.name = "Silence",
     .faults = {"silence"},
     .action = Action::Detect,
     .detected = Detected::NoBoard},
    {.name = "NoProbeAnswer",
     .faults = {"no-answer:CR"},
     .action = Action::Detect,
     .detected = Detected::NoBoard},
    {.name = "NoChipAnswer",
     .faults = {"no-answer:p"},
     .action = Action::Detect,
     .detected = Detected::UnknownChip},
    {.name = "UnknownChipCode",
     .faults = {"code:99"},
     .action = Action::Detect,
     .detected = Detected::UnknownChip,
     .code = "99"},
    {.name = "EraseNeverBlank",
     .faults = {"erase:10"},
     .action = Action::Program,
     .expect = {Step::Erase, Outcome::NotBlank, ChipState::PartlyWritten}},
    {.name = "EraseBlankOnRetry",
     .faults = {"erase:1"},
     .action = Action::Program,
     .expect = {Step::Verify, Outcome::Done, ChipState::Written}},
    {.name = "EraseNeverBlank2051",
     .faults = {"erase:10"},
     .action = Action::Erase,
     .expect = {Step::Erase, Outcome::NotBlank, ChipState::PartlyWritten},
     .chip = Chip::AT89C2051},
    {.name = "EraseUnanswered",
     .faults = {"no-answer:e"},
     .action = Action::Erase,
     .expect = {Step::Erase, Outcome::Failed, ChipState::PartlyWritten}},
    // The old boards set the count before their erase.
    {.name = "CounterUnanswered",
     .faults = {"no-answer:s"},
     .action = Action::Program,
     .expect = {Step::Counter, Outcome::Failed, ChipState::Erased},
     .old = Expect{Step::Counter, Outcome::Failed, ChipState::Untouched}},
    {.name = "HandshakeBeforeFirstByte",
     .faults = {"handshake:0"},
     .action = Action::Program,
     .expect = {Step::Write, Outcome::Failed, ChipState::Erased}},
    {.name = "HandshakeMidWrite",
     .faults = {"handshake:40"},
     .action = Action::Program,
     .expect = {Step::Write, Outcome::Failed, ChipState::PartlyWritten}},
    {.name = "SilentMidWrite",
     .faults = {"drop:30"},
     .action = Action::Program,
     .expect = {Step::Write, Outcome::Failed, ChipState::PartlyWritten}},
    {.name = "StopMidWrite",
     .action = Action::Program,
     .expect = {Step::Write, Outcome::Done, ChipState::PartlyWritten},
     .event = Event::Stop,
     .eventStep = Step::Write,
     .eventAt = 40},
    {.name = "PortLostMidWrite",
     .action = Action::Program,
     .expect = {Step::Write, Outcome::PortFailed, ChipState::PartlyWritten},
     .event = Event::Unplug,
     .eventStep = Step::Write,
     .eventAt = 40},
    {.name = "ByteStoredWrong",
     .faults = {"store:37"},
     .action = Action::Program,
     .expect = {Step::Verify, Outcome::Mismatch, ChipState::Written}},
    {.name = "GarbledPairAfterWrite",
     .faults = {"hex:10"},
     .action = Action::Program,
     .expect = {Step::Verify, Outcome::ReadBackFailed, ChipState::Written}},
    {.name = "GarbledPairGoodChip",
     .faults = {"hex:10"},
     .action = Action::Verify,
     .expect = {Step::Verify, Outcome::ReadBackFailed, ChipState::Untouched}},
    {.name = "SilentMidReadBack",
     .action = Action::Verify,
     .expect = {Step::Verify, Outcome::ReadBackFailed, ChipState::Untouched},
     .event = Event::Silence,
     .eventStep = Step::Verify,
     .eventAt = 50,
     .imageSize = 4000},
    {.name = "ReadUnanswered",
     .faults = {"no-answer:r"},
     .action = Action::Read,
     .expect = {Step::Read, Outcome::ReadBackFailed, ChipState::Untouched}},
    {.name = "GarbledPairInRead",
     .faults = {"hex:0"},
     .action = Action::Read,
     .expect = {Step::Read, Outcome::ReadBackFailed, ChipState::Untouched}},
    {.name = "WrongChecksum",
     .faults = {"checksum"},
     .action = Action::Program,
     .expect = {Step::Checksum, Outcome::Mismatch, ChipState::Written},
     .chip = Chip::AT89C51,
     .method = VerifyMethod::Checksum},
    {.name = "ChecksumUnanswered",
     .faults = {"no-answer:c"},
     .action = Action::Verify,
     .expect = {Step::Checksum, Outcome::Failed, ChipState::Untouched},
     .chip = Chip::AT89C51,
     .method = VerifyMethod::Checksum},
    {.name = "LockDoesNotTake",
     .faults = {"lock"},
     .action = Action::Program,
     .expect = {Step::Lock, Outcome::NotLocked, ChipState::Written},
     .lock = true},
    {.name = "LockUnanswered",
     .faults = {"no-answer:l"},
     .action = Action::Program,
     .expect = {Step::Lock, Outcome::Failed, ChipState::Written},
     .lock = true},
    {.name = "SplitAnswers",
     .faults = {"split:300"},
     .action = Action::Program,
     .expect = {Step::Lock, Outcome::Done, ChipState::Locked},
     .lock = true},
};

std::vector<uint8_t> Pattern(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
    return bytes;
}

struct Param {
    Generation generation;
    const FaultRow* row;
};

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(info.param.generation == Generation::New ? "New" : "Old") +
           info.param.row->name;
}

class ProgrammerFaults : public ::testing::TestWithParam<Param> {
protected:
    ProgrammerFaults() : clock_(&stop_), port_(clock_) {}

    void SetUp() override {
        const FaultRow& row = *GetParam().row;
        boardsim::Config config;
        config.generation = GetParam().generation == Generation::New ? boardsim::Generation::New
                                                                     : boardsim::Generation::Old;
        config.chip = row.chip;
        config.baud = 9600;  // paced, so that a board falling silent cuts an answer short
        for (const char* text : row.faults) config.faults.push_back(*boardsim::ParseFault(text));
        board_ = std::make_unique<boardsim::Board>(config);
        port_.AddDevice("ttyV0", board_.get());
        if (GetParam().generation == Generation::New)
            programmer_ = std::make_unique<downloader::TProgrammer>(port_, clock_);
        else
            programmer_ = std::make_unique<uploader::TProgrammer>(port_, clock_);
        programmer_->SetProgress([this, &row](Step step, uint32_t done, uint32_t) {
            if (row.event == Event::None || step != row.eventStep || done != row.eventAt) return;
            if (row.event == Event::Stop) stop_.Request();
            if (row.event == Event::Silence) board_->SetSilent(true);
            if (row.event == Event::Unplug) port_.Unplug();
        });
    }

    serial::StopSignal stop_;
    serial::VirtualClock clock_;
    serial::MemoryPort port_;
    std::unique_ptr<boardsim::Board> board_;
    std::unique_ptr<programmer::IProgrammer> programmer_;
};

TEST_P(ProgrammerFaults, EndsAsExpected) {
    const FaultRow& row = *GetParam().row;
    const programmer::Detection detection = programmer_->Detect("ttyV0");
    ASSERT_EQ(detection.kind, row.detected) << detection.why;
    EXPECT_EQ(detection.generation, GetParam().generation);
    if (row.detected == Detected::UnknownChip) {
        EXPECT_EQ(detection.code, row.code);
        EXPECT_FALSE(detection.why.empty());
    }
    if (row.action == Action::Detect) {
        EXPECT_FALSE(port_.IsOpen()) << "a port without a usable board is closed again";
        return;
    }
    if (detection.chip.sizeFromChoice) programmer_->SetSize(2048);
    // The 2051/4051's image is its whole memory, as both windows send it.
    const std::vector<uint8_t> image =
        Pattern(detection.chip.sizeFromChoice ? 2048 : row.imageSize);
    const auto count = static_cast<uint32_t>(image.size());
    std::vector<uint8_t>& flash = board_->Flash();
    const std::vector<uint8_t> before = [&] {
        if (row.action != Action::Program) std::copy(image.begin(), image.end(), flash.begin());
        return flash;
    }();

    programmer::Result result;
    std::vector<uint8_t> read;
    const auto run = [&] {
        switch (row.action) {
            case Action::Program:
                result = programmer_->Write(image);
                if (!result.Ok()) return;
                result = programmer_->Verify(image, row.method);
                if (!result.Ok() || !row.lock) return;
                result = programmer_->Lock(count);
                return;
            case Action::Verify:
                result = programmer_->Verify(image, row.method);
                return;
            case Action::Read:
                result = programmer_->Read(read);
                return;
            case Action::Erase:
                result = programmer_->Erase();
                return;
            case Action::Detect:
                return;
        }
    };
    const Expect expect =
        GetParam().generation == Generation::Old && row.old ? *row.old : row.expect;
    if (row.event == Event::Stop) {
        EXPECT_THROW(run(), serial::Interrupted);
        EXPECT_EQ(programmer_->State(), expect.chip);
    } else {
        run();
        EXPECT_EQ(result.step, expect.step) << programmer::StepName(result.step);
        EXPECT_EQ(result.outcome, expect.outcome) << result.why;
        EXPECT_EQ(result.chip, expect.chip) << programmer::ChipStateName(result.chip);
        EXPECT_EQ(programmer_->State(), result.chip);
        EXPECT_EQ(result.Ok(), result.why.empty()) << "a failure says why, a success nothing";
    }

    // The verify detail comes only from a complete read-back, and it names what the chip holds.
    const std::vector<uint8_t> held(flash.begin(), flash.begin() + count);
    if (result.outcome == Outcome::Mismatch && result.step == Step::Verify) {
        ASSERT_TRUE(result.detail);
        const auto truth = programmer::Compare(image, held);
        ASSERT_TRUE(truth);
        EXPECT_EQ(result.detail->differ, truth->differ);
        EXPECT_EQ(result.detail->firstAddress, truth->firstAddress);
        EXPECT_EQ(result.detail->fileByte, truth->fileByte);
        EXPECT_EQ(result.detail->chipByte, truth->chipByte);
    } else {
        EXPECT_FALSE(result.detail) << "no detail without a complete, well-formed read-back";
    }
    // What a read hands back is what the chip holds, as far as it arrived well formed.
    EXPECT_TRUE(std::equal(read.begin(), read.end(), flash.begin()));

    // The state reported is the chip's truth.
    const bool blank = std::all_of(held.begin(), held.end(), [](uint8_t b) { return b == 0xFF; });
    switch (programmer_->State()) {
        case ChipState::Untouched:
            EXPECT_EQ(flash, before);
            break;
        case ChipState::Erased:
            EXPECT_TRUE(blank);
            break;
        case ChipState::PartlyWritten:
            // Anything between the old contents and the image: nothing to hold it against.
            break;
        case ChipState::Written:
            EXPECT_FALSE(board_->Locked());
            if (row.faults.empty() || std::string(row.faults[0]).rfind("store", 0) != 0) {
                EXPECT_EQ(held, image);
            }
            break;
        case ChipState::Locked:
            EXPECT_TRUE(board_->Locked());
            break;
    }
}

std::vector<Param> ParamsFor(Generation generation) {
    std::vector<Param> params;
    for (const FaultRow& row : Rows) params.push_back({generation, &row});
    return params;
}

INSTANTIATE_TEST_SUITE_P(NewBoard, ProgrammerFaults,
                         ::testing::ValuesIn(ParamsFor(Generation::New)), ParamName);
INSTANTIATE_TEST_SUITE_P(OldBoard, ProgrammerFaults,
                         ::testing::ValuesIn(ParamsFor(Generation::Old)), ParamName);

// After a write stopped half-way the board still waits inside it: the next Detect's probe is
// programmed as a data byte and answered with the write's handshake. Detect says so, and
// sends nothing more; when the probe was the write's last byte the board is back at its
// prompt and Detect finds it.
class AfterAnInterruptedWrite : public ::testing::TestWithParam<Generation> {
protected:
    std::unique_ptr<programmer::IProgrammer> Make(serial::IPort& port, serial::IClock& clock) {
        if (GetParam() == Generation::New)
            return std::make_unique<downloader::TProgrammer>(port, clock);
        return std::make_unique<uploader::TProgrammer>(port, clock);
    }
};

TEST_P(AfterAnInterruptedWrite, TheNextDetectSeesTheBoardInsideItsWrite) {
    const struct {
        uint32_t stopAt;  // the byte of 100 whose progress raises the stop
        Detected next;
    } cases[] = {{40, Detected::InsideWrite}, {99, Detected::Board}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopAt);
        serial::StopSignal stop;
        serial::VirtualClock clock(&stop);
        serial::MemoryPort port(clock);
        boardsim::Config config;
        config.generation =
            GetParam() == Generation::New ? boardsim::Generation::New : boardsim::Generation::Old;
        config.baud = 9600;
        boardsim::Board board(config);
        port.AddDevice("ttyV0", &board);
        const std::vector<uint8_t> image = Pattern(100);
        {
            auto first = Make(port, clock);
            ASSERT_EQ(first->Detect("ttyV0").kind, Detected::Board);
            first->SetProgress([&](Step step, uint32_t done, uint32_t) {
                if (step == Step::Write && done == c.stopAt) stop.Request();
            });
            EXPECT_THROW(first->Write(image), serial::Interrupted);
            EXPECT_EQ(first->State(), ChipState::PartlyWritten);
        }
        serial::StopSignal nextStop;
        const size_t sentBefore = board.Received().size();
        serial::VirtualClock later(&nextStop);
        later.AdvanceToUs(clock.NowUs());
        serial::MemoryPort again(later);
        again.AddDevice("ttyV0", &board);
        auto next = Make(again, later);
        const programmer::Detection detection = next->Detect("ttyV0");
        EXPECT_EQ(detection.kind, c.next) << detection.why;
        if (c.next == Detected::InsideWrite) {
            EXPECT_NE(detection.why.find("inside an interrupted write"), std::string::npos);
            // Each probe the board took is one byte programmed: no more than the probes.
            const std::vector<uint8_t>& got = board.Received();
            for (size_t i = sentBefore; i < got.size(); ++i) EXPECT_EQ(got[i], 0x0D) << i;
            EXPECT_FALSE(again.IsOpen());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Both, AfterAnInterruptedWrite,
                         ::testing::Values(Generation::New, Generation::Old),
                         [](const auto& param) {
                             return std::string(param.param == Generation::New ? "New" : "Old");
                         });

TEST(ProgrammerDetect, APortThatWillNotOpenIsAPortFailure) {
    serial::VirtualClock clock;
    serial::MemoryPort port(clock);
    downloader::TProgrammer newer(port, clock);
    uploader::TProgrammer older(port, clock);
    for (programmer::IProgrammer* p : {static_cast<programmer::IProgrammer*>(&newer),
                                       static_cast<programmer::IProgrammer*>(&older)}) {
        const programmer::Detection detection = p->Detect("ttyNone");
        EXPECT_EQ(detection.kind, Detected::PortFailed);
        EXPECT_NE(detection.why.find("ttyNone"), std::string::npos) << detection.why;
    }
}

TEST(ProgrammerMismatch, DescribesTheFirstDifference) {
    const std::vector<uint8_t> file{1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> chip{1, 2, 0xC3, 4, 0, 6};
    const auto detail = programmer::Compare(file, chip);
    ASSERT_TRUE(detail);
    EXPECT_EQ(programmer::DescribeMismatch(*detail),
              "2 bytes differ; first at 0x0002: file 03, chip C3");
    EXPECT_FALSE(programmer::Compare(file, file));
}

}  // namespace
