// One exchange of the uploader's engine at a time, against a board whose answers to that
// exchange come from the fuzz input (see FuzzBoard.h): everything before it runs on a healthy
// board, on small images, so that each input costs little and the fuzzer explores the one
// exchange. Built once per exchange (VEXO_FUZZ_EXCHANGE):
//   detect   a probe tick: the probe (CR) and, for the 89C5x board, the chip's answer to "p"
//   counter  "s", the echoed digits and CR, for counts across every chip's size
//   write    "w" and the XON, byte, XOFF handshake of 1 to 32 bytes
//   read     "r" and the read-back of 1 to 32 bytes
//   erase    the erase (counter, "e", then "p" or a blank read-back), the lock and the checksum
// Findings: a crash, a sanitizer report, an exception other than the engine's own (whose text
// must be one of its messages), the port's polling left suspended, Reply past 70 characters, a
// run longer than VirtualTimeLimitUs of virtual time, and an exchange that fails although the
// board answered it faithfully (or does not leave the board in the state it asked for).
//
// Input (after EngineBench's header; options bits 1-5 are this target's): the chip is one of
// 89C51, 89C52, 89C55, 89C2051 (every chip for detect); detect: bit 1 a second tick after the
// first found nothing; counter: bits 1-4 the count from Counts; write, read: bits 1-5 the
// count - 1; erase: bits 1-2 the exchange (0 erase, 1 lock, 2 checksum, 3 erase of a blank
// chip), bits 3-5 the count - 1 in steps of four.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/UploaderDriver.h"

using namespace uploader;
using vexofuzz::PatternByte;
using vexofuzz::Require;

namespace {

enum class Exchange { Detect, Counter, Write, Read, Erase };
constexpr Exchange Fuzzed = Exchange::VEXO_FUZZ_EXCHANGE;

constexpr uint16_t Counts[16] = {1,    9,    10,   99,   100,   1000,  2048, 2049,
                                 4096, 4097, 8192, 8193, 20480, 20481, 0,    65535};

// The chips the older boards name in a way the uploader knows.
const std::vector<boardsim::Chip>& KnownChips() {
    static const std::vector<boardsim::Chip> chips = {
        boardsim::Chip::AT89C51, boardsim::Chip::AT89C52, boardsim::Chip::AT89C55,
        boardsim::Chip::AT89C2051};
    return chips;
}

void PreloadFlash(vexofuzz::UploaderRig& rig, uint16_t count) {
    for (uint32_t a = 0; a < count; ++a) rig.bench.board.Sim().Flash()[a] = PatternByte(a);
}

// The program image: the pattern up to count, as the file the user would send.
void LoadImage(vexofuzz::UploaderRig& rig, uint16_t count) {
    std::vector<uint8_t> image(count);
    for (uint32_t a = 0; a < count; ++a) image[a] = PatternByte(a);
    rig.engine.HexRead1.LoadHexText(vexofuzz::HexText(image, 0));
}

bool Blank(const std::vector<uint8_t>& flash) {
    for (const uint8_t b : flash)
        if (b != 0xFF) return false;
    return true;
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

    engine.FormCreate();
    engine.BtnCom1Click(1, true);
    if (Fuzzed == Exchange::Detect) {
        bench.board.Arm();
        for (int tick = 0; tick < ((flags & 2) ? 2 : 1) && engine.ChipFamily == 0; ++tick) {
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
    engine.SetOptions(options);
    if (bench.Small()) engine.HexRead1.SetMemorySize(options.memoryItem == 1 ? 4096 : 2048);
    const uint32_t size = bench.ChipSize();

    if (Fuzzed == Exchange::Counter) {
        engine.SetTransferCount(Counts[(flags >> 1) & 15]);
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

    const uint16_t small = static_cast<uint16_t>(1 + ((flags >> 1) & 31));
    if (Fuzzed == Exchange::Write) {
        LoadImage(rig, small);
        HealthyCounter(rig, small);
        bench.board.Arm();
        engine.WriteChip();
        if (!bench.board.Faulted()) {
            for (uint32_t a = 0; a < small; ++a)
                Require(bench.board.Sim().Flash()[a] == PatternByte(a), "a byte written wrong");
        }
        return;
    }

    if (Fuzzed == Exchange::Read) {
        PreloadFlash(rig, small);
        HealthyCounter(rig, small);
        bench.board.Arm();
        engine.ReadChip();
        if (!bench.board.Faulted()) {
            for (uint32_t a = 0; a < small; ++a)
                Require(engine.ReadBuffer[a] == PatternByte(a), "a byte read back wrong");
        }
        return;
    }

    // Erase, lock and checksum.
    const uint16_t count = static_cast<uint16_t>(4 * (1 + ((flags >> 3) & 7)));
    switch ((flags >> 1) & 3) {
        case 0:
        case 3: {
            if (((flags >> 1) & 3) == 0) PreloadFlash(rig, count);
            // The small chips' erase is proven by reading back the whole chosen size.
            engine.SetTransferCount(bench.Small() ? engine.HexRead1.MemorySize() : count);
            bench.board.Arm();
            const bool ok = engine.EraseChip();
            if (!bench.board.Faulted()) {
                Require(ok, "a healthy erase failed");
                Require(Blank(bench.board.Sim().Flash()), "the chip is not blank");
            }
            break;
        }
        case 1: {
            PreloadFlash(rig, count);
            HealthyCounter(rig, count);
            bench.board.Arm();
            const bool ok = engine.LockChip();
            if (!bench.board.Faulted()) {
                Require(ok, "a healthy lock failed");
                Require(bench.board.Sim().Locked(), "the chip is not locked");
            }
            break;
        }
        default: {
            PreloadFlash(rig, count);
            LoadImage(rig, count);
            HealthyCounter(rig, count);
            bench.board.Arm();
            const bool ok = engine.FastVerify();
            if (!bench.board.Faulted()) Require(ok, "a healthy checksum did not match");
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vexofuzz::UploaderRig rig(data, size, false,
                              Fuzzed == Exchange::Detect ? vexofuzz::EveryChip() : KnownChips());
    try {
        Run(rig);
    } catch (const Exception& error) {
        // The chip operations' way to fail; the workflows show the text in a box.
        Require(vexofuzz::EngineMessage(error.what()), "an error text that is not the engine's");
        Require(rig.bench.board.Faulted(), "a healthy exchange raised an error");
    }
    rig.CheckLink();
    rig.bench.RequireTimeBounded();
    if (vexofuzz::Verbose()) {
        std::fprintf(stderr, "family %u, faulted %d, %.1f s of virtual time\n",
                     rig.engine.ChipFamily, rig.bench.board.Faulted(), rig.bench.VirtualSeconds());
    }
    return 0;
}
