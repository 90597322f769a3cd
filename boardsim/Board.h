// The programmer board in software: both firmware generations, every chip, a flash model and
// selectable faults. It has no I/O of its own: bytes go in with Receive and come out with
// Transmit, at the moments a real board at the chosen baud rate would produce them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/testing/Device.h"

namespace boardsim {

// New: the board the downloader speaks to. Old: the two older boards of the uploader (the
// 2051/4051 programmer and the 89C5x programmer, chosen by the chip).
enum class Generation { New, Old };

enum class Chip { AT89C51, AT89LV51, AT89C52, AT89LV52, AT89C55, AT89LV55, AT89C2051 };

// Accepts "89C51", "89LV51", "89C52", "89LV52", "89C55", "89LV55", "2051", "4051",
// "89C2051", "89C4051" (case-insensitive).
std::optional<Chip> ChipFromName(std::string_view name);
// 4096, 8192, 20480; 2048 for the 2051/4051 (4096 when the board is given that size).
uint32_t DefaultSize(Chip chip);

// Faults, each selectable on its own and any number at once.
enum class FaultKind {
    Silence,         // answers nothing at all, ever (it still records what it receives)
    NoAnswer,        // ignores every occurrence of one command byte (`command`) while idle: no
                     // answer and no effect; digits, terminators and data bytes still count
    WrongHandshake,  // in every write, sends XOFF instead of XON before byte `k` (0-based) and
                     // gives that write up, so the next byte is a command again
    BadHexDigit,     // in every read, sends "G" for the high digit of byte `k` (0-based)
    EraseNotBlank,   // the first `n` erases leave the chip non-blank: the last counted byte (the
                     // chip's last byte while no count is set) reads 0x00, and "p" says so
    LockFails,       // "l" answers as usual but the chip stays readable
    WrongChecksum,   // the "c" answer is one more than the right value (modulo 65536)
    DropAfter,       // after `k` received bytes the board never answers again
    SplitReplies,    // every text answer (not echoes, handshakes or read data) pauses
                     // `pauseMs` after its first half
    Stream,          // the answer to the probe (CR) or "p" never ends: text, one character
                     // time apart (at 9600 baud when unpaced), never a ">"; the board hears
                     // nothing more
    WrongByte,       // in every write, byte `k` (0-based) is stored with its lowest bit
                     // flipped, as a weak cell would take it; the handshake stays correct
    UnknownCode,     // "p" names the chip by `code` (two characters) instead of its own
};

struct Fault {
    FaultKind kind;
    uint32_t k = 0;
    uint32_t n = 0;
    uint8_t command = 0;
    uint32_t pauseMs = 0;
    std::string code{};
};

// Parses the --fault syntax: "silence", "no-answer:C", "handshake:K", "hex:K", "erase:N",
// "lock", "checksum", "drop:K", "split:MS", "stream", "store:K", "code:CC". Returns nothing for a
// text it does not know.
std::optional<Fault> ParseFault(std::string_view text);

struct Config {
    Generation generation = Generation::New;
    Chip chip = Chip::AT89C52;
    uint32_t size = 0;  // 0: DefaultSize(chip); the 2051/4051 takes 2048 or 4096
    uint32_t baud = 0;  // 0: unpaced; otherwise one character costs 10 bit times each way
    std::vector<Fault> faults;
};

// Timing the PC can rely on besides the pacing: the first XON of a write comes this long
// after the "w" echo, never in the same burst.
inline constexpr uint64_t WriteGapUs = 25'000;
// A counter entry or write that hears nothing from the PC for this long is given up.
inline constexpr uint64_t AbandonUs = 5'000'000;

// Throws std::invalid_argument for a size the chip cannot have or a baud rate above 4000000.
class Board : public serial::IDevice {
public:
    explicit Board(const Config& config);

    void Receive(uint8_t byte, uint64_t atUs) override;
    std::optional<uint64_t> NextOutputAtUs() const override;
    size_t Transmit(uint64_t untilUs, std::vector<uint8_t>& out) override;

    // The chip's flash (size = the chip's memory size). Tests may preload or inspect it.
    std::vector<uint8_t>& Flash();
    const std::vector<uint8_t>& Flash() const;
    bool Locked() const;
    // The byte count last set with "s" (0 before any).
    uint32_t Counter() const;
    // Every byte the PC sent, in order.
    const std::vector<uint8_t>& Received() const;
    // A board that stops answering and later comes back (power or cable), while the port stays.
    // While silent, bytes from the PC have no effect and what it was sending is lost; it comes
    // back idle, with its flash, lock and counter as they were.
    void SetSilent(bool silent);
    // Called after every erase, lock and write (once per "w", when it ends or is given up).
    void SetFlashObserver(std::function<void()> observer);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace boardsim
