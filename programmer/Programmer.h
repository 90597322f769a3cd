// The programmer interface: one set of chip operations in domain terms, one implementation per
// board generation (downloader::TProgrammer for the new board, uploader::TProgrammer for the
// old ones). Front ends decide by the typed results below, never by the texts a window shows.
//
// Every operation runs on the calling thread and blocks in the port. A stop request (the port
// and clock built with a serial::StopSignal) leaves an operation with serial::Interrupted;
// State() then tells what the interrupted operation left on the chip.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace programmer {

enum class Generation { New, Old };

inline const char* GenerationName(Generation generation) {
    return generation == Generation::New ? "new" : "old";
}

// What the chip holds after an operation, as far as the PC can know.
enum class ChipState {
    Untouched,      // nothing that changes the chip reached the board
    Erased,         // the erase was confirmed: the chip is blank
    PartlyWritten,  // an erase or write began and did not finish: erase before use
    Written,        // every byte of the image was handed to the board
    Locked,         // written, then locked: the chip no longer reads back
};

inline const char* ChipStateName(ChipState state) {
    switch (state) {
        case ChipState::Untouched:
            return "untouched";
        case ChipState::Erased:
            return "erased";
        case ChipState::PartlyWritten:
            return "partly written";
        case ChipState::Written:
            return "written";
        case ChipState::Locked:
            return "locked";
    }
    return "";
}

enum class Step { Detect, Counter, Erase, Write, Read, Verify, Checksum, Lock };

inline const char* StepName(Step step) {
    switch (step) {
        case Step::Detect:
            return "detect";
        case Step::Counter:
            return "byte count";
        case Step::Erase:
            return "erase";
        case Step::Write:
            return "write";
        case Step::Read:
            return "read";
        case Step::Verify:
            return "verify";
        case Step::Checksum:
            return "checksum";
        case Step::Lock:
            return "lock";
    }
    return "";
}

enum class Outcome {
    Done,
    Failed,          // the board did not answer the step as it must (why says how)
    NotBlank,        // every erase attempt left the chip non-blank
    Mismatch,        // a complete read-back or the board's checksum disagrees with the image
    ReadBackFailed,  // the read-back ended early or held a malformed pair: nothing compared
    NotLocked,       // after the lock the chip still reads back data
    PortFailed,      // the port itself failed (why holds the system's reason)
};

// Where a complete, well-formed read-back differs from the image.
struct VerifyDetail {
    uint32_t differ = 0;
    uint32_t firstAddress = 0;
    uint8_t fileByte = 0;
    uint8_t chipByte = 0;
};

// "3 bytes differ; first at 0x0005: file 83, chip C3"
std::string DescribeMismatch(const VerifyDetail& detail);

// The detail of two equally long images; nothing when they agree.
std::optional<VerifyDetail> Compare(const std::vector<uint8_t>& file,
                                    const std::vector<uint8_t>& chip);

struct Result {
    Step step = Step::Detect;  // the step that ended the operation (its last one when Done)
    Outcome outcome = Outcome::Done;
    ChipState chip = ChipState::Untouched;
    std::string why;                     // for anything but Done: what went wrong
    std::optional<VerifyDetail> detail;  // Mismatch of a read-back verify only

    bool Ok() const { return outcome == Outcome::Done; }
};

// A chip as the board generation's table describes it.
struct ChipRow {
    std::string name;   // "89C52", "89C2051/4051"
    uint32_t size = 0;  // bytes; for sizeFromChoice the size given with SetSize (0 before)
    bool sizeFromChoice = false;  // the board cannot tell the size: the user chooses 2048/4096
    bool checksum = false;        // the board's checksum can verify it
};

enum class Detected {
    Board,        // a programmer with a chip of the table
    NoBoard,      // the port opened but no programmer answered
    UnknownChip,  // a programmer answered; its chip code or banner is in no table
    PortFailed,   // the port could not be opened or failed (why)
    InsideWrite,  // a programmer still inside an interrupted write took the probe for data
                  // (see ProbeTap.h): its chip is partly written and the board must be reset
};

struct Detection {
    Detected kind = Detected::NoBoard;
    Generation generation = Generation::New;
    std::string port;
    ChipRow chip;      // kind Board
    std::string code;  // kind UnknownChip: the code or banner the board gave ("" if none)
    std::string why;   // kind UnknownChip, PortFailed and InsideWrite
};

enum class VerifyMethod { ReadBack, Checksum };

// Progress of the running step: done of total bytes.
using ProgressCallback = std::function<void(Step step, uint32_t done, uint32_t total)>;

class IProgrammer {
public:
    virtual ~IProgrammer() = default;

    virtual Generation Kind() const = 0;

    // Opens the port and asks for a programmer of this generation and its chip. On Board the
    // port stays open for the operations below; otherwise it is closed again.
    virtual Detection Detect(const std::string& port) = 0;
    // The code memory size of a chip whose size the board cannot tell (2048 or 4096); the
    // others ignore it. std::invalid_argument for any other value.
    virtual void SetSize(uint32_t size) = 0;

