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
// (VEXO_FUZZ_EXCHANGE), so that each target's corpus and coverage are its own.
enum class Exchange { Detect, Counter, Write, Read, Erase, Lock };
#ifdef VEXO_FUZZ_EXCHANGE
inline constexpr Exchange Fuzzed = Exchange::VEXO_FUZZ_EXCHANGE;
// The 2051's erase is proven by reading the whole chip back, up to ten times when the answers
// are corrupted: on a 4 KB board each input cost twice as much for the same code (the whole
// workflows still erase 4 KB boards).
inline constexpr uint8_t FixedOptions = Fuzzed == Exchange::Erase ? SmallBoardOnly : 0;
#endif

// What the exchange targets take from EngineBench's options byte (bits 1-5 are theirs):
//   detect   bit 1: a second tick after the first found nothing
//   counter  bits 1-4: the count, from Counts
//   write, read  bits 1-5: the count - 1
//   erase    bit 1: the chip is blank already (else written up to the count); bits 3-5: the
//            count, 4 to 32 in steps of four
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
