// One exchange of the downloader's engine at a time, against a board whose answers to that
// exchange come from the fuzz input (see FuzzBoard.h): everything before it runs on a healthy
// board, on small images, so that each input costs little and the fuzzer explores the one
// exchange. Built once per exchange (VEXO_FUZZ_EXCHANGE):
//   detect   a poll tick: the probe (CR) and the chip's answer to "p"
//   counter  "s", the digits and LF, for counts across every chip's size
//   write    "w" and the XON, byte, XOFF handshake of 1 to 32 bytes
//   read     "r" and the read-back of 1 to 32 bytes
//   erase    the erase ("e", then "p" or a blank read-back), the lock and the checksum ("c")
// Findings: a crash, a sanitizer report, an exception other than the port's, Busy or the wait
// cursor left on, a read-back message longer than a character, a run longer than
// VirtualTimeLimitUs of virtual time, and an exchange that fails although the board answered
// it faithfully (or does not leave the board in the state it asked for).
//
// Input (after EngineBench's header; options bits 1-5 are this target's): detect: bit 1 a
// second tick after the first found nothing; counter: bits 1-4 the count from Counts; write,
// read: bits 1-5 the count - 1; erase: bits 1-2 the exchange (0 erase, 1 lock, 2 checksum, 3
// erase of a blank chip), bits 3-5 the count - 1 in steps of four.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/DownloaderDriver.h"

using namespace downloader;
using vexofuzz::PatternByte;
using vexofuzz::Require;

namespace {

enum class Exchange { Detect, Counter, Write, Read, Erase };
constexpr Exchange Fuzzed = Exchange::VEXO_FUZZ_EXCHANGE;

constexpr uint16_t Counts[16] = {1,    9,    10,   99,   100,   1000,  2048, 2049,
                                 4096, 4097, 8192, 8193, 20480, 20481, 0,    65535};

// Fills the board's flash (and the source image) with the pattern up to count.
void Preload(vexofuzz::DownloaderRig& rig, uint16_t count, bool flash, bool source) {
    for (uint32_t a = 0; a < count; ++a) {
        if (flash) rig.bench.board.Sim().Flash()[a] = PatternByte(a);
        if (source) rig.engine.SourceImage().SetByte(static_cast<uint16_t>(a), PatternByte(a));
    }
}

bool Blank(const std::vector<uint8_t>& flash) {
    for (const uint8_t b : flash)
        if (b != 0xFF) return false;
    return true;
}

// The exchange under test; its result when it has one worth checking on a healthy board.
void Run(vexofuzz::DownloaderRig& rig) {
    TEngine& engine = rig.engine;
    vexofuzz::EngineBench& bench = rig.bench;
    const uint8_t flags = bench.flags;
    const int memSizeIndex = (flags & 0x40) ? 1 : 0;  // the choice that fits the board

    if (Fuzzed == Exchange::Detect) {
        bench.board.Arm();
        const bool changed = engine.Timer1Timer();
        rig.CheckIdle();
        if (changed && engine.TargetChip() != 0) engine.SizeImagesForTarget(memSizeIndex);
        if ((flags & 2) && engine.TargetChip() == 0) {
            bench.clock.PauseMs(1000);
            engine.Timer1Timer();
            rig.CheckIdle();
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
        const uint16_t count = Counts[(flags >> 1) & 15];
        bench.board.Arm();
        const bool ok = engine.SendCounter(count);
        if (!bench.board.Faulted()) {
            Require(ok == (count <= size), "a healthy counter exchange misread");
            Require(bench.board.Sim().Counter() == (ok ? count : 0u),
                    "the board holds another count");
        }
        return;
    }

    const uint16_t small = static_cast<uint16_t>(1 + ((flags >> 1) & 31));
    if (Fuzzed == Exchange::Write) {
        Preload(rig, small, false, true);
        Require(engine.SendCounter(small), "a healthy counter exchange failed");
        bench.board.Arm();
        const bool ok = engine.WriteImage(small);
        if (!bench.board.Faulted()) {
            Require(ok, "a healthy write failed");
            for (uint32_t a = 0; a < small; ++a)
                Require(bench.board.Sim().Flash()[a] == PatternByte(a), "a byte written wrong");
        }
        return;
    }

    if (Fuzzed == Exchange::Read) {
        Preload(rig, small, true, false);
        Require(engine.SendCounter(small), "a healthy counter exchange failed");
        engine.ChipImage().Clear();
        bench.board.Arm();
        const bool ok = engine.ReadChip(small);
        if (!bench.board.Faulted()) {
            Require(ok, "a healthy read-back failed");
            for (uint32_t a = 0; a < small; ++a) {
                Require(engine.ChipImage().GetByte(static_cast<uint16_t>(a)) == PatternByte(a),
                        "a byte read back wrong");
            }
        }
        return;
    }

    // Erase, lock and checksum.
    const uint16_t count = static_cast<uint16_t>(4 * (1 + ((flags >> 3) & 7)));
    switch ((flags >> 1) & 3) {
        case 0:
        case 3: {
            if (((flags >> 1) & 3) == 0) Preload(rig, count, true, false);
            bench.board.Arm();
            const bool ok = engine.EraseChip();
            if (!bench.board.Faulted()) {
                Require(ok, "a healthy erase failed");
                Require(Blank(bench.board.Sim().Flash()), "the chip is not blank");
            }
            break;
        }
        case 1: {
            Preload(rig, count, true, false);
            Require(engine.SendCounter(count), "a healthy counter exchange failed");
            bench.board.Arm();
            const bool ok = engine.LockChip(count);
            if (!bench.board.Faulted()) {
                Require(ok, "a healthy lock failed");
                Require(bench.board.Sim().Locked(), "the chip is not locked");
            }
            break;
        }
        default: {
            Preload(rig, count, true, true);
            Require(engine.SendCounter(count), "a healthy counter exchange failed");
            bench.board.Arm();
            const bool ok = engine.FastVerify(count);
            if (!bench.board.Faulted()) Require(ok, "a healthy checksum did not match");
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vexofuzz::DownloaderRig rig(data, size, false);
    try {
        Run(rig);
    } catch (const serial::PortError&) {
        // A pulled cable: the one way out of an exchange that the engine's callers handle.
    }
    rig.CheckIdle();
    rig.bench.RequireTimeBounded();
    if (vexofuzz::Verbose()) {
        std::fprintf(stderr, "chip %u, faulted %d, %.1f s of virtual time\n",
                     rig.engine.TargetChip(), rig.bench.board.Faulted(),
                     rig.bench.VirtualSeconds());
    }
    return 0;
}
