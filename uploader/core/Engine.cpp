#include "uploader/core/Engine.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <utility>

#include "serial/LinkBytes.h"
#include "serial/core/StopSignal.h"
#include "uploader/core/HexNumber.h"
#include "uploader/core/HexWriter.h"

namespace uploader {

namespace {

constexpr size_t ReplyLength = 70;

// The exchanges and their limits. SendCommand's time-outs are whole seconds.
constexpr std::chrono::milliseconds CommandPause{1000};  // before every command
constexpr std::chrono::seconds ProbeTimeout{1};          // CR: the banner and '>'
constexpr std::chrono::seconds ChipCodeTimeout{10};      // 'p': the chip code and '>'
constexpr std::chrono::seconds CommandTimeout{2};        // 'e', 'c', 'l' and the count's CR
constexpr std::chrono::milliseconds WritePause{500};     // before 'w'
constexpr std::chrono::milliseconds ReadPause{500};      // before 'r'
constexpr int EraseAttempts = 10;
constexpr size_t EraseBlankFlagAt = 3;  // in the 'p' answer after an erase: '0' blank
constexpr size_t ChecksumAt = 13;       // in the 'c' answer: four hex digits
constexpr size_t ChecksumDigits = 4;

uint8_t Seconds(std::chrono::seconds timeout) { return static_cast<uint8_t>(timeout.count()); }
uint32_t Ms(std::chrono::milliseconds pause) { return static_cast<uint32_t>(pause.count()); }

// Keeps the component's polling suspended for one operation, on every way out.
class PollingSuspension {
public:
    explicit PollingSuspension(CommPortDriver& port) : port_(port) { port_.SuspendPolling(); }
    ~PollingSuspension() { port_.ResumePolling(); }
    PollingSuspension(const PollingSuspension&) = delete;
    PollingSuspension& operator=(const PollingSuspension&) = delete;

private:
    CommPortDriver& port_;
};

// Leading and trailing characters with codes 0 to 32 removed.
std::string Trim(const std::string& text) {
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    const auto first = std::find_if_not(text.begin(), text.end(), isBlank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
    return first < last ? std::string(first, last) : std::string();
}

}  // namespace

TEngine::TEngine(serial::IPort& port, serial::IClock& clock, IView& view,
                 std::array<std::string, 4> comPorts)
    : CommPort(port, clock, std::move(comPorts)), clock_(clock), view_(view) {
    HexRead1.SetNotifier([this](const std::string& message) { view_.ShowNotification(message); });
}

std::string LinkFailureMessage(const LinkFailure& failure) {
    switch (failure.fault) {
        case LinkFault::CounterTimeout:
            return "Communication Timeout!!!";
        case LinkFault::CommunicationError:
            return "Communication Error!!!";
        case LinkFault::PromptTimeout:
            return "Timeout Error !!!";
        case LinkFault::ByteTimeout:
            return "Timeout Error!!!";
        case LinkFault::MalformedNumber:
            return NotANumber(failure.field);
    }
    return "";
}

void TEngine::Fail(LinkFault fault, std::string field) {
    Record.fault = LinkFailure{fault, std::move(field)};
    throw Exception(LinkFailureMessage(*Record.fault));
}

void TEngine::Pause(uint32_t ms) {
    clock_.PauseMs(ms);
    CommPort.PollAndDiscard();
}

// ---------------------------------------------------------------- chips

const ChipFamilyRow* FindFamily(uint8_t family) {
    for (const auto& row : ChipFamilies) {
        if (row.family == family) return &row;
    }
    return nullptr;
}

const ChipFamilyRow* FindFamilyByBanner(const std::string& banner) {
    // In table order: a banner naming both counts as the first.
    for (const auto& row : ChipFamilies) {
        if (banner.find(row.banner) != std::string::npos) return &row;
    }
    return nullptr;
}

const ChipCodeRow* FindChipCode(const std::string& code) {
    for (const auto& row : ChipCodes) {
        if (code == row.code) return &row;
    }
    return nullptr;
}

void TEngine::SetTimer1Enabled(bool enabled) {
    Timer1Enabled_ = enabled;
    view_.SetTimer1Enabled(enabled);
}

void TEngine::SetTransferCount(uint16_t count) {
    TransferCount_ = static_cast<uint16_t>(std::min<size_t>(count, ReadBufferSize));
    chipEvents_->TransferCount(TransferCount_);
}

// ---------------------------------------------------------------- window entry points

void TEngine::FormCreate() {
    ScanPorts();
    Online = false;
    ChipFamily = 0;
}

void TEngine::BtnCheckPortClick() { ScanPorts(); }

void TEngine::BtnExitClick() { Disconnect(); }

void TEngine::BtnCom1Click(int tag, bool isDown) {
    if (!isDown) {
        Disconnect();
        return;
    }
    linkEvents_->Line(LinkLine::Connecting);
    if (tag >= 1 && tag <= 4) CommPort.SetComPort(static_cast<PortNumber>(tag));
    Connect();
}

void TEngine::ChooseComDevice(int tag, const std::string& device) {
    if (tag < 1 || tag > 4) return;
    Disconnect();
    CommPort.SetDeviceName(static_cast<PortNumber>(tag), device);
    // The button may have been disabled for its old device; the new one is tried at once.
    view_.SetComButtonEnabled(tag, true);
    view_.SetComButtonDiagnosis(tag, device, serial::OpenFailure::None, "");
    BtnCom1Click(tag, true);
}

void TEngine::Timer1Timer() {
    // A tick queued before the timer was stopped would not have fired on the original.
    if (!Timer1Enabled_) return;
    view_.RepaintWindow();
    if (ProbeProgrammer() && ChipFamily == 0) SeekMCU();
}

// ---------------------------------------------------------------- link

bool TEngine::SendCommand(uint8_t command, uint8_t timeoutSeconds) {
    SetTimer1Enabled(false);
    Pause(Ms(CommandPause));
    CommPort.Flush(true, true);
    bool result = false;
    {
        PollingSuspension suspension(CommPort);
        Reply.assign(ReplyLength, ' ');
        CommPort.SendByte(command);
        const uint64_t deadline = clock_.NowMs() + uint64_t{timeoutSeconds} * 1000;
        for (;;) {
            char pass[ReplyLength];
            const size_t n = CommPort.ReadData(pass, ReplyLength);
            Reply.replace(0, n, pass, n);
            if (Reply.find('>') != std::string::npos) {
                result = true;
                break;
            }
            const uint64_t now = clock_.NowMs();
            if (now > deadline) break;
            // A closed port answers at once with nothing: wait out the deadline in the OS
            // instead of spinning on the clock.
            if (!CommPort.IsOpen()) clock_.PauseMs(static_cast<uint32_t>(deadline + 1 - now));
        }
    }
    SetTimer1Enabled(true);
    return result;
}

void TEngine::Connect() {
    comButtonDown_ = true;
    CommPort.Open();  // a port that fails to open shows only as failing probes
    SetTimer1Enabled(true);
}

void TEngine::Disconnect() {
    comButtonDown_ = false;
    view_.ClearInformation();
    SetTimer1Enabled(false);
    if (Online) GoOffline();
    view_.ReleaseComButtons();
    if (CommPort.IsOpen()) CommPort.Close();
}

void TEngine::GoOnline() {
    Online = true;
    if (ChipFamily == 0) linkEvents_->Panel(LinkPanel::Online, nullptr, "");
}

void TEngine::GoOffline() {
    if (Online) linkEvents_->Line(LinkLine::Lost);
    Online = false;
    ChipFamily = 0;
    view_.SetSendReadEnabled(false);
    linkEvents_->Panel(LinkPanel::Offline, nullptr, "");
    view_.SetMemoryGroupVisible(false);
    view_.SetVerifyGroupVisible(false);
}

bool TEngine::ProbeProgrammer() {
    // A line that hung up (adapter pulled, board restarted) closed the port; while its COM
    // button is still down, each probe tries it again, so the board is found once it answers.
    if (comButtonDown_ && !CommPort.IsOpen()) CommPort.Open();
    if (SendCommand(serial::CR, Seconds(ProbeTimeout))) {
        GoOnline();
        return true;
    }
    GoOffline();
    return false;
}

void TEngine::ScanPorts() {
    Disconnect();
    for (int i = 1; i <= 4; ++i) {
        CommPort.SetComPort(static_cast<PortNumber>(i));
        if (CommPort.Open()) {
            view_.SetComButtonEnabled(i, true);
            CommPort.Close();
        } else {
            view_.SetComButtonEnabled(i, false);
        }
        view_.SetComButtonDiagnosis(i, CommPort.DeviceName(static_cast<PortNumber>(i)),
                                    CommPort.LastOpenFailure(), CommPort.LastOpenError());
    }
}

void TEngine::SeekMCU() {
    linkEvents_->Line(LinkLine::Identifying);
    Record.banner = Reply;
    const ChipFamilyRow* family = FindFamilyByBanner(Reply);
    if (family != nullptr && family->panel != nullptr) {
        ChipFamily = family->family;
        linkEvents_->Panel(LinkPanel::Family, family, "");
    } else if (family != nullptr) {
        ChipFamily = family->family;
        Record.chipAsked = true;
        if (!SendCommand('p', Seconds(ChipCodeTimeout))) {
            // An answer without its prompt names no chip: the old or default memory size
            // would go to the board as the count, so nothing is offered and the next tick
            // asks again.
            ChipFamily = 0;
        } else {
            Reply = Trim(Reply).substr(0, 2);
            Record.chipCode = Reply;
            linkEvents_->Panel(LinkPanel::ChipCode, family, Reply);
            if (const ChipCodeRow* chip = FindChipCode(Reply)) {
                HexRead1.SetMemorySize(chip->memorySize);
            } else {
                ChipFamily = 0;
                linkEvents_->Panel(LinkPanel::Offline, nullptr, "");
            }
        }
    } else {
        ChipFamily = 0;
    }
    const ChipFamilyRow* found = FindFamily(ChipFamily);
    view_.SetMemoryGroupVisible(found != nullptr && found->sizeFromChoice);
    view_.SetVerifyGroupVisible(found != nullptr && found->fastVerify);
    view_.SetSendReadEnabled(ChipFamily != 0);
}

// ---------------------------------------------------------------- chip operations

void TEngine::SendCounter() {
    CommPort.Flush(true, true);
    PollingSuspension suspension(CommPort);
    const std::string count = std::to_string(TransferCount_);
    CommPort.SendByte('s');
    uint8_t byte = 0;
    if (!CommPort.ReadByte(byte)) Fail(LinkFault::CounterTimeout);
    for (char digit : count) {
        if (!CommPort.ReadByte(byte)) Fail(LinkFault::CounterTimeout);
        if (byte != serial::XON) Fail(LinkFault::CommunicationError);
        CommPort.SendByte(static_cast<uint8_t>(digit));
        if (!CommPort.ReadByte(byte)) Fail(LinkFault::CommunicationError);
    }
    if (!SendCommand(serial::CR, Seconds(CommandTimeout))) Fail(LinkFault::PromptTimeout);
}

bool TEngine::EraseChip() {
    PollingSuspension suspension(CommPort);
    CommPort.Flush(true, true);
    SendCounter();
    const ChipFamilyRow* family = FindFamily(ChipFamily);
    for (int attempt = 1; attempt <= EraseAttempts; ++attempt) {
        CommPort.Flush(true, true);
        chipEvents_->Phase(ChipPhase::EraseAttempt, attempt, EraseAttempts);
        Record.eraseSent = true;
        if (!SendCommand('e', Seconds(CommandTimeout))) continue;
        if (family != nullptr && family->blankCheckByReading) {
            ReadChip();
            const size_t size = std::min<size_t>(HexRead1.MemorySize(), ReadBufferSize);
            const auto end = ReadBuffer.begin() + static_cast<std::ptrdiff_t>(size);
            const auto blank =
                std::find_if(ReadBuffer.begin(), end, [](uint8_t b) { return b != 0xFF; });
            if (blank - ReadBuffer.begin() == HexRead1.MemorySize()) return true;
            ++Record.notBlank;
        } else {
            if (!SendCommand('p', Seconds(ChipCodeTimeout))) continue;
            if (Reply.size() > EraseBlankFlagAt && Reply[EraseBlankFlagAt] == '0') return true;
            ++Record.notBlank;
        }
    }
    return false;
}

void TEngine::WriteChip() {
    chipEvents_->Phase(ChipPhase::Write, 0, 0);
    Pause(Ms(WritePause));
    chipEvents_->Progress(0);
    chipEvents_->Phase(ChipPhase::WriteTransfer, 0, 0);
    PollingSuspension suspension(CommPort);
    CommPort.Flush(true, true);
    Record.sent = 0;
    CommPort.SendByte('w');
    uint8_t byte = 0;
    if (!CommPort.ReadByte(byte)) Fail(LinkFault::PromptTimeout);
    HexRead1.SetAddress(0);
    for (int i = 0; i < TransferCount_; ++i) {
        if (!CommPort.ReadByte(byte)) Fail(LinkFault::ByteTimeout);
        if (byte != serial::XON) Fail(LinkFault::CommunicationError);
        CommPort.SendByte(HexRead1.CurrentByte());
        Record.sent = static_cast<uint32_t>(i) + 1;
        HexRead1.NextAddress();
        chipEvents_->Progress(i + 1);
        if (!CommPort.ReadByte(byte) || byte != serial::XOFF) Fail(LinkFault::CommunicationError);
    }
}

void TEngine::ReadChip() {
    chipEvents_->Progress(0);
    PollingSuspension suspension(CommPort);
    CommPort.Flush(true, true);
    Pause(Ms(ReadPause));
    // A board that ends its write with a prompt may deliver it after the flush above; taken
    // for the echo, it would shift every pair of the read-back by one character.
    CommPort.Flush(true, false);
    Record.echoed = false;
    Record.stored = 0;
    Record.badPair = false;
    CommPort.SendByte('r');
    uint8_t byte = 0;
    if (!CommPort.ReadByte(byte)) Fail(LinkFault::ByteTimeout);
    Record.echoed = true;
    // TransferCount_ never exceeds ReadBufferSize (SetTransferCount cuts it).
    for (int i = 0; i < TransferCount_; ++i) {
        uint8_t high = 0;
        uint8_t low = 0;
        if (!CommPort.ReadByte(high) || !CommPort.ReadByte(low)) Fail(LinkFault::ByteTimeout);
        const char pair[2] = {static_cast<char>(high), static_cast<char>(low)};
        unsigned value = 0;
        Record.badPair = !ParseHex(std::string_view(pair, 2), value);
        if (Record.badPair) Fail(LinkFault::MalformedNumber, std::string(pair, 2));
        ReadBuffer[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
        Record.stored = static_cast<uint32_t>(i) + 1;
        chipEvents_->Progress(i + 1);
    }
}

bool TEngine::FastVerify() {
    HexRead1.SetAddress(0);
    uint16_t sum = 0;
    for (int i = 0; i < TransferCount_; ++i) {
        sum = static_cast<uint16_t>(sum + HexRead1.CurrentByte());
        HexRead1.NextAddress();
    }
    const auto expected = static_cast<uint16_t>(65536 - sum);
    if (!SendCommand('c', Seconds(CommandTimeout))) return false;
    const std::string field = Reply.substr(ChecksumAt, ChecksumDigits);
    unsigned value = 0;
    if (!ParseHex(field, value)) Fail(LinkFault::MalformedNumber, field);
    Record.checksum = value;
    return value == expected;
}

bool TEngine::LockChip() {
    chipEvents_->Phase(ChipPhase::Lock, 0, 0);
    if (!SendCommand('l', Seconds(CommandTimeout))) return false;
    Record.lockAnswered = true;
    ReadChip();
    const auto end = ReadBuffer.begin() + TransferCount_;
    return std::all_of(ReadBuffer.begin(), end, [](uint8_t b) { return b == 0xFF; });
}

bool TEngine::SaveFile(const std::string& fileName) {
    return WriteReadBackHex(fileName, ReadBuffer.data(),
                            std::min<uint32_t>(HexRead1.MemorySize(), ReadBufferSize), *calendar_);
}

// ---------------------------------------------------------------- the frame of Send and Read

void TEngine::RunWorkflow(ErrorBox box, const std::function<void()>& body) {
    SetTimer1Enabled(false);
    std::string error;
    bool failed = false;
    try {
        body();
    } catch (const serial::Interrupted&) {
        // Stopped from outside (a signal): no box, the caller says what was cut short.
        view_.SetGaugeVisible(false);
        throw;
    } catch (const std::exception& e) {
        if (box == ErrorBox::Send) {
            view_.ShowSendError(e.what());
        } else {
            failed = true;
            error = e.what();
        }
    }
    view_.SetGaugeVisible(false);
    SetTimer1Enabled(true);
    // An error that left Read: its clean-up ran first, then the application's handler.
    if (failed) view_.ShowApplicationError(error);
}

}  // namespace uploader
