// The board's firmware in software.
//
// Answers, byte for byte ("\r" CR, "\n" LF, XON 0x11, XOFF 0x13). Both programs parse fixed
// places of these texts, so each one is laid out for both parsers at once:
//
// Probe (CR):
//   newer, 89C5x:        "\r\nVexo Programmer V4 89C51/52/55\r\n>"
//   newer, 2051/4051:    "\r\nVexo Programmer V4 89C2051/4051\r\n>"
//   older, 89C5x:        "\r\n89C51/52/55 Programmer V2\r\n>"
//   older, 2051/4051:    "\r\n89C2051/4051 Programmer V1\r\n>"
// Both generations:
//   "p"                  "\n" CC B "," B " ok\r\n>"        e.g. "\n520,0 ok\r\n>"
//   "e"                  "\r\nerase ok\r\n>"
//   "r"                  "r", two upper-case hex digits per counted byte, ">"
//   "c"                  "\r\nChecksum = HHHH\r\n>"
//   "l"                  "\r\nlock ok\r\n>"
//   LF while idle        nothing
//   any other byte       "\r\n?\r\n>"
//   bad count            "\r\ncount error\r\n>"   (no digits, above the chip's size, or
//                                                  a byte that is neither digit nor terminator)
// Counter:
//   newer: "s" -> XON; each digit -> XON; LF -> "\r\n" N " ok\r\n>"
//   older: "s" -> "s" XON; each digit -> the digit, XON; CR -> "\r\n" N " ok\r\n>"
// Write ("w"):
//   newer: "w", 25 ms, then per byte XON, (PC byte), XOFF; ">" after the last XOFF
//   older: "w", 25 ms, then per byte XON, (PC byte), XOFF; nothing after the last XOFF
//
// CC is the chip code: "51", "61", "52", "62", "55", "65" for 89C51, 89LV51, 89C52, 89LV52,
// 89C55, 89LV55, "21" / "41" for a 2051/4051 board of 2048 / 4096 bytes. B is "0" when the
// chip is blank (all 0xFF, not locked), "1" otherwise. N is the count in decimal.
//
// Why this layout:
// - Probe: the downloader wants "Vexo" (and "2051" for the small chips); the uploader tells its
//   two programmers apart by "051" (checked first) and "55", so the 2051 banner must not hold
//   "55" and the 89C5x banner must not hold "051". The older banners leave out "Vexo" so that
//   the downloader does not take an older board for its own. Every text answer is shorter than
//   the uploader's 70-character reply and holds ">" only as its last character: the downloader
//   stops at the first ">" and would count the rest towards its next answer.
// - "p": the downloader takes characters 2 and 3 as the code, needs "ok", and reads the blank
//   flag after the first ","; the uploader strips leading control characters (so the answer
//   starts with LF, not an echo), takes the first two characters as the code and reads the
//   blank flag as the fourth character unstripped.
// - "c": digits at characters 14 to 17 for the uploader, which is also the second character
//   after the first "=" for the downloader.
// - "w": the downloader collects the echo by draining everything waiting, so the first XON
//   must come later than the echo, never in the same burst.
// - The older boards send no ">" after a write: the uploader does not wait for it, flushes,
//   pauses and then takes the first byte after its "r" as the echo; a prompt arriving after
//   the flush would shift every hex pair of the read-back by one character.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include "boardsim/Board.h"
#include "serial/LinkBytes.h"

namespace boardsim {

namespace {

using serial::CR;
using serial::LF;
using serial::XOFF;
using serial::XON;

constexpr char HexDigits[] = "0123456789ABCDEF";

bool IsC5x(Chip chip) { return chip != Chip::AT89C2051; }

const char* ChipCode(Chip chip, uint32_t size) {
    switch (chip) {
        case Chip::AT89C51:
            return "51";
        case Chip::AT89LV51:
            return "61";
        case Chip::AT89C52:
            return "52";
        case Chip::AT89LV52:
            return "62";
        case Chip::AT89C55:
            return "55";
        case Chip::AT89LV55:
            return "65";
        case Chip::AT89C2051:
            return size == 4096 ? "41" : "21";
    }
    return "00";
}

uint32_t CheckedSize(const Config& config) {
    const uint32_t def = DefaultSize(config.chip);
    if (config.size == 0) return def;
    if (config.chip == Chip::AT89C2051) {
        if (config.size == 2048 || config.size == 4096) return config.size;
        throw std::invalid_argument("an 89C2051/4051 holds 2048 or 4096 bytes, not " +
                                    std::to_string(config.size));
    }
    if (config.size != def) {
        throw std::invalid_argument("this chip holds " + std::to_string(def) + " bytes, not " +
                                    std::to_string(config.size));
    }
    return def;
}

}  // namespace

struct Board::Impl {
    enum class State { Idle, Counter, Write };

