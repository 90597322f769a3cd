// The test bench every engine target plays on: a fuzzed board (FuzzBoard.h) behind the
// in-memory port on the virtual clock, built from the input's header.
//
// Input: byte 0 the chip (an index into the target's chip list, modulo its length), byte 1 the
// options, then the board's ops. Option bit 0: a 9600-baud paced board, else unpaced
// (UnpacedOnly keeps it off); bit 6: a 2051/4051 board of 4096 bytes, else 2048 (SmallBoardOnly
// keeps it off); bit 7: reads gather 16 ms after their first byte (a USB adapter's default
// latency), else 4 ms (a UART's FIFO threshold at 9600 baud, a fast adapter). The other bits
// are the target's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "boardsim/Board.h"
#include "fuzz/FuzzBoard.h"
#include "fuzz/Support.h"
#include "serial/testing/MemoryPort.h"
#include "serial/testing/VirtualClock.h"

namespace vexofuzz {

inline constexpr const char* PortName = "/dev/ttyFUZZ0";
// The option bit of the 4096-byte 2051/4051 board, for the targets that keep to 2048 bytes.
inline constexpr uint8_t SmallBoardOnly = 0x40;
// The option bit of the paced board, for the targets that keep to an unpaced one.
inline constexpr uint8_t UnpacedOnly = 0x01;
// What a hostile line may cost one run in virtual time at most, whatever it fuzzes: the
// engines' own time-outs and retries plus the board's delay budget fit many times over.
inline constexpr uint64_t VirtualTimeLimitUs = 4ull * 3600 * 1'000'000;

inline const std::vector<boardsim::Chip>& EveryChip() {
    static const std::vector<boardsim::Chip> chips = {
        boardsim::Chip::AT89C51,  boardsim::Chip::AT89LV51, boardsim::Chip::AT89C52,
        boardsim::Chip::AT89LV52, boardsim::Chip::AT89C55,  boardsim::Chip::AT89LV55,
        boardsim::Chip::AT89C2051};
    return chips;
}

class EngineBench {
public:
    // armed false: the board answers healthily until board.Arm(), so that a target can bring
    // the engine and the board to the exchange it fuzzes first. Option bits in fixedOff are
    // read as 0 whatever the input says.
    EngineBench(const uint8_t* data, size_t size, boardsim::Generation generation, bool armed,
                const std::vector<boardsim::Chip>& chips = EveryChip(), uint8_t fixedOff = 0,
                uint32_t floodBudget = FuzzBoard::FloodBudget)
        : chip(chips[(size > 0 ? data[0] : 0) % chips.size()]),
          flags(static_cast<uint8_t>((size > 1 ? data[1] : 0) & ~fixedOff)),
          script_(data + std::min<size_t>(size, 2), size - std::min<size_t>(size, 2)),
          line(clock),
          board(MakeConfig(generation, chip, flags), script_, line, armed, floodBudget),
          port(line, board, clock, (flags & 0x80) ? 16'000 : 4'000) {
        line.AddDevice(PortName, &board);
    }
    EngineBench(const EngineBench&) = delete;
    EngineBench& operator=(const EngineBench&) = delete;

    bool Small() const { return chip == boardsim::Chip::AT89C2051; }
    // The chip's memory size as the board has it.
    uint32_t ChipSize() const { return static_cast<uint32_t>(board.Sim().Flash().size()); }

    void RequireTimeBounded() const {
        Require(clock.NowUs() - startUs_ <= VirtualTimeLimitUs,
                "run took more virtual time than allowed");
    }
    double VirtualSeconds() const { return static_cast<double>(clock.NowUs() - startUs_) / 1e6; }

    const boardsim::Chip chip;
    const uint8_t flags;

private:
    static boardsim::Config MakeConfig(boardsim::Generation generation, boardsim::Chip chip,
                                       uint8_t flags) {
        boardsim::Config config;
        config.generation = generation;
        config.chip = chip;
        if (chip == boardsim::Chip::AT89C2051) config.size = (flags & 0x40) ? 4096 : 2048;
        config.baud = (flags & 1) ? 9600 : 0;
        return config;
    }

    Script script_;

public:
    serial::VirtualClock clock;
    serial::MemoryPort line;
    FuzzBoard board;
    LinearPort port;

private:
    const uint64_t startUs_ = clock.NowUs();
};

// The bytes the exchange targets write and expect back: never 0xFF, so that a blank chip never
// passes for a written one.
inline uint8_t PatternByte(uint32_t address) {
    return static_cast<uint8_t>((address * 37 + 1) % 255);
}

}  // namespace vexofuzz
