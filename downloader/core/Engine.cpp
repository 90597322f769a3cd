#include "downloader/core/Engine.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "serial/LinkBytes.h"
#include "serial/core/StopSignal.h"

namespace downloader {

namespace {

bool Holds(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

bool AllBlank(const THexFile& image, uint32_t count) {
    for (uint32_t address = 0; address < count; ++address)
        if (image.GetByte(static_cast<uint16_t>(address)) != 0xFF) return false;
    return true;
}

uint16_t MemSizeForChoice(int itemIndex) {
    if (itemIndex != 0 && itemIndex != 1)
        throw std::invalid_argument("Code memory choice must be 0 (2KB) or 1 (4KB)");
    return static_cast<uint16_t>((itemIndex + 1) * 2048);
}

// Protocol timing: how long each answer may take, and the board's pauses.
using std::chrono::milliseconds;
constexpr milliseconds ProbeTimeout{500};          // CR to a port not yet known
constexpr milliseconds PollTimeout{1000};          // CR to the programmer found earlier
constexpr milliseconds ChipAnswerTimeout{30000};   // "p": the board asks the chip
constexpr milliseconds CounterStartTimeout{2000};  // "s"
constexpr milliseconds StepTimeout{1000};          // a digit, LF, "w", "c", the prompt after data
constexpr milliseconds EraseTimeout{5000};         // "e"
constexpr milliseconds LockTimeout{500};           // "l"
constexpr milliseconds ReadEchoPause{500};         // after "r", before its echo is read
constexpr milliseconds FastVerifyPause{500};       // before "c"
constexpr int EraseAttempts = 10;

constexpr uint32_t Ms(milliseconds duration) { return static_cast<uint32_t>(duration.count()); }

}  // namespace

const ChipInfo* FindChip(uint8_t code) {
    for (const ChipInfo& chip : Chips)
        if (chip.code == code) return &chip;
    return nullptr;
}

TEngine::TEngine(serial::IPort& port, serial::IClock& clock, PortLister lister, IView& view)
    : clock_(clock), lister_(std::move(lister)), view_(&view), ComPort_(port) {}

// ---- Link and detection ---------------------------------------------------------------------

void TEngine::SendAndWait(uint8_t command, uint8_t terminator, std::string& reply,
                          uint32_t timeoutMs) {
    if (command != 0) ComPort_.WriteByte(command);
    reply.clear();
    const uint64_t deadline = clock_.NowMs() + timeoutMs;
    for (;;) {
        const uint64_t now = clock_.NowMs();
        const uint32_t remaining = now < deadline ? static_cast<uint32_t>(deadline - now) : 0;
        const std::string chunk = ComPort_.WaitText(remaining);
        const size_t at = chunk.find(static_cast<char>(terminator));
        // A board that never sends the terminator (or a device streaming at its own speed)
        // must not grow the answer without end: bytes past the limit are only watched.
        const auto keep = [&](size_t count) {
            if (reply.size() < MaxAnswerBytes)
                reply.append(chunk, 0, std::min(count, MaxAnswerBytes - reply.size()));
        };
        if (at != std::string::npos) {
            // What came after the terminator belongs to the next step (the first XON after
            // the "w" echo, for one), so it stays in the input.
            keep(at + 1);
            ComPort_.Unread(chunk.substr(at + 1));
            return;
        }
        keep(chunk.size());
        if (remaining == 0) return;
    }
}

bool TEngine::Timer1Timer() {
    const uint8_t before = TargetChip_;
    PollProgrammer();
    return TargetChip_ != before;
}

void TEngine::PollProgrammer() {
    // The lister gives the system's ports sorted as text, then the ones named on the command
    // line; that is the order of the scan.
    PortList_ = lister_ ? lister_() : std::vector<std::string>{};

    std::string reply;
    if (TargetChip_ != 0) {
        if (!ComPort_.Connected()) {
            // An operation's port error closed it and the user has seen that error already.
            TargetChip_ = 0;
            return;
        }
        try {
            SendAndWait(serial::CR, '>', reply, Ms(PollTimeout));
            if (Holds(reply, "Vexo"))
                IdentifyTarget(reply);
            else
                TargetChip_ = 0;
        } catch (const serial::PortError& error) {
            // The adapter is gone. Closing the dead handle lets the scan reopen the name once
            // it is plugged in again; the user hears of it once, the next tick scans.
            ComPort_.Close();
            TargetChip_ = 0;
            view_->ShowError(error.what());
        }
        return;
    }

    bool opened = false;
    bool found = false;
    std::string tried;  // each port and why it failed, for the status line's tooltip
    const auto note = [this, &tried](const std::string& name, const std::string& why) {
        const std::string description = describer_ ? describer_(name) : std::string();
        tried += (tried.empty() ? "" : "\n") + name +
                 (description.empty() ? "" : " (" + description + ")") + ": " + why;
    };
    for (const std::string& name : PortList_) {
        try {
            ComPort_.SetPort(name);
            ComPort_.Open();
            ComPort_.ClearBuffers();
            opened = true;
            view_->TryingPort(name);
            SendAndWait(serial::CR, '>', reply, Ms(ProbeTimeout));
            if (Holds(reply, "Vexo")) {
                record_.banner = reply;
                view_->IdentifyingChip();
                IdentifyTarget(reply);
                found = true;
                break;
            }
            note(name, NoProgrammerText);
        } catch (const serial::Interrupted&) {
            throw;  // a stop request ends the scan, it is not a port that failed
        } catch (const serial::PortOpenError& error) {
            note(name, error.Explanation());
            record_.openError = error.what();
            if (error.Reason() == serial::OpenFailure::PermissionDenied && !permissionWarned_) {
                permissionWarned_ = true;
                view_->Warn(error.what());
            }
            ComPort_.Close();
        } catch (const std::exception& error) {
            // A candidate that fails is skipped. A handle that failed is closed, so that the
            // same name is opened afresh by a later scan instead of staying dead.
            note(name, error.what());
            record_.openError = error.what();
            ComPort_.Close();
        }
    }
    view_->ScanEnded(opened);
    if (PortList_.empty()) tried = NoPortsText;
    view_->SetStatusHint(found ? std::string() : tried);
}

void TEngine::IdentifyTarget(const std::string& banner) {
    for (const ChipInfo& chip : Chips) {
        if (chip.sizeFromChoice && Holds(banner, chip.key)) {
            TargetChip_ = chip.code;  // the size comes from the user's Code Memory choice
            return;
        }
    }
    std::string answer;
    record_.chipAsked = true;
    SendAndWait('p', '>', answer, Ms(ChipAnswerTimeout));
    record_.chipAnswer = answer;
    if (answer.empty()) return;
    const std::string key = answer.substr(1, 2);
    // The first chip whose key begins with the answer's (a one-character answer names the
    // first such chip; "16", straddling two keys, names none).
    for (const ChipInfo& chip : Chips) {
        if (!chip.sizeFromChoice && !key.empty() && std::string(chip.key).rfind(key, 0) == 0) {
            SetTargetChip(chip.code);
            return;
        }
    }
    SetTargetChip(0);
}

void TEngine::SetTargetChip(uint8_t code) {
    TargetChip_ = code;
    const ChipInfo* chip = FindChip(code);
    if (chip == nullptr || chip->sizeFromChoice) return;
    SourceImage_.SetSize(chip->memSize);
    ChipImage_.SetSize(chip->memSize);
}

// ---- Window events ----------------------------------------------------------------------------

const ChipInfo* TEngine::SizeImagesForTarget(int memSizeIndex) {
    const ChipInfo* chip = FindChip(TargetChip_);
    if (chip != nullptr && chip->sizeFromChoice) SetMemSizeChoice(memSizeIndex);
    return chip;
}

void TEngine::SetMemSizeChoice(int itemIndex) {
    SourceImage_.SetSize(MemSizeForChoice(itemIndex));
    ChipImage_.SetSize(SourceImage_.Size());
}

// ---- Chip operations ----------------------------------------------------------------------------

int TEngine::LastUsedAddress(const THexFile& image) {
    for (int address = static_cast<int>(image.Size()) - 1; address >= 0; --address)
        if (image.GetByte(static_cast<uint16_t>(address)) != 0xFF) return address;
    return -1;
}

bool TEngine::SendCounter(uint16_t count) {
    const std::string digits = std::to_string(count);
    std::string answer;
    SendAndWait('s', serial::XON, answer, Ms(CounterStartTimeout));
    if (answer.empty()) return false;
    for (const char digit : digits) {
        SendAndWait(static_cast<uint8_t>(digit), serial::XON, answer, Ms(StepTimeout));
        if (answer.empty()) return false;
    }
    SendAndWait(serial::LF, '>', answer, Ms(StepTimeout));
    return Holds(answer, "ok");
}

bool TEngine::EraseChip() {
    ComPort_.ClearBuffers();
    std::string answer;

    const ChipInfo* chip = FindChip(TargetChip_);
    if (chip != nullptr && chip->eraseByReadBack) {
        // The 2051/4051 board says nothing useful after "e": a read-back of all 0xFF is the proof.
        if (!SendCounter(SourceImage_.Size())) {
            view_->EraseCounterRefused();
            return false;
        }
        for (int attempt = 1; attempt <= EraseAttempts; ++attempt) {
            view_->EraseAttempt(attempt, EraseAttempts);
            record_.eraseSent = true;
            SendAndWait('e', '>', answer, Ms(EraseTimeout));
            if (!ReadChip(SourceImage_.Size())) continue;
            if (AllBlank(ChipImage_, ChipImage_.Size())) return true;
            ++record_.notBlank;
        }
        return false;
    }

    for (int attempt = 1; attempt <= EraseAttempts; ++attempt) {
        view_->EraseAttempt(attempt, EraseAttempts);
        record_.eraseSent = true;
        SendAndWait('e', '>', answer, Ms(EraseTimeout));
        if (!Holds(answer, "ok")) continue;
        SendAndWait('p', '>', answer, Ms(ChipAnswerTimeout));
        if (!Holds(answer, "ok")) continue;
        const size_t comma = answer.find(',');
        const size_t at = comma == std::string::npos ? 0 : comma + 1;
        if (at < answer.size() && answer[at] == '0') return true;
        ++record_.notBlank;
    }
    return false;
}

bool TEngine::WriteImage(uint16_t count) {
    view_->SetProgressRange(0, std::max(0, count - 1));
    std::string answer;
    record_.sent = 0;
    SendAndWait('w', 'w', answer, Ms(StepTimeout));
    if (answer.empty()) return false;

    uint32_t written = 0;
    for (uint32_t address = 0; address < count; ++address) {
        uint8_t byte = 0;
        if (ComPort_.ReadByte(byte) != 1 || byte != serial::XON) break;
        ComPort_.WriteByte(SourceImage_.GetByte(static_cast<uint16_t>(address)));
        record_.sent = address + 1;
        if (ComPort_.ReadByte(byte) != 1 || byte != serial::XOFF) break;
        written = address + 1;
        view_->SetProgressPosition(static_cast<int>(address));
        view_->PaintWindow();
    }
    view_->SetProgressPosition(0);
    if (written != count) return false;
    SendAndWait(0, '>', answer, Ms(StepTimeout));
    return true;
}

bool TEngine::ReadChip(uint16_t count) {
    view_->SetProgressRange(0, std::max(0, count - 1));
    ComPort_.WriteByte('r');
    clock_.Pause(ReadEchoPause);  // the board needs a moment before it echoes
    uint8_t echo = 0;
    const bool gotEcho = ComPort_.ReadByte(echo) == 1;

    ReadBackRecord& record = record_.readBack;
    record = ReadBackRecord{};
    record.echoed = gotEcho && echo == 'r';
    if (gotEcho && echo != 'r') record.answer = std::string(1, static_cast<char>(echo));
    uint32_t stored = 0;
    if (!gotEcho || echo != 'r') {
        view_->ShowMessage(gotEcho ? std::string(1, static_cast<char>(echo)) : std::string());
    } else {
        for (uint32_t address = 0; address < count; ++address) {
            uint8_t high = 0;
            uint8_t low = 0;
            if (ComPort_.ReadByte(high) != 1) break;
            if (ComPort_.ReadByte(low) != 1) break;
            const char pair[] = {static_cast<char>(high), static_cast<char>(low)};
            const std::optional<unsigned> value = HexValue(std::string_view(pair, 2));
            if (!value) {
                record.badPair.assign(pair, 2);
                break;
            }
            ChipImage_.SetByte(static_cast<uint16_t>(address), static_cast<uint8_t>(*value));
            stored = address + 1;
            record.stored = stored;
            view_->SetProgressPosition(static_cast<int>(address));
            view_->PaintWindow();
        }
    }
    view_->SetProgressPosition(0);
    std::string answer;
    SendAndWait(0, '>', answer, Ms(StepTimeout));
    return gotEcho && echo == 'r' && stored == count;
}

bool TEngine::FastVerify(uint16_t count) {
    ComPort_.ClearBuffers();
    clock_.Pause(FastVerifyPause);
    std::string answer;
    SendAndWait('c', '>', answer, Ms(StepTimeout));
    if (answer.empty()) return false;

    const size_t equals = answer.find('=');
    const size_t start = equals == std::string::npos ? 1 : equals + 2;
    const std::string digits = start < answer.size() ? answer.substr(start, 4) : std::string();
    const std::optional<unsigned> value = HexValue(digits);
    if (!value) return false;
    record_.checksum = *value;

    uint16_t sum = 0;
    for (uint32_t address = 0; address < count; ++address)
        sum = static_cast<uint16_t>(sum + SourceImage_.GetByte(static_cast<uint16_t>(address)));
    const auto expected = static_cast<uint16_t>(0x10000u - sum);  // 0 stays 0
    return *value == expected;
}

bool TEngine::LockChip(uint16_t count) {
    std::string answer;
    SendAndWait('l', '>', answer, Ms(LockTimeout));
    record_.lockAnswered = !answer.empty();
    if (answer.empty() || !ReadChip(count)) {
        view_->LockFailed();
        return false;
    }
    return AllBlank(ChipImage_, count);
}

}  // namespace downloader