    // Erases the whole chip and checks it blank.
    virtual Result Erase() = 0;
    // Erases, then writes image[0 .. size-1] from address 0 (at most the chip's size).
    virtual Result Write(const std::vector<uint8_t>& image) = 0;
    // Reads the whole chip into image; image holds only what arrived well formed.
    virtual Result Read(std::vector<uint8_t>& image) = 0;
    // Compares image with the chip (the board's checksum only where the chip offers it).
    virtual Result Verify(const std::vector<uint8_t>& image, VerifyMethod method) = 0;
    // Locks the first count bytes and checks that they no longer read back.
    virtual Result Lock(uint32_t count) = 0;

    // What the last operation left on the chip (also after serial::Interrupted).
    virtual ChipState State() const = 0;
    virtual void SetProgress(ProgressCallback callback) = 0;
    // Closes the port.
    virtual void Close() = 0;
};

inline std::optional<VerifyDetail> Compare(const std::vector<uint8_t>& file,
                                           const std::vector<uint8_t>& chip) {
    VerifyDetail detail;
    const size_t count = std::min(file.size(), chip.size());
    for (size_t i = 0; i < count; ++i) {
        if (file[i] == chip[i]) continue;
        if (detail.differ++ == 0) {
            detail.firstAddress = static_cast<uint32_t>(i);
            detail.fileByte = file[i];
            detail.chipByte = chip[i];
        }
    }
    if (detail.differ == 0) return std::nullopt;
    return detail;
}

inline std::string DescribeMismatch(const VerifyDetail& detail) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    const auto hex = [](uint32_t value, int width) {
        std::string text;
        for (int shift = (width - 1) * 4; shift >= 0; shift -= 4)
            text += Digits[(value >> shift) & 0xF];
        return text;
    };
    return std::to_string(detail.differ) +
           (detail.differ == 1 ? " byte differs" : " bytes differ") + "; first at 0x" +
           hex(detail.firstAddress, 4) + ": file " + hex(detail.fileByte, 2) + ", chip " +
           hex(detail.chipByte, 2);
}

// ---- Helpers both implementations share ----------------------------------------------------

// Board text as a message shows it: a byte that is not printable appears as \xHH.
inline std::string Printable(const std::string& text) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += Digits[byte >> 4];
            out += Digits[byte & 0x0F];
        }
    }
    return out;
}

inline Result MakeResult(Step step, Outcome outcome, ChipState chip, std::string why = {}) {
    Result result;
    result.step = step;
    result.outcome = outcome;
    result.chip = chip;
    result.why = std::move(why);
    return result;
}

// The verify of a complete read-back: chip holds image.size() well-formed bytes.
inline Result CompareReadBack(const std::vector<uint8_t>& image, const uint8_t* chip,
                              ChipState state) {
    const std::optional<VerifyDetail> detail =
        Compare(image, std::vector<uint8_t>(chip, chip + image.size()));
    if (!detail) return MakeResult(Step::Verify, Outcome::Done, state);
    Result result = MakeResult(Step::Verify, Outcome::Mismatch, state, DescribeMismatch(*detail));
    result.detail = detail;
    return result;
}

// A checksum verify that did not match: the board's value, when its answer held one.
inline Result ChecksumFailure(std::optional<unsigned> board, ChipState state) {
    if (!board)
        return MakeResult(Step::Checksum, Outcome::Failed, state,
                          "the board's checksum answer held no value");
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string hex;
    for (int shift = 12; shift >= 0; shift -= 4) hex += Digits[(*board >> shift) & 0xF];
    return MakeResult(Step::Checksum, Outcome::Mismatch, state,
                      "the board's checksum " + hex + " does not match the image");
}

// Why a read-back of count bytes failed. answer: what came instead of the echo ("" for
// nothing); stored: the well-formed pairs before the end or the malformed pair.
inline std::string ReadBackFailure(bool echoed, const std::string& answer, bool badPair,
                                   uint32_t stored, uint32_t count) {
    if (!echoed)
        return answer.empty()
                   ? "the board did not start the read-back"
                   : "the board answered '" + answer + "' instead of starting the read-back";
    if (badPair) {
        static constexpr char Digits[] = "0123456789ABCDEF";
        std::string at;
        for (int shift = 12; shift >= 0; shift -= 4) at += Digits[(stored >> shift) & 0xF];
        return "malformed pair at 0x" + at + " in the read-back";
    }
    return "the read-back stopped after " + std::to_string(stored) + " of " +
           std::to_string(count) + " bytes";
}

inline constexpr const char* CounterRefused = "the board refused the byte count";
inline constexpr const char* EraseUnconfirmed = "the board did not confirm the erase";
inline constexpr const char* EraseNotBlank = "the chip did not erase blank";
inline constexpr const char* LockUnanswered = "the board did not answer the lock";
inline constexpr const char* LockNotTaken = "the chip still reads back its data";
inline constexpr const char* InsideWriteWhy =
    "the board is still inside an interrupted write and took the probe for a data byte";

}  // namespace programmer
