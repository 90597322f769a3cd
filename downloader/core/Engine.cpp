#include "downloader/core/Engine.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace downloader {

namespace {

constexpr uint8_t CR = 13;
constexpr uint8_t LF = 10;
constexpr uint8_t XON = 17;
constexpr uint8_t XOFF = 19;

bool Holds(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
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

// Busy is set for the length of a poll or a workflow and cleared however it ends.
class BusyScope {
public:
    explicit BusyScope(std::atomic<bool>& busy) : busy_(busy) { busy_ = true; }
    ~BusyScope() { busy_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    std::atomic<bool>& busy_;
};

// The hourglass is shown from here to the end of the scope, exceptions included.
class WaitCursorScope {
public:
    explicit WaitCursorScope(IView& view) : view_(view) { view_.BeginWaitCursor(); }
    ~WaitCursorScope() { view_.EndWaitCursor(); }
    WaitCursorScope(const WaitCursorScope&) = delete;
    WaitCursorScope& operator=(const WaitCursorScope&) = delete;

private:
    IView& view_;
};

}  // namespace

TEngine::TEngine(serial::IPort& port, serial::IClock& clock, PortLister lister, IView& view)
    : clock_(clock), lister_(std::move(lister)), view_(view), ComPort_(port) {}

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
        if (at != std::string::npos) {
            // What came after the terminator belongs to the next step (the first XON after
            // the "w" echo, for one), so it stays in the input.
            reply += chunk.substr(0, at + 1);
            ComPort_.Unread(chunk.substr(at + 1));
            return;
        }
        reply += chunk;
        if (remaining == 0) return;
    }
}

bool TEngine::Timer1Timer() {
    if (Busy_) return false;
    const uint8_t before = TargetChip_;
    BusyScope busy(Busy_);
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
            // A workflow's port error closed it and the user has seen that error already.
            TargetChip_ = 0;
            return;
        }
        try {
            SendAndWait(CR, '>', reply, 1000);
            if (Holds(reply, "Vexo"))
                IdentifyTarget(reply);
            else
                TargetChip_ = 0;
        } catch (const serial::PortError& error) {
            // The adapter is gone. Closing the dead handle lets the scan reopen the name once
            // it is plugged in again; the user hears of it once, the next tick scans.
            ComPort_.Close();
            TargetChip_ = 0;
            view_.ShowError(error.what());
        }
        return;
    }

    bool opened = false;
    for (const std::string& name : PortList_) {
        try {
            ComPort_.SetPort(name);
            ComPort_.Open();
            ComPort_.ClearBuffers();
            opened = true;
            view_.SetStatus("Try to connect by : " + name);
            view_.PaintStatus();
            SendAndWait(CR, '>', reply, 500);
            if (Holds(reply, "Vexo")) {
                view_.SetStatus("Identify target chip ...");
                view_.PaintStatus();
                IdentifyTarget(reply);
                break;
            }
        } catch (const std::exception&) {
            // A candidate that fails is skipped. A handle that failed is closed, so that the
            // same name is opened afresh by a later scan instead of staying dead.
            ComPort_.Close();
        }
    }
    view_.SetStatus(opened ? "" : "Available port not found!");
}

void TEngine::IdentifyTarget(const std::string& banner) {
    if (Holds(banner, "2051")) {
        TargetChip_ = 7;  // the size comes from the user's Code Memory choice
        return;
    }
    std::string answer;
    SendAndWait('p', '>', answer, 30000);
    if (answer.empty()) return;
    const std::string key = answer.substr(1, 2);
    static const std::string keys = "516152625565";
    const size_t at = key.empty() ? std::string::npos : keys.find(key);
    // Only a match at a pair boundary names a chip; "16" straddles two keys.
    if (at != std::string::npos && at % 2 == 0)
        SetTargetChip(static_cast<uint8_t>(at / 2 + 1));
    else
        SetTargetChip(0);
}

void TEngine::SetTargetChip(uint8_t code) {
    TargetChip_ = code;
    uint16_t size = 0;
    switch (code) {
        case 1:
        case 2: size = 4096; break;
        case 3:
        case 4: size = 8192; break;
        case 5:
        case 6: size = 20480; break;
        default: return;
    }
    SourceImage_.SetSize(size);
    ChipImage_.SetSize(size);
}

// ---- Window events ----------------------------------------------------------------------------

TargetDisplay TEngine::UpdateTargetDisplay(int memSizeIndex) {
    static const char* const names[] = {"",      "89C51",  "89LV51", "89C52",
                                        "89LV52", "89C55", "89LV55", "89C2051/4051"};
    TargetDisplay display;
    display.sendReadEnabled = TargetChip_ != 0;
    if (TargetChip_ == 0) return display;  // label empty at 30, group hidden, rest unchanged

    display.memSizeVisible = TargetChip_ == 7;
    display.labelTop = TargetChip_ == 7 ? 15 : 30;
    display.labelText = TargetChip_ <= 7 ? names[TargetChip_] : "";
    display.clearStatus = true;
    if (TargetChip_ == 7) {
        SetMemSizeChoice(memSizeIndex);
        display.fastVerifyEnabled = false;
    } else {
        display.fastVerifyEnabled = true;
    }
    return display;
}

