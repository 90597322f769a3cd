// What the engine targets of both programs share, whatever the engine: the exchange a target is
// built for and how its options byte is read, the board's flash prepared and checked, and the
// checks and report that end every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz/EngineBench.h"
#include "fuzz/Support.h"

namespace vexofuzz {

inline bool StartsWith(std::string_view text, std::string_view part) {
    return text.substr(0, part.size()) == part;
}
inline bool EndsWith(std::string_view text, std::string_view part) {
    return text.size() >= part.size() && text.substr(text.size() - part.size()) == part;
}

// One exchange target per exchange of each engine; the exchange is a constant of the build
// (VEXO_FUZZ_EXCHANGE), so that each target's corpus and coverage are its own. The erase is two
// targets: Erase on the 89C5x chips, whose erase the board's blank flag after "p" proves, and
// Erase2051 on the 2051/4051, whose erase only a blank read-back of the whole chip proves, up to
// ten times when the answers are corrupted. Together in one target, the costly inputs of the one
// (ten read-backs of the chip) crowded out the cheap ones of the other and slowed both.
enum class Exchange { Detect, Counter, Write, Read, Erase, Erase2051, Lock };
#ifdef VEXO_FUZZ_EXCHANGE
inline constexpr Exchange Fuzzed = Exchange::VEXO_FUZZ_EXCHANGE;
inline constexpr bool FuzzedErase = Fuzzed == Exchange::Erase || Fuzzed == Exchange::Erase2051;
// The 2051's blank read-back on a 4 KB board costs twice as much for the same code (the whole
// workflows still erase 4 KB boards). Erase2051's board is unpaced besides: paced, its read-backs
// of 4 KB of text come a few characters per read and cost twice as much, for timing that the read
// target (paced read-backs) and the whole workflows (paced 2051 erases) exercise; the delays of
// the fuzzed answers still reach it.
inline constexpr uint8_t FixedOptions =
    FuzzedErase ? (Fuzzed == Exchange::Erase2051 ? SmallBoardOnly | UnpacedOnly : SmallBoardOnly)
                : 0;
// The floods of one run together. An erase reads at most a few hundred bytes of answers besides
// the 2051's read-backs, and a flood's cost is in reading it: one unit of 24 KiB, past every
// limit of the erase's own (the uploader's 70-character reply, a 2 KB read-back), drowns an
// erase as four would. Whether an answer is kept past 64 KiB is the same code in every
// exchange, which the other targets flood with four.
inline constexpr uint32_t FloodBudget = FuzzedErase ? FuzzBoard::FloodUnit : FuzzBoard::FloodBudget;

// The chips a target plays on, out of those its engine knows (byte 0 of the input picks one).
inline const std::vector<boardsim::Chip>& TargetChips(const std::vector<boardsim::Chip>& known) {
    static const std::vector<boardsim::Chip> chips = [&known] {
        std::vector<boardsim::Chip> kept;
        for (const boardsim::Chip chip : known) {
            const bool small = chip == boardsim::Chip::AT89C2051;
            if (Fuzzed == Exchange::Erase && small) continue;
            if (Fuzzed == Exchange::Erase2051 && !small) continue;
            kept.push_back(chip);
        }
        return kept;
    }();
    return chips;
}
#endif

// What the exchange targets take from EngineBench's options byte (bits 1-5 are theirs):
//   detect   bit 1: a second tick after the first found nothing
//   counter  bits 1-4: the count, from Counts
//   write, read  bits 1-5: the count - 1
//   erase, erase2051  bit 1: the chip is blank already (else written up to the count); bits 3-5:
//            the count, 4 to 32 in steps of four
//   lock     bit 1: the checksum (else the lock); bits 3-5: the count, as for erase
struct ExchangeOptions {
    // Counts across every chip's size: at, below and past each.
    static constexpr uint16_t Counts[16] = {1,    9,    10,   99,   100,   1000,  2048, 2049,
                                            4096, 4097, 8192, 8193, 20480, 20481, 0,    65535};

    explicit ExchangeOptions(uint8_t flags)
        : secondTick((flags & 2) != 0),
          counterCount(Counts[(flags >> 1) & 15]),
          small(static_cast<uint16_t>(1 + ((flags >> 1) & 31))),
          second((flags & 2) != 0),
          count(static_cast<uint16_t>(4 * (1 + ((flags >> 3) & 7)))) {}

    bool secondTick;
    uint16_t counterCount;
    uint16_t small;
    bool second;  // erase: of a blank chip; lock: the checksum
    uint16_t count;
};

// The pattern (PatternByte) in the board's flash up to count.
inline void PreloadFlash(EngineBench& bench, uint32_t count) {
    std::vector<uint8_t>& flash = bench.board.Sim().Flash();
    for (uint32_t a = 0; a < count; ++a) flash[a] = PatternByte(a);
}

// Every byte equal to the first, by memcmp: the targets' own loops are traced byte by byte, and
// an 89C55's 20 KB compared that way cost as much as its erase exchange.
inline bool Blank(const std::vector<uint8_t>& flash) {
    return flash.empty() ||
           (flash[0] == 0xFF && std::memcmp(flash.data(), flash.data() + 1, flash.size() - 1) == 0);
}

// What an exchange must come to when the board answered it faithfully (no fault since Arm): it
// succeeded and left the board (or the engine's copy of the chip) as it asked. ok is the
// engine's verdict.
inline void CheckWrite(const EngineBench& bench, uint32_t count) {
    if (bench.board.Faulted()) return;
    for (uint32_t a = 0; a < count; ++a)
        Require(bench.board.Sim().Flash()[a] == PatternByte(a), "a byte written wrong");
}
// readBack(a): the byte the engine read from address a.
template <class ReadBack>
void CheckRead(const EngineBench& bench, bool ok, uint32_t count, ReadBack readBack) {
    if (bench.board.Faulted()) return;
    Require(ok, "a healthy read-back failed");
    for (uint32_t a = 0; a < count; ++a)
        Require(readBack(a) == PatternByte(a), "a byte read back wrong");
}
inline void CheckErase(const EngineBench& bench, bool ok) {
    if (bench.board.Faulted()) return;
    Require(ok, "a healthy erase failed");
    Require(Blank(bench.board.Sim().Flash()), "the chip is not blank");
}
inline void CheckLock(const EngineBench& bench, bool ok) {
    if (bench.board.Faulted()) return;
    Require(ok, "a healthy lock failed");
    Require(bench.board.Sim().Locked(), "the chip is not locked");
}
inline void CheckChecksum(const EngineBench& bench, bool ok) {
    if (!bench.board.Faulted()) Require(ok, "a healthy checksum did not match");
}

// The checks that end every run, and with VEXO_FUZZ_VERBOSE=1 what it reached: `what` names the
// engine's chip state (the downloader's TargetChip, the uploader's ChipFamily).
inline void FinishRun(const EngineBench& bench, const char* what, unsigned chip) {
    bench.RequireTimeBounded();
    if (Verbose()) {
        std::fprintf(stderr, "%s %u, faulted %d, %.1f s of virtual time\n", what, chip,
                     bench.board.Faulted(), bench.VirtualSeconds());
    }
}

}  // namespace vexofuzz