    // Answer bytes that follow each other on the line with no gap: byte k of a run is done
    // (its last bit on the line) k character times after its first.
    struct Run {
        size_t first;        // in outBytes
        uint64_t doneTicks;  // of its first byte
    };

    explicit Impl(const Config& c) : config(c), size(CheckedSize(c)), flash(size, 0xFF) {
        if (c.baud > 4'000'000) throw std::invalid_argument("baud rate above 4000000");
        // Time runs in ticks of 1/baud microseconds when paced, so that a character is
        // exactly 10'000'000 ticks and a long transfer accumulates no rounding.
        scale = c.baud > 0 ? c.baud : 1;
        charTicks = c.baud > 0 ? 10'000'000 : 0;
        for (const Fault& f : c.faults) {
            switch (f.kind) {
                case FaultKind::Silence:
                    silenceFault = true;
                    break;
                case FaultKind::NoAnswer:
                    ignored.insert(f.command);
                    break;
                case FaultKind::WrongHandshake:
                    handshakeAt = f.k;
                    break;
                case FaultKind::BadHexDigit:
                    badHexAt = f.k;
                    break;
                case FaultKind::EraseNotBlank:
                    failingErases = f.n;
                    break;
                case FaultKind::LockFails:
                    lockFails = true;
                    break;
                case FaultKind::WrongChecksum:
                    wrongChecksum = true;
                    break;
                case FaultKind::DropAfter:
                    dropAfter = f.k;
                    break;
                case FaultKind::SplitReplies:
                    splitPauseUs = uint64_t{f.pauseMs} * 1000;
                    break;
                case FaultKind::Stream:
                    streamFault = true;
                    break;
                case FaultKind::WrongByte:
                    wrongByteAt = f.k;
                    break;
                case FaultKind::UnknownCode:
                    chipCode = f.code;
                    break;
            }
        }
    }

    // ---- time -------------------------------------------------------------------------

    uint64_t ToTicks(uint64_t us) const {
        if (us <= baseUs) return 0;
        const uint64_t rel = us - baseUs;
        if (rel > std::numeric_limits<uint64_t>::max() / scale) {
            return std::numeric_limits<uint64_t>::max();
        }
        return rel * scale;
    }
    uint64_t ToUs(uint64_t ticks) const { return baseUs + (ticks + scale - 1) / scale; }

    // Queues count answer bytes, one after the other, that may not start before notBefore;
    // returns where the caller puts them. outputFree is then when the last one is done.
    uint8_t* EmitSpace(size_t count, uint64_t notBefore) {
        if (OutEmpty()) {
            ClearOut();
        } else if (outHead > 1024 && outHead > outBytes.size() / 2) {  // a board never idle
            Run& head = runs[runHead];
            head.doneTicks = DoneTicks(runHead, outHead);
            head.first = outHead;
            runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(runHead));
            for (Run& run : runs) run.first -= outHead;
            outBytes.erase(outBytes.begin(),
                           outBytes.begin() + static_cast<std::ptrdiff_t>(outHead));
            outHead = 0;
            runHead = 0;
        }
        const uint64_t start = std::max(notBefore, outputFree);
        if (OutEmpty() || start > outputFree) runs.push_back({outBytes.size(), start + charTicks});
        outputFree = start + count * charTicks;
        const size_t at = outBytes.size();
        outBytes.resize(at + count);
        return outBytes.data() + at;
    }

    // Queues one answer byte that may not start before notBefore; returns when it is done.
    uint64_t Emit(uint8_t byte, uint64_t notBefore) {
        *EmitSpace(1, notBefore) = byte;
        return outputFree;
    }