void TEngine::SetMemSizeChoice(int itemIndex) {
    SourceImage_.SetSize(MemSizeForChoice(itemIndex));
    ChipImage_.SetSize(SourceImage_.Size());
}

// ---- Workflows --------------------------------------------------------------------------------

bool TEngine::ProgramChip(const std::string& FileName, const WorkflowOptions& options) {
    BusyScope busy(Busy_);
    try {
        return Send(FileName, options);
    } catch (const serial::PortError&) {
        // The window reports this error; the next poll then counts the programmer as lost
        // instead of failing on the dead handle a second time.
        ComPort_.Close();
        throw;
    }
}

bool TEngine::Send(const std::string& FileName, const WorkflowOptions& options) {
    if (!SourceImage_.LoadFromFile(FileName)) return false;
    const int last = LastUsedAddress(SourceImage_);
    if (last < 0) {
        // Erasing the chip and then writing nothing would destroy its contents for no
        // purpose, and a count of 0 means nothing to the board.
        view_.SetStatus(NothingToWriteText);
        return false;
    }

    view_.PaintWindow();
    WaitCursorScope cursor(view_);

    view_.SetStatus("Erasing...");
    if (!EraseChip()) {
        view_.SetStatus("Erase Failed!");
        return false;
    }
    const auto n = static_cast<uint16_t>(last + 1);

    view_.SetStatus("Initial for Writing");
    if (!SendCounter(n)) {
        view_.SetStatus("Set Counter Failed!");
        return false;
    }

    char text[64];
    std::snprintf(text, sizeof text, "Writing... [%u Bytes]", static_cast<unsigned>(n));
    view_.SetStatus(text);
    view_.PaintStatus();
    if (!WriteImage(n)) {
        view_.SetStatus("Write Failed!");
        return false;
    }

    if (options.fastVerifyEnabled && options.fastVerifyChecked) {
        view_.SetStatus("Fast Verify...");
        view_.PaintWindow();
        if (!FastVerify(n)) {
            view_.SetStatus("Fast Verify Failed!");
            return false;
        }
    } else {
        view_.SetStatus("Verify...");
        view_.PaintWindow();
        if (!VerifyImage(n)) {
            view_.SetStatus("Verify Failed!");
            return false;
        }
    }

    if (options.lock) {
        view_.SetStatus("Verify Locked code");
        if (!LockChip(n)) {
            view_.SetStatus("Lock Failed!");
            return false;
        }
    }

    view_.SetStatus("Complete!");
    view_.SetProgressPosition(0);
    return true;
}

bool TEngine::ReadChipToFile(const std::string& FileName, const WorkflowOptions& options) {
    BusyScope busy(Busy_);
    try {
        return Read(FileName, options);
    } catch (const serial::PortError&) {
        ComPort_.Close();  // as in ProgramChip
        throw;
    }
}

bool TEngine::Read(const std::string& FileName, const WorkflowOptions& options) {
    // For the 2051/4051 the images already have the chosen size; sizing them again keeps the
    // saved file and the count in step should the two ever disagree.
    if (TargetChip_ == 7) SetMemSizeChoice(options.memSizeIndex);
    const uint16_t n =
        TargetChip_ == 7 ? MemSizeForChoice(options.memSizeIndex) : ChipImage_.Size();
    ChipImage_.Clear();
    WaitCursorScope cursor(view_);

    if (!SendCounter(n)) {
        view_.SetStatus("Set Counter Failed");
        return false;
    }
    view_.SetStatus("Reading...");
    view_.PaintWindow();
    if (!ReadChip(n)) {
        view_.SetStatus("Read Failed!");
        return false;
    }
    ChipImage_.SaveToFile(FileName, *calendar_);

    view_.SetStatus("Complete!");
    view_.SetProgressPosition(0);
    return true;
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
    SendAndWait('s', XON, answer, 2000);
    if (answer.empty()) return false;
    for (const char digit : digits) {
        SendAndWait(static_cast<uint8_t>(digit), XON, answer, 1000);
        if (answer.empty()) return false;
    }
    SendAndWait(LF, '>', answer, 1000);
    return Holds(answer, "ok");
}

