/*
 * Puts the window-era engine behind the programmer interface. Built on a port and clock, it makes
 * a fresh engine of its own on each Detect. Built on a window's engine, Press, Tick and
 * UseLinkChip follow the chip that the window's link finds. Each chip operation runs inside Guard,
 * which gives the engine a fresh LinkRecord that keeps the identification. When an engine
 * Exception arrives, Guard turns the step and the record into a Result. state_ tracks what the
 * chip holds, and counter_ holds the byte count the board was last sent, so that count is not sent
 * twice. The engine's progress comes back through the IChipEvents overrides and goes on to the
 * listener and the progress callback.
 */
#include "uploader/core/Programmer.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "serial/core/StopSignal.h"

namespace uploader {

using programmer::ChipState;
using programmer::Detected;
using programmer::Detection;
using programmer::Outcome;
using programmer::Result;
using programmer::Step;

// No engine exists yet: Probe builds one on the tapped port when Detect is called.
TProgrammer::TProgrammer(serial::IPort& port, serial::IClock& clock) : clock_(&clock) {
    port_.emplace(port);
}

// port_ stays empty here, so Detect throws and the window's COM buttons and timer must find the
// chip.
TProgrammer::TProgrammer(TEngine& engine) : engine_(&engine) { engine.SetChipEvents(*this); }

// An engine made here has its port closed before the unique_ptr destroys it. A window's engine
// outlives this object, so only its event hooks are detached, to stop callbacks into a destroyed
// programmer; its port stays open.
TProgrammer::~TProgrammer() {
    if (ownEngine_) {
        Close();
    } else if (engine_ != nullptr) {
        engine_->ResetChipEvents();
        engine_->ResetLinkEvents();
    }
}

void TProgrammer::Close() {
    if (engine_ != nullptr) engine_->CommPort.Close();
}

Detection TProgrammer::Detect(const std::string& port) {
    if (!port_) throw std::logic_error("the window's link finds the chip");
    return programmer::DetectAfterAWrite(*port_, [&] { return Probe(port); });
}

// Zeroing counter_ makes the next Counter send the count again, even if the board already holds
// it.
void TProgrammer::UseLinkChip() {
    TakeEngineChip();
    counter_ = 0;
    state_ = ChipState::Untouched;
}

Detection TProgrammer::Press(int tag, bool isDown) {
    engine_->BtnCom1Click(tag, isDown);
    return Describe(LinkDevice());
}

Detection TProgrammer::Tick() {
    engine_->Timer1Timer();
    return Describe(LinkDevice());
}

std::string TProgrammer::LinkDevice() const {
    return engine_->CommPort.DeviceName(engine_->CommPort.ComPort());
}

// A family whose size is chosen has no chip code to look up. For any other family, a code missing
// from the table clears family_ too, so Describe reports UnknownChip rather than a half-known
// chip.
void TProgrammer::TakeEngineChip() {
    family_ = FindFamily(engine_->ChipFamily);
    code_ = family_ != nullptr && !family_->sizeFromChoice ? FindChipCode(engine_->Record.chipCode)
                                                           : nullptr;
    if (family_ != nullptr && !family_->sizeFromChoice && code_ == nullptr) family_ = nullptr;
}

// The checks run in order: port not open gives PortFailed, no family and offline gives the default
// kind, no family but online gives UnknownChip, and otherwise Board.
Detection TProgrammer::Describe(const std::string& port) {
    Detection detection;
    detection.generation = programmer::Generation::Old;
    detection.port = port;
    if (!engine_->CommPort.IsOpen()) {
        detection.kind = Detected::PortFailed;
        detection.why = engine_->CommPort.LastOpenError();
        return detection;
    }
    TakeEngineChip();
    const LinkRecord& record = engine_->Record;
    if (family_ == nullptr) {
        if (!engine_->Online) return detection;  // NoBoard
        detection.kind = Detected::UnknownChip;
        if (record.chipAsked) {
            detection.code = programmer::Printable(record.chipCode);
            detection.why = record.chipCode.empty()
                                ? "the board did not name its chip"
                                : "chip code \"" + detection.code + "\" is not in the chip table";
        } else {
            // A prompt, but no banner of a known programmer: show what it said.
            std::string banner;
            // Line breaks and the prompt are dropped and trailing blanks trimmed, so "\r\nABC 1.0
            // \r\n>" is shown as "ABC 1.0".
            for (const char c : record.banner)
                if (c != '\r' && c != '\n' && c != '>') banner += c;
            while (!banner.empty() && banner.back() == ' ') banner.pop_back();
            detection.code = programmer::Printable(banner);
            detection.why = "the banner \"" + banner + "\" names no programmer of the table";
        }
        return detection;
    }
    detection.kind = Detected::Board;
    // A chip code row gives the name and size. Otherwise the family's name is used with the chosen
    // size_, which is 0 if none was chosen yet.
    detection.chip = {code_ != nullptr ? code_->name : family_->name,
                      code_ != nullptr ? code_->memorySize : size_, family_->sizeFromChoice,
                      family_->fastVerify};
    return detection;
}

Detection TProgrammer::Probe(const std::string& port) {
    // Closes the previous engine's port before the engine is replaced, so the port can be opened
    // again.
    Close();
    // The engine's COM1 is the port asked for.
    ownEngine_ = std::make_unique<TEngine>(*port_, *clock_, silent_,
                                           std::array<std::string, 4>{port, "", "", ""});
    engine_ = ownEngine_.get();
    engine_->SetChipEvents(*this);
    family_ = nullptr;
    code_ = nullptr;
    counter_ = 0;
    state_ = ChipState::Untouched;
    step_ = Step::Detect;

    // The tap records what the board answers during one COM1 press and one probe tick; that answer
    // is then checked for a board left inside a write.
    port_->Start();
    engine_->BtnCom1Click(1, true);
    if (!engine_->CommPort.IsOpen()) return Describe(port);  // PortFailed
    engine_->Timer1Timer();
    port_->Stop();
    Detection detection = Describe(port);
    if (detection.kind != Detected::Board) {
        engine_->CommPort.Close();
        if (programmer::ProbeAnswerHandshake(port_->Answer()) ==
            programmer::WriteHandshake::Inside) {
            detection.kind = Detected::InsideWrite;
            detection.code.clear();
            detection.why = programmer::InsideWriteWhy;
        }
        return detection;
    }
    // A size chosen before this Detect is pushed into the new engine's image.
    if (family_->sizeFromChoice && size_ != 0) SetSize(size_);
    return detection;
}

// The size is kept even before detection or for a family with chip codes, so a later Probe can
// apply it.
void TProgrammer::SetSize(uint32_t size) {
    if (size != 2048 && size != 4096)
        throw std::invalid_argument("the code memory size is 2048 or 4096 bytes");
    size_ = size;
    if (engine_ && family_ != nullptr && family_->sizeFromChoice)
        engine_->HexRead1.SetMemorySize(static_cast<uint16_t>(size));
}

// The order matters: the window's fallback size comes first, then the code row's fixed size, then
// the chosen size.
uint32_t TProgrammer::ChipSize() const {
    // A window's Send or Read may start as the link loses the chip: it goes on with the size
    // the image has, as the window always did.
    if (family_ == nullptr && !ownEngine_ && engine_ != nullptr)
        return engine_->HexRead1.MemorySize();
    if (family_ == nullptr) throw std::logic_error("no chip detected");
    if (code_ != nullptr) return code_->memorySize;
    if (size_ == 0) throw std::invalid_argument("the chip's size must be chosen first");
    return size_;
}

void TProgrammer::LoadImage(const std::vector<uint8_t>& image) {
    const uint32_t size = ChipSize();
    // An image of 1 to ChipSize bytes is accepted; its length becomes the engine's transfer count.
    if (image.empty() || image.size() > size)
        throw std::invalid_argument("the image must hold 1 to " + std::to_string(size) + " bytes");
    engine_->HexRead1.SetImage(image);
    engine_->SetTransferCount(static_cast<uint16_t>(image.size()));
}

// The engine's transfer count is always updated, but 's' goes to the board only when the count
// differs. counter_ is zeroed before sending, so a failed send forces a resend next time, and it
// is set only after success. For example, Verify right after a Read of the same size sends no
// counter.
void TProgrammer::Counter(uint32_t count) {
    engine_->SetTransferCount(static_cast<uint16_t>(count));
    if (counter_ == count) return;
    step_ = Step::Counter;
    counter_ = 0;
    engine_->SendCounter();
    counter_ = count;
}

Result TProgrammer::Finish(Step step, Outcome outcome, std::string why) {
    return programmer::MakeResult(step, outcome, state_, std::move(why));
}

std::string TProgrammer::ReadBackWhy(uint32_t count) const {
    const LinkRecord& r = engine_->Record;
    return programmer::ReadBackFailure(r.echoed, "", r.badPair, r.stored, count);
}

// After a broken exchange, an erase that left or any written byte means the chip is no longer as
// it was, and an answered lock means it is locked. counter_ is cleared because the board's count
// is then unknown.
void TProgrammer::Settle() {
    const LinkRecord& record = engine_->Record;
    if ((step_ == Step::Erase && record.eraseSent) || (step_ == Step::Write && record.sent > 0))
        state_ = ChipState::PartlyWritten;
    if (step_ == Step::Lock && record.lockAnswered) state_ = ChipState::Locked;
    counter_ = 0;
}

// An Interrupted stop is settled and rethrown. An engine Exception is settled and becomes a Result
// chosen by step_. A closed port wins over every step.
template <class Body>
Result TProgrammer::Guard(Body body) {
    // A new record for the operation; the chip the link identified stays known.
    LinkRecord fresh;
    fresh.banner = engine_->Record.banner;
    fresh.chipAsked = engine_->Record.chipAsked;
    fresh.chipCode = engine_->Record.chipCode;
    engine_->Record = fresh;
    try {
        return body();
    } catch (const serial::Interrupted&) {
        Settle();
        throw;
    } catch (const Exception&) {
        // The engine's exception carries the window's text; the record tells what happened.
        Settle();
        const LinkRecord& record = engine_->Record;
        const uint32_t count = engine_->TransferCount();
        if (!engine_->CommPort.IsOpen())
            return Finish(step_, Outcome::PortFailed, "the port was lost");
        switch (step_) {
            case Step::Counter:
                return Finish(step_, Outcome::Failed, programmer::CounterRefused);
            case Step::Erase:
                // The erase sends the counter first, so an exception before the erase command left
                // is reported as the counter refused.
                if (!record.eraseSent)
                    return Finish(Step::Counter, Outcome::Failed, programmer::CounterRefused);
                return Finish(step_, Outcome::Failed, ReadBackWhy(count));
            case Step::Write:
                return Finish(step_, Outcome::Failed,
                              record.sent == 0 ? "the board did not start the write"
                                               : "the board stopped answering after " +
                                                     std::to_string(record.sent) + " of " +
                                                     std::to_string(count) + " bytes");
            case Step::Checksum:
                return Finish(step_, Outcome::Failed, "the board's checksum answer held no value");
            default:
                // Read, Verify and Lock failures all come from the engine's read-back exchange.
                return Finish(step_, Outcome::ReadBackFailed, ReadBackWhy(count));
        }
    }
}

Result TProgrammer::Erase() {
    // ChipSize is checked outside Guard, so a missing size throws instead of becoming a Result.
    const uint32_t size = ChipSize();
    return Guard([&] {
        engine_->SetTransferCount(static_cast<uint16_t>(size));
        step_ = Step::Erase;
        counter_ = 0;
        const bool erased = engine_->EraseChip();
        // counter_ is set only after EraseChip returns, because an exception inside it must leave
        // the count unknown.
        counter_ = size;  // the erase began by setting it
        if (erased) {
            state_ = ChipState::Erased;
            return Finish(Step::Erase, Outcome::Done);
        }
        if (engine_->Record.eraseSent) state_ = ChipState::PartlyWritten;
        if (engine_->Record.notBlank > 0)
            return Finish(Step::Erase, Outcome::NotBlank, programmer::EraseNotBlank);
        return Finish(Step::Erase, Outcome::Failed, programmer::EraseUnconfirmed);
    });
}

Result TProgrammer::Write(const std::vector<uint8_t>& image) {
    LoadImage(image);
    const auto count = static_cast<uint32_t>(image.size());
    // Write always erases first; WriteChip returns nothing, so any write failure reaches Guard as
    // an exception.
    return Guard([&] {
        // The erase sets the board's count to the image's, which the write then uses.
        step_ = Step::Erase;
        counter_ = 0;
        const bool erased = engine_->EraseChip();
        counter_ = count;
        if (!erased) {
            if (engine_->Record.eraseSent) state_ = ChipState::PartlyWritten;
            if (engine_->Record.notBlank > 0)
                return Finish(Step::Erase, Outcome::NotBlank, programmer::EraseNotBlank);
            return Finish(Step::Erase, Outcome::Failed, programmer::EraseUnconfirmed);
        }
        state_ = ChipState::Erased;
        step_ = Step::Write;
        engine_->WriteChip();
        state_ = ChipState::Written;
        return Finish(Step::Write, Outcome::Done);
    });
}

Result TProgrammer::Read(std::vector<uint8_t>& image) {
    image.clear();
    const uint32_t size = ChipSize();
    Result result = Guard([&] {
        Counter(size);
        step_ = Step::Read;
        Begin(ChipPhase::Read);
        engine_->ReadChip();
        return Finish(Step::Read, Outcome::Done);
    });
    const uint32_t stored = engine_->Record.stored;
    // The bytes are copied even when the Result is a failure, so a broken read gives back the
    // bytes the record counted as stored.
    image.assign(engine_->ReadBuffer.begin(), engine_->ReadBuffer.begin() + stored);
    return result;
}

Result TProgrammer::Verify(const std::vector<uint8_t>& image, programmer::VerifyMethod method) {
    const bool checksum = method == programmer::VerifyMethod::Checksum;
    // The check is skipped while no family is known, which is the case when a window's engine has
    // lost the chip.
    if (family_ != nullptr && checksum && !family_->fastVerify)
        throw std::invalid_argument("the board's checksum does not cover this chip");
    LoadImage(image);
    const auto count = static_cast<uint32_t>(image.size());
    return Guard([&] {
        Counter(count);
        Begin(ChipPhase::Verify);
        if (checksum) {
            step_ = Step::Checksum;
            if (engine_->FastVerify()) return Finish(Step::Checksum, Outcome::Done);
            return programmer::ChecksumFailure(engine_->Record.checksum, state_);
        }
        step_ = Step::Verify;
        engine_->ReadChip();
        return programmer::CompareReadBack(image, engine_->ReadBuffer.data(), state_);
    });
}

Result TProgrammer::Lock(uint32_t count) {
    // The count must lie within 1 to ChipSize bytes.
    if (count == 0 || count > ChipSize())
        throw std::invalid_argument("the lock's byte count is outside the chip");
    return Guard([&] {
        Counter(count);
        step_ = Step::Lock;
        const bool locked = engine_->LockChip();
        if (!engine_->Record.lockAnswered)
            return Finish(Step::Lock, Outcome::Failed, programmer::LockUnanswered);
        // A lock that was answered but not taken keeps the previous state and reports NotLocked.
        state_ = locked ? ChipState::Locked : state_;
        if (locked) return Finish(Step::Lock, Outcome::Done);
        return Finish(Step::Lock, Outcome::NotLocked, programmer::LockNotTaken);
    });
}

void TProgrammer::Begin(ChipPhase phase) {
    if (listener_ != nullptr) listener_->Phase(phase, 0, 0);
}

// total_ is kept so that Progress can report the step's share as done of total.
void TProgrammer::TransferCount(int count) {
    total_ = static_cast<uint32_t>(count);
    if (listener_ != nullptr) listener_->TransferCount(count);
}

void TProgrammer::Progress(int done) {
    if (listener_ != nullptr) listener_->Progress(done);
    // The listener sees every value, but the callback only positive ones, tagged with the current
    // step.
    if (done <= 0 || !progress_) return;
    progress_(step_, static_cast<uint32_t>(done), total_);
}

void TProgrammer::Phase(ChipPhase phase, int attempt, int attempts) {
    if (listener_ != nullptr) listener_->Phase(phase, attempt, attempts);
}

}  // namespace uploader