    // When the byte at index of outBytes, in run r, is done.
    uint64_t DoneTicks(size_t r, size_t index) const {
        return runs[r].doneTicks + (index - runs[r].first) * charTicks;
    }
    // The end of run r in outBytes.
    size_t RunEnd(size_t r) const {
        return r + 1 < runs.size() ? runs[r + 1].first : outBytes.size();
    }

    // A text answer; with the split fault its second half waits out the pause.
    uint64_t EmitText(const std::string& text, uint64_t at) {
        const size_t half = splitPauseUs && text.size() >= 2 ? text.size() / 2 : text.size();
        uint64_t done = at;
        for (size_t i = 0; i < text.size(); ++i) {
            if (i == half) at = done + splitPauseUs * scale;
            done = Emit(static_cast<uint8_t>(text[i]), at);
        }
        return done;
    }

    // An answer without end: the stream's bytes are made as they come due, one character
    // time apart, after whatever was queued before.
    void StartStream(uint64_t at) {
        streaming = true;
        // Unpaced time runs in microseconds: a 9600-baud character is 1042 of them.
        streamCharTicks = charTicks > 0 ? charTicks : 10'000'000 / 9600;
        streamNext = std::max(at, outputFree) + streamCharTicks;
        streamIndex = 0;
    }

    // The stream's next byte, due at streamNext.
    uint8_t NextStreamByte() {
        static constexpr char StreamText[] = "\r\nVexo Programmer V4 0123456789ABCDEF";
        const uint8_t byte =
            static_cast<uint8_t>(StreamText[streamIndex % (sizeof StreamText - 1)]);
        ++streamIndex;
        streamNext += streamCharTicks;
        return byte;
    }

    // ---- flash ------------------------------------------------------------------------

    uint8_t ReadByte(uint32_t address) const { return locked ? 0xFF : flash[address]; }

