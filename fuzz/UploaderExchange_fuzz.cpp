// One exchange of the uploader's engine at a time, against a board whose answers to that
// exchange come from the fuzz input (see FuzzBoard.h): everything before it runs on a healthy
// board, on small images, so that each input costs little and the fuzzer explores the one
// exchange. Built once per exchange (VEXO_FUZZ_EXCHANGE):
//   detect   a probe tick: the probe (CR) and, for the 89C5x board, the chip's answer to "p"
//   counter  "s", the echoed digits and CR, for counts across every chip's size
//   write    "w" and the XON, byte, XOFF handshake of 1 to 32 bytes
//   read     "r" and the read-back of 1 to 32 bytes
//   erase    the erase of an 89C5x (counter, "e", then "p")
//   erase2051  the erase of a 2051 on its 2 KB board (counter, "e", a blank read-back of the
//            whole chip, up to ten times)
//   lock     the lock ("l" and a read-back) and the checksum ("c")
// Findings: a crash, a sanitizer report, an exception other than the engine's own (whose text
// must be one of its messages), the port's polling left suspended, Reply past 70 characters, a
// run longer than VirtualTimeLimitUs of virtual time, and an exchange that fails although the
// board answered it faithfully (or does not leave the board in the state it asked for).
//
// Input: EngineBench's header, whose options bits 1-5 are read as ExchangeOptions says
// (fuzz/EngineDriver.h); the chip is one of 89C51, 89C52, 89C55, 89C2051 (every chip for
// detect; the erase targets split them, see TargetChips).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/UploaderDriver.h"

using namespace uploader;
using vexofuzz::Exchange;
using vexofuzz::Fuzzed;
using vexofuzz::PatternByte;
using vexofuzz::Require;

namespace {

// The chips the older boards name in a way the uploader knows.
const std::vector<boardsim::Chip>& KnownChips() {
    static const std::vector<boardsim::Chip> chips = {
        boardsim::Chip::AT89C51, boardsim::Chip::AT89C52, boardsim::Chip::AT89C55,
        boardsim::Chip::AT89C2051};
    return chips;
}

// The program image: the pattern up to count, as the file the user would send.
void LoadImage(vexofuzz::UploaderRig& rig, uint16_t count) {
    std::vector<uint8_t> image(count);
    for (uint32_t a = 0; a < count; ++a) image[a] = PatternByte(a);
    rig.engine.HexRead1.LoadHexText(vexofuzz::HexText(image, 0));
}

// The counter exchange on the healthy board, before the board is armed.
void HealthyCounter(vexofuzz::UploaderRig& rig, uint16_t count) {
    rig.engine.SetTransferCount(count);
    rig.engine.SendCounter();
    Require(rig.bench.board.Sim().Counter() == count, "a healthy counter exchange failed");
}

void Run(vexofuzz::UploaderRig& rig) {
    TEngine& engine = rig.engine;
    vexofuzz::EngineBench& bench = rig.bench;
    const uint8_t flags = bench.flags;
    const vexofuzz::ExchangeOptions exchange(flags);

    engine.FormCreate();
    engine.BtnCom1Click(1, true);
    if (Fuzzed == Exchange::Detect) {
        bench.board.Arm();
        for (int tick = 0; tick < (exchange.secondTick ? 2 : 1) && engine.ChipFamily == 0; ++tick) {
            bench.clock.PauseMs(TEngine::Timer1Interval);
            engine.Timer1Timer();
            rig.CheckLink();
            Require(engine.Timer1Enabled(), "Timer1 left off after a probe");
        }
        Require(engine.ChipFamily == 0 || FindFamily(engine.ChipFamily) != nullptr,
                "ChipFamily names no family");
        Require(rig.view.sendReadEnabled == (engine.ChipFamily != 0),
                "Send and Read offered for another family than found");
        if (!bench.board.Faulted())
            Require(engine.ChipFamily == rig.ExpectedFamily(), "a healthy board not identified");
        return;
    }

    // Found on a healthy board, as the window would have it before the user clicks.
    bench.clock.PauseMs(TEngine::Timer1Interval);
    engine.Timer1Timer();
    Require(engine.ChipFamily == rig.ExpectedFamily(), "a healthy board not identified");
    WorkflowOptions options;
    options.memoryItem = (flags & 0x40) ? 1 : 0;  // the choice that fits the board
    options.fastVerify = true;
    if (bench.Small()) engine.HexRead1.SetMemorySize(options.memoryItem == 1 ? 4096 : 2048);
    const uint32_t size = bench.ChipSize();

    if (Fuzzed == Exchange::Counter) {
        engine.SetTransferCount(exchange.counterCount);
        const uint16_t count = engine.TransferCount();
        bench.board.Arm();
        engine.SendCounter();
        // The older boards' answer to a count they cannot hold ends with a prompt as well:
        // the uploader cannot tell it from an "ok", so only the board says what was kept.
        if (!bench.board.Faulted()) {
            Require(bench.board.Sim().Counter() == (count <= size ? count : 0u),
                    "the board holds another count");
        }
        return;
    }

    const uint16_t small = exchange.small;
    if (Fuzzed == Exchange::Write) {
        LoadImage(rig, small);
        HealthyCounter(rig, small);
        bench.board.Arm();
        engine.WriteChip();
        vexofuzz::CheckWrite(bench, small);
        return;
    }

    if (Fuzzed == Exchange::Read) {
        vexofuzz::PreloadFlash(bench, small);
        HealthyCounter(rig, small);
        bench.board.Arm();
        engine.ReadChip();  // fails by throwing
        vexofuzz::CheckRead(bench, true, small, [&](uint32_t a) { return engine.ReadBuffer[a]; });
        return;
    }

    const uint16_t count = exchange.count;
    if (vexofuzz::FuzzedErase) {
        if (!exchange.second) vexofuzz::PreloadFlash(bench, count);
        // The small chips' erase is proven by reading back the whole chosen size.
        engine.SetTransferCount(bench.Small() ? engine.HexRead1.MemorySize() : count);
        bench.board.Arm();
        vexofuzz::CheckErase(bench, engine.EraseChip());
        return;
    }

    // The lock and the checksum.
    vexofuzz::PreloadFlash(bench, count);
    if (exchange.second) LoadImage(rig, count);
    HealthyCounter(rig, count);
    bench.board.Arm();
    if (!exchange.second) {
        vexofuzz::CheckLock(bench, engine.LockChip());
    } else {
        vexofuzz::CheckChecksum(bench, engine.FastVerify());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vexofuzz::UploaderRig rig(
        data, size, false,
        vexofuzz::TargetChips(Fuzzed == Exchange::Detect ? vexofuzz::EveryChip() : KnownChips()),
        vexofuzz::FixedOptions, vexofuzz::FloodBudget);
    try {
        Run(rig);
    } catch (const Exception& error) {
        // The chip operations' way to fail; the workflows show the text in a box.
        Require(vexofuzz::EngineMessage(error.what()), "an error text that is not the engine's");
        Require(rig.bench.board.Faulted(), "a healthy exchange raised an error");
    }
    rig.CheckLink();
    vexofuzz::FinishRun(rig.bench, "family", rig.engine.ChipFamily);
    return 0;
}
