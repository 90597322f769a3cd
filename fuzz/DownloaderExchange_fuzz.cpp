// One exchange of the downloader's engine at a time, against a board whose answers to that
// exchange come from the fuzz input (see FuzzBoard.h): everything before it runs on a healthy
// board, on small images, so that each input costs little and the fuzzer explores the one
// exchange. Built once per exchange (VEXO_FUZZ_EXCHANGE):
//   detect   a poll tick: the probe (CR) and the chip's answer to "p"
//   counter  "s", the digits and LF, for counts across every chip's size
//   write    "w" and the XON, byte, XOFF handshake of 1 to 32 bytes
//   read     "r" and the read-back of 1 to 32 bytes
//   erase    the erase of an 89C5x ("e", then "p")
//   erase2051  the erase of a 2051 on its 2 KB board (the counter, "e", a blank read-back of the
//            whole chip, up to ten times)
//   lock     the lock ("l" and a read-back) and the checksum ("c")
// Findings: a crash, a sanitizer report, an exception other than the port's, a read-back
// message longer than a character, a run longer than VirtualTimeLimitUs of virtual time, and
// an exchange that fails although the board answered it faithfully (or does not leave the
// board in the state it asked for).
//
// Input: EngineBench's header, whose options bits 1-5 are read as ExchangeOptions says
// (fuzz/EngineDriver.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/DownloaderDriver.h"

using namespace downloader;
using vexofuzz::Exchange;
using vexofuzz::Fuzzed;
using vexofuzz::PatternByte;
using vexofuzz::Require;

namespace {

// Fills the board's flash (and the source image) with the pattern up to count.
void Preload(vexofuzz::DownloaderRig& rig, uint16_t count, bool flash, bool source) {
    if (flash) vexofuzz::PreloadFlash(rig.bench, count);
    if (source) {
        for (uint32_t a = 0; a < count; ++a)
            rig.engine.SourceImage().SetByte(static_cast<uint16_t>(a), PatternByte(a));
    }
}

// The exchange under test; its result when it has one worth checking on a healthy board.
void Run(vexofuzz::DownloaderRig& rig) {
    TEngine& engine = rig.engine;
    vexofuzz::EngineBench& bench = rig.bench;
    const uint8_t flags = bench.flags;
    const vexofuzz::ExchangeOptions options(flags);
    const int memSizeIndex = (flags & 0x40) ? 1 : 0;  // the choice that fits the board

    if (Fuzzed == Exchange::Detect) {
        bench.board.Arm();
        const bool changed = engine.Timer1Timer();
        if (changed && engine.TargetChip() != 0) engine.SizeImagesForTarget(memSizeIndex);
        if (options.secondTick && engine.TargetChip() == 0) {
            bench.clock.PauseMs(1000);
            engine.Timer1Timer();
        }
        Require(engine.TargetChip() == 0 || FindChip(engine.TargetChip()) != nullptr,
                "TargetChip names no chip");
        if (!bench.board.Faulted())
            Require(engine.TargetChip() == rig.ExpectedChip(), "a healthy board not detected");
        return;
    }

    // Found on a healthy board, as the window would have it before the user clicks.
    engine.Timer1Timer();
    Require(engine.TargetChip() == rig.ExpectedChip(), "a healthy board not detected");
    engine.SizeImagesForTarget(memSizeIndex);
    const uint32_t size = bench.ChipSize();

    if (Fuzzed == Exchange::Counter) {
        const uint16_t count = options.counterCount;
        bench.board.Arm();
        const bool ok = engine.SendCounter(count);
        if (!bench.board.Faulted()) {
            Require(ok == (count <= size), "a healthy counter exchange misread");
            Require(bench.board.Sim().Counter() == (ok ? count : 0u),
                    "the board holds another count");
        }
        return;
    }

    const uint16_t small = options.small;
    if (Fuzzed == Exchange::Write) {
        Preload(rig, small, false, true);
        Require(engine.SendCounter(small), "a healthy counter exchange failed");
        bench.board.Arm();
        const bool ok = engine.WriteImage(small);
        Require(ok || bench.board.Faulted(), "a healthy write failed");
        vexofuzz::CheckWrite(bench, small);
        return;
    }

    if (Fuzzed == Exchange::Read) {
        Preload(rig, small, true, false);
        Require(engine.SendCounter(small), "a healthy counter exchange failed");
        engine.ChipImage().Clear();
        bench.board.Arm();
        const bool ok = engine.ReadChip(small);
        vexofuzz::CheckRead(bench, ok, small, [&](uint32_t a) {
            return engine.ChipImage().GetByte(static_cast<uint16_t>(a));
        });
        return;
    }

    const uint16_t count = options.count;
    if (vexofuzz::FuzzedErase) {
        if (!options.second) Preload(rig, count, true, false);
        bench.board.Arm();
        vexofuzz::CheckErase(bench, engine.EraseChip());
        return;
    }

    // The lock and the checksum.
    Preload(rig, count, true, options.second);
    Require(engine.SendCounter(count), "a healthy counter exchange failed");
    bench.board.Arm();
    if (!options.second) {
        vexofuzz::CheckLock(bench, engine.LockChip(count));
    } else {
        vexofuzz::CheckChecksum(bench, engine.FastVerify(count));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vexofuzz::DownloaderRig rig(data, size, false, vexofuzz::TargetChips(vexofuzz::EveryChip()),
                                vexofuzz::FixedOptions, vexofuzz::FloodBudget);
    try {
        Run(rig);
    } catch (const serial::PortError&) {
        // A pulled cable: the one way out of an exchange that the engine's callers handle.
    }
    vexofuzz::FinishRun(rig.bench, "chip", rig.engine.TargetChip());
    return 0;
}