    bool Blank() const {
        return !locked &&
               std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; });
    }

    void Changed() {
        if (observer) observer();
    }

    // ---- protocol ---------------------------------------------------------------------

    void Receive(uint8_t byte, uint64_t atUs) {
        received.push_back(byte);
        if (!started) {
            started = true;
            baseUs = atUs;
        }
        if (silenceFault || silent || streaming) return;
        if (dropAfter && received.size() > *dropAfter) return;

        // The byte is complete on the line one character after the PC began sending it.
        const uint64_t complete = std::max(ToTicks(atUs), inputFree) + charTicks;
        inputFree = complete;

        if (state != State::Idle && atUs > lastReceiveUs + AbandonUs) Abandon();
        lastReceiveUs = atUs;

        switch (state) {
            case State::Idle:
                Command(byte, complete);
                break;
            case State::Counter:
                CounterByte(byte, complete);
                break;
            case State::Write:
                WriteByte(byte, complete);
                break;
        }
    }

    void Abandon() {
        if (state == State::Counter) counter = 0;
        if (state == State::Write) Changed();
        state = State::Idle;
    }

    void Command(uint8_t byte, uint64_t at) {
        if (ignored.count(byte)) return;
        if (streamFault && (byte == CR || byte == 'p')) {
            StartStream(at);
            return;
        }
        switch (byte) {
            case CR:
                EmitText(Banner(), at);
                break;
            case LF:
                break;
            case 'p': {
                const char flag = Blank() ? '0' : '1';
                const std::string code = chipCode.empty() ? ChipCode(config.chip, size) : chipCode;
                EmitText(std::string("\n") + code + flag + "," + flag + " ok\r\n>", at);
                break;
            }
            case 'e':
                Erase();
                EmitText("\r\nerase ok\r\n>", at);
                break;
            case 's':
                state = State::Counter;
                entryValue = 0;
                entryDigits = 0;
                if (config.generation == Generation::Old) Emit('s', at);
                Emit(XON, at);
                break;
            case 'w': {
                const uint64_t echoDone = Emit('w', at);
                const uint64_t next = echoDone + WriteGapUs * scale;
                writeIndex = 0;
                if (counter == 0) {
                    if (config.generation == Generation::New) Emit('>', next);
                } else {
                    state = State::Write;
                    HandshakeBeforeByte(next);
                }
                break;
            }
            case 'r':
                Read(at);
                break;
            case 'c': {
                uint16_t sum = 0;
                for (uint32_t i = 0; i < counter; ++i)
                    sum = static_cast<uint16_t>(sum + ReadByte(i));
                uint16_t value = static_cast<uint16_t>(0x10000 - sum);
                if (wrongChecksum) value = static_cast<uint16_t>(value + 1);
                std::string digits;
                for (int shift = 12; shift >= 0; shift -= 4)
                    digits += HexDigits[(value >> shift) & 0xF];
                EmitText("\r\nChecksum = " + digits + "\r\n>", at);
                break;
            }
            case 'l':
                if (!lockFails) locked = true;
                Changed();
                EmitText("\r\nlock ok\r\n>", at);
                break;
            default:
                EmitText("\r\n?\r\n>", at);
                break;
        }
    }

    std::string Banner() const {
        const bool small = !IsC5x(config.chip);
        if (config.generation == Generation::New) {
            return small ? "\r\nVexo Programmer V4 89C2051/4051\r\n>"
                         : "\r\nVexo Programmer V4 89C51/52/55\r\n>";
        }
        return small ? "\r\n89C2051/4051 Programmer V1\r\n>" : "\r\n89C51/52/55 Programmer V2\r\n>";
    }

    void Erase() {
        std::fill(flash.begin(), flash.end(), uint8_t{0xFF});
        locked = false;
        if (failingErases > 0) {
            --failingErases;
            // One cell that would not erase: the last counted byte, so that any read-back of
            // the counted range sees it.
            flash[counter > 0 ? counter - 1 : size - 1] = 0x00;
        }
        Changed();
    }

    void CounterByte(uint8_t byte, uint64_t at) {
        const uint8_t terminator = config.generation == Generation::New ? LF : CR;
        if (byte >= '0' && byte <= '9') {
            if (entryValue <= 65535)
                entryValue = entryValue * 10 + static_cast<uint32_t>(byte - '0');
            ++entryDigits;
            if (config.generation == Generation::Old) Emit(byte, at);
            Emit(XON, at);
            return;
        }
        state = State::Idle;
        if (byte == terminator && entryDigits > 0 && entryValue <= size) {
            counter = entryValue;
            EmitText("\r\n" + std::to_string(counter) + " ok\r\n>", at);
        } else {
            // A count the chip cannot hold is refused outright, rather than kept from before:
            // the next "w" or "r" then shows the failure at once.
            counter = 0;
            EmitText("\r\ncount error\r\n>", at);
        }
    }

    // XON for byte writeIndex, or the wrong byte when that fault is set; the board then gives
    // the write up, as a real one would after a garbled handshake.
    void HandshakeBeforeByte(uint64_t at) {
        if (handshakeAt && *handshakeAt == writeIndex) {
            Emit(XOFF, at);
            state = State::Idle;
            Changed();
            return;
        }
        Emit(XON, at);
    }

    void WriteByte(uint8_t byte, uint64_t at) {
        if (wrongByteAt && *wrongByteAt == writeIndex) byte = static_cast<uint8_t>(byte ^ 0x01);
        if (!locked) flash[writeIndex] &= byte;  // programming only clears bits
        ++writeIndex;
        const uint64_t done = Emit(XOFF, at);
        if (writeIndex < counter) {
            HandshakeBeforeByte(done);
            return;
        }
        state = State::Idle;
        if (config.generation == Generation::New) Emit('>', done);
        Changed();
    }

    void Read(uint64_t at) {
        // The whole answer in one run, written in place: a read-back is most of what the
        // fuzzers' boards send.
        uint8_t* text = EmitSpace(2 * size_t{counter} + 2, at);
        *text++ = 'r';
        for (uint32_t i = 0; i < counter; ++i) {
            const uint8_t value = ReadByte(i);
            const bool bad = badHexAt && *badHexAt == i;
            *text++ = static_cast<uint8_t>(bad ? 'G' : HexDigits[value >> 4]);
            *text++ = static_cast<uint8_t>(HexDigits[value & 0xF]);
        }
        *text = '>';
    }

    Config config;
    uint32_t size;
    std::vector<uint8_t> flash;
    bool locked = false;
    uint32_t counter = 0;
    std::vector<uint8_t> received;
    bool silent = false;
    std::function<void()> observer;

    bool silenceFault = false;
    std::set<uint8_t> ignored;
    std::optional<uint32_t> handshakeAt;
    std::optional<uint32_t> badHexAt;
    uint32_t failingErases = 0;
    bool lockFails = false;
    bool wrongChecksum = false;
    std::optional<uint32_t> dropAfter;
    uint64_t splitPauseUs = 0;
    bool streamFault = false;
    std::optional<uint32_t> wrongByteAt;
    std::string chipCode;
    bool streaming = false;
    uint64_t streamCharTicks = 0;
    uint64_t streamNext = 0;
    uint64_t streamIndex = 0;

    bool started = false;
    uint64_t baseUs = 0;
    uint64_t scale = 1;
    uint64_t charTicks = 0;
    uint64_t inputFree = 0;
    uint64_t outputFree = 0;
    // The answer bytes on their way, from outHead on, in runs from runHead on; emptied when
    // they drain. A byte each rather than a byte and its moment: the fuzzers take thousands of
    // read-backs a second, and a 2 KB one is 4 KB of text.
    std::vector<uint8_t> outBytes;
    std::vector<Run> runs;
    size_t outHead = 0;
    size_t runHead = 0;
    bool OutEmpty() const { return outHead == outBytes.size(); }
    void ClearOut() {
        outBytes.clear();
        runs.clear();
        outHead = 0;
        runHead = 0;
    }

    State state = State::Idle;
    uint32_t entryValue = 0;
    uint32_t entryDigits = 0;
    uint32_t writeIndex = 0;
    uint64_t lastReceiveUs = 0;
};