bool TEngine::EraseChip() {
    ComPort_.ClearBuffers();
    std::string answer;
    char text[32];
    const auto showAttempt = [&](int attempt) {
        std::snprintf(text, sizeof text, "Erasing...[%d/10]", attempt);
        view_.SetStatus(text);
        view_.PaintStatus();
    };

    if (TargetChip_ == 7) {
        // The 2051/4051 board says nothing useful after "e": a read-back of all 0xFF is the proof.
        if (!SendCounter(SourceImage_.Size())) {
            view_.SetStatus("Send Counter Failed!");
            return false;
        }
        for (int attempt = 1; attempt <= 10; ++attempt) {
            showAttempt(attempt);
            SendAndWait('e', '>', answer, 5000);
            if (ReadChip(SourceImage_.Size()) && AllBlank(ChipImage_, ChipImage_.Size()))
                return true;
        }
        return false;
    }

    for (int attempt = 1; attempt <= 10; ++attempt) {
        showAttempt(attempt);
        SendAndWait('e', '>', answer, 5000);
        if (!Holds(answer, "ok")) continue;
        SendAndWait('p', '>', answer, 30000);
        if (!Holds(answer, "ok")) continue;
        const size_t comma = answer.find(',');
        const size_t at = comma == std::string::npos ? 0 : comma + 1;
        if (at < answer.size() && answer[at] == '0') return true;
    }
    return false;
}

bool TEngine::WriteImage(uint16_t count) {
    view_.SetProgressRange(0, std::max(0, count - 1));
    std::string answer;
    SendAndWait('w', 'w', answer, 1000);
    if (answer.empty()) return false;

    uint32_t written = 0;
    for (uint32_t address = 0; address < count; ++address) {
        uint8_t byte = 0;
        if (ComPort_.ReadByte(byte) != 1 || byte != XON) break;
        ComPort_.WriteByte(SourceImage_.GetByte(static_cast<uint16_t>(address)));
        if (ComPort_.ReadByte(byte) != 1 || byte != XOFF) break;
        written = address + 1;
        view_.SetProgressPosition(static_cast<int>(address));
        view_.PaintWindow();
    }
    view_.SetProgressPosition(0);
    if (written != count) return false;
    SendAndWait(0, '>', answer, 1000);
    return true;
}

bool TEngine::ReadChip(uint16_t count) {
    view_.SetProgressRange(0, std::max(0, count - 1));
    ComPort_.WriteByte('r');
    clock_.PauseMs(500);  // the board needs a moment before it echoes
    uint8_t echo = 0;
    const bool gotEcho = ComPort_.ReadByte(echo) == 1;

    uint32_t stored = 0;
    if (!gotEcho || echo != 'r') {
        view_.ShowMessage(gotEcho ? std::string(1, static_cast<char>(echo)) : std::string());
    } else {
        for (uint32_t address = 0; address < count; ++address) {
            uint8_t high = 0;
            uint8_t low = 0;
            if (ComPort_.ReadByte(high) != 1) break;
            if (ComPort_.ReadByte(low) != 1) break;
            const int h = HexDigit(static_cast<char>(high));
            const int l = HexDigit(static_cast<char>(low));
            if (h < 0 || l < 0) break;
            ChipImage_.SetByte(static_cast<uint16_t>(address), static_cast<uint8_t>(h * 16 + l));
            stored = address + 1;
            view_.SetProgressPosition(static_cast<int>(address));
            view_.PaintWindow();
        }
    }
    view_.SetProgressPosition(0);
    std::string answer;
    SendAndWait(0, '>', answer, 1000);
    return gotEcho && echo == 'r' && stored == count;
}

bool TEngine::VerifyImage(uint16_t count) {
    if (!ReadChip(count)) return false;
    for (uint32_t address = 0; address < count; ++address) {
        const auto a = static_cast<uint16_t>(address);
        if (SourceImage_.GetByte(a) != ChipImage_.GetByte(a)) return false;
    }
    return true;
}

bool TEngine::FastVerify(uint16_t count) {
    ComPort_.ClearBuffers();
    clock_.PauseMs(500);
    std::string answer;
    SendAndWait('c', '>', answer, 1000);
    if (answer.empty()) return false;

    const size_t equals = answer.find('=');
    const size_t start = equals == std::string::npos ? 1 : equals + 2;
    const std::string digits = start < answer.size() ? answer.substr(start, 4) : std::string();
    if (digits.empty()) return false;
    uint32_t value = 0;
    for (const char c : digits) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        value = value * 16 + static_cast<uint32_t>(d);
    }

    uint16_t sum = 0;
    for (uint32_t address = 0; address < count; ++address)
        sum = static_cast<uint16_t>(sum + SourceImage_.GetByte(static_cast<uint16_t>(address)));
    const auto expected = static_cast<uint16_t>(0x10000u - sum);  // 0 stays 0
    return value == expected;
}

bool TEngine::LockChip(uint16_t count) {
    std::string answer;
    SendAndWait('l', '>', answer, 500);
    if (answer.empty()) {
        view_.SetStatus("Lock Failed!");
        return false;
    }
    if (!ReadChip(count)) {
        view_.SetStatus("Lock Failed!");
        return false;
    }
    return AllBlank(ChipImage_, count);
}

}  // namespace downloader