Board::Board(const Config& config) : impl_(std::make_shared<Impl>(config)) {}

void Board::Receive(uint8_t byte, uint64_t atUs) { impl_->Receive(byte, atUs); }

std::optional<uint64_t> Board::NextOutputAtUs() const {
    if (!impl_->OutEmpty()) return impl_->ToUs(impl_->DoneTicks(impl_->runHead, impl_->outHead));
    if (impl_->streaming) return impl_->ToUs(impl_->streamNext);
    return std::nullopt;
}

size_t Board::Transmit(uint64_t untilUs, std::vector<uint8_t>& out) {
    Impl& board = *impl_;
    if (!board.started) return 0;
    const uint64_t until = board.ToTicks(untilUs);
    size_t count = 0;
    while (!board.OutEmpty() && untilUs >= board.baseUs) {
        const size_t end = board.RunEnd(board.runHead);
        const uint64_t first = board.DoneTicks(board.runHead, board.outHead);
        if (first > until) break;
        // The run's bytes from outHead on are done one character time apart.
        const size_t due =
            board.charTicks == 0
                ? end - board.outHead
                : std::min<uint64_t>(end - board.outHead, (until - first) / board.charTicks + 1);
        const auto from = board.outBytes.begin() + static_cast<std::ptrdiff_t>(board.outHead);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(due));
        board.outHead += due;
        count += due;
        if (board.outHead < end) break;
        ++board.runHead;
    }
    if (board.OutEmpty()) board.ClearOut();
    // The stream follows what was queued before it began.
    while (impl_->streaming && board.OutEmpty() && impl_->streamNext <= until &&
           untilUs >= impl_->baseUs) {
        out.push_back(impl_->NextStreamByte());
        ++count;
    }
    return count;
}

std::vector<uint8_t>& Board::Flash() { return impl_->flash; }
const std::vector<uint8_t>& Board::Flash() const { return impl_->flash; }
bool Board::Locked() const { return impl_->locked; }
uint32_t Board::Counter() const { return impl_->counter; }
const std::vector<uint8_t>& Board::Received() const { return impl_->received; }

void Board::SetSilent(bool silent) {
    if (silent) {
        impl_->ClearOut();  // what was on its way is lost with the board
        impl_->streaming = false;
    } else if (impl_->silent) {
        impl_->state = Impl::State::Idle;  // it comes back from a reset, mid-transfer state lost
    }
    impl_->silent = silent;
}

void Board::SetFlashObserver(std::function<void()> observer) {
    impl_->observer = std::move(observer);
}

}  // namespace boardsim
