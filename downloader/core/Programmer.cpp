/*
 * TProgrammer runs a TEngine over a ProbeTap wrapped around the caller's port, and serves as the
 * engine's IView until events are set. Detect runs one engine tick limited to a single port, then
 * classifies the result from TargetChip, the LinkRecord and the answer the tap captured. Each chip
 * operation runs inside Guard, which resets the record first, turns a port error into a PortFailed
 * result and settles the chip's state before letting an interruption through. counter_ caches the
 * byte count the board holds so that successive operations can skip resending it, and state_
 * carries what was done to the chip into every result.
 */
#include "downloader/core/Programmer.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "serial/core/StopSignal.h"

namespace downloader {

using programmer::ChipState;
using programmer::Detected;
using programmer::Detection;
using programmer::Outcome;
using programmer::Result;
using programmer::Step;

// With no lister, the engine's lister lambda always returns only portName_.
TProgrammer::TProgrammer(serial::IPort& port, serial::IClock& clock)
    : TProgrammer(port, clock, nullptr) {}

// Every engine byte passes through tap_, which Probe reads back. The lambda hands the engine the
// window's ports, except while probing or without a lister, when it hands over portName_ alone.
// The IView base is private, hence the cast inside the class.
TProgrammer::TProgrammer(serial::IPort& port, serial::IClock& clock, TEngine::PortLister lister)
    : lister_(std::move(lister)),
      tap_(port),
      engine_(
          tap_, clock,
          [this] { return lister_ && !probing_ ? lister_() : std::vector<std::string>{portName_}; },
          static_cast<IView&>(*this)) {}

TProgrammer::~TProgrammer() { engine_.ComPort().Close(); }

void TProgrammer::Close() { engine_.ComPort().Close(); }

Detection TProgrammer::Detect(const std::string& port) {
    return programmer::DetectAfterAWrite(tap_, [&] { return Probe(port); });
}

// A new port may hold a different board, so the cached count and the chip state start over.
Detection TProgrammer::Probe(const std::string& port) {
    portName_ = port;
    engine_.ResetRecord();
    step_ = Step::Detect;
    counter_ = 0;
    state_ = ChipState::Untouched;
    tap_.Start();
    probing_ = true;
    try {
        engine_.Timer1Timer();
    } catch (...) {
        probing_ = false;
        tap_.Stop();
        throw;
    }
    probing_ = false;
    tap_.Stop();
    const LinkRecord& record = engine_.Record();
    Detection detection;
    detection.generation = programmer::Generation::New;
    detection.port = port;
    const ChipInfo* chip = FindChip(engine_.TargetChip());
    if (chip != nullptr) {
        detection.kind = Detected::Board;
        // For a chip sized by choice, the size is size_, which is 0 until SetSize.
        detection.chip = {chip->name, chip->sizeFromChoice ? size_ : chip->memSize,
                          chip->sizeFromChoice, chip->fastVerify};
        // The engine's size choice is applied again here, because SetTargetChip does not size the
        // images of a chip sized by choice.
        if (chip->sizeFromChoice && size_ != 0) SetSize(size_);
        return detection;
    }
    // Checks run in order: a port that could not be used, then a board caught inside a write, then
    // a banner with an unknown chip. If none applies, detection keeps its default kind.
    engine_.ComPort().Close();
    if (!record.openError.empty()) {
        detection.kind = Detected::PortFailed;
        detection.why = record.openError;
    } else if (programmer::ProbeAnswerHandshake(tap_.Answer()) ==
               programmer::WriteHandshake::Inside) {
        detection.kind = Detected::InsideWrite;
        detection.why = programmer::InsideWriteWhy;
    } else if (!record.banner.empty()) {
        detection.kind = Detected::UnknownChip;
        // The answer to "p" is LF, two code characters, then the blank flags.
        detection.code = programmer::Printable(
            record.chipAnswer.size() > 1 ? record.chipAnswer.substr(1, 2) : "");
        detection.why = record.chipAnswer.empty()
                            ? "the board did not name its chip"
                            : "chip code \"" + detection.code + "\" is not in the chip table";
    }
    return detection;
}

// A tick may reconnect or rescan, so the board's count is treated as unknown afterwards.
bool TProgrammer::Poll() {
    engine_.ResetRecord();
    counter_ = 0;
    return engine_.Timer1Timer();
}

// The size is stored either way. It reaches the engine only once a chip sized by choice is found:
// 4096 gives index 1, and the engine sizes (1 + 1) x 2048 = 4096.
void TProgrammer::SetSize(uint32_t size) {
    if (size != 2048 && size != 4096)
        throw std::invalid_argument("the code memory size is 2048 or 4096 bytes");
    size_ = size;
    const ChipInfo* chip = Row();
    if (chip != nullptr && chip->sizeFromChoice) engine_.SetMemSizeChoice(size == 4096 ? 1 : 0);
}

// Throws before any byte goes out, and Guard does not catch these errors.
uint32_t TProgrammer::ChipSize() const {
    const ChipInfo* chip = Row();
    if (chip == nullptr) throw std::logic_error("no chip detected");
    if (!chip->sizeFromChoice) return chip->memSize;
    if (size_ == 0) throw std::invalid_argument("the chip's size must be chosen first");
    return size_;
}

// The image is cleared first, so bytes past the new image cannot carry over from an earlier load.
void TProgrammer::LoadSource(const std::vector<uint8_t>& image) {
    const uint32_t size = ChipSize();
    if (image.empty() || image.size() > size)
        throw std::invalid_argument("the image must hold 1 to " + std::to_string(size) + " bytes");
    THexFile& source = engine_.SourceImage();
    source.Clear();
    for (size_t address = 0; address < image.size(); ++address)
        source.SetByte(static_cast<uint16_t>(address), image[address]);
}

// With null, the engine reports to this object again, so progress goes to the callback.
void TProgrammer::SetEvents(IProgrammerEvents* events) {
    events_ = events;
    if (events_ != nullptr)
        engine_.SetView(*events_);
    else
        engine_.SetView(*this);
}

void TProgrammer::BeginStep(Step step) {
    step_ = step;
    if (events_) events_->StepBegins(step);
}

// counter_ is zeroed before sending, so a refused or interrupted send leaves the count unknown.
// For example, two Reads of 4096 bytes send the count only once.
bool TProgrammer::Counter(uint32_t count) {
    if (counter_ == count) return true;
    BeginStep(Step::Counter);
    counter_ = 0;
    if (!engine_.SendCounter(static_cast<uint16_t>(count))) return false;
    counter_ = count;
    return true;
}

Result TProgrammer::Finish(Step step, Outcome outcome, std::string why) {
    return programmer::MakeResult(step, outcome, state_, std::move(why));
}

std::string TProgrammer::ReadBackWhy(uint32_t count) const {
    const ReadBackRecord& r = engine_.Record().readBack;
    return programmer::ReadBackFailure(r.echoed, r.answer, !r.badPair.empty(), r.stored, count);
}

// An erase that went out, or a write with bytes already sent, may have changed the chip. A lock
// the board answered counts as taken.
void TProgrammer::SettleAfterInterruption() {
    const LinkRecord& record = engine_.Record();
    if ((step_ == Step::Erase && record.eraseSent) || (step_ == Step::Write && record.sent > 0))
        state_ = ChipState::PartlyWritten;
    if (step_ == Step::Lock && record.lockAnswered) state_ = ChipState::Locked;
    counter_ = 0;
}

// Interrupted is rethrown rather than counted as a port failure. After a PortError, the closed
// port makes the next Poll treat the programmer as lost.
template <class Body>
Result TProgrammer::Guard(Body body) {
    engine_.ResetRecord();
    try {
        return body();
    } catch (const serial::Interrupted&) {
        SettleAfterInterruption();
        throw;
    } catch (const serial::PortError& error) {
        SettleAfterInterruption();
        engine_.ComPort().Close();
        return Finish(step_, Outcome::PortFailed, error.what());
    }
}

Result TProgrammer::Erase() {
    return Guard([&] {
        const uint32_t size = ChipSize();
        BeginStep(Step::Erase);
        // The count is cleared before EraseChip so that a failed erase leaves the board's count
        // unknown.
        counter_ = 0;  // the 2051/4051's blank check sets its own count
        if (engine_.EraseChip()) {
            state_ = ChipState::Erased;
            // After the blank check, the board holds the chip's full size as its count, so the
            // cache records that.
            if (Row()->eraseByReadBack) counter_ = size;
            return Finish(Step::Erase, Outcome::Done);
        }
        const LinkRecord& record = engine_.Record();
        if (record.eraseSent) state_ = ChipState::PartlyWritten;
        if (record.notBlank > 0)
            return Finish(Step::Erase, Outcome::NotBlank, programmer::EraseNotBlank);
        return Finish(Step::Erase, Outcome::Failed, programmer::EraseUnconfirmed);
    });
}

Result TProgrammer::Write(const std::vector<uint8_t>& image) {
    // LoadSource and Erase run before this Guard, and Erase has its own, so a failed erase returns
    // its own result.
    LoadSource(image);
    const auto count = static_cast<uint32_t>(image.size());
    Result erased = Erase();
    if (!erased.Ok()) return erased;
    return Guard([&] {
        counter_ = 0;  // the count always follows the erase, as in the window's Send
        if (!Counter(count))
            return Finish(Step::Counter, Outcome::Failed, programmer::CounterRefused);
        BeginStep(Step::Write);
        if (engine_.WriteImage(static_cast<uint16_t>(count))) {
            state_ = ChipState::Written;
            return Finish(Step::Write, Outcome::Done);
        }
        const uint32_t sent = engine_.Record().sent;
        if (sent > 0) state_ = ChipState::PartlyWritten;
        // No byte was sent and the port is gone, so the port is reported as failed rather than the
        // board.
        if (sent == 0 && !engine_.ComPort().Connected())
            return Finish(Step::Write, Outcome::PortFailed, "the port closed");
        return Finish(Step::Write, Outcome::Failed,
                      sent == 0 ? "the board did not start the write"
                                : "the board stopped answering after " + std::to_string(sent) +
                                      " of " + std::to_string(count) + " bytes");
    });
}

Result TProgrammer::Read(std::vector<uint8_t>& image) {
    // The image is cleared first, so a failure returns only the stored prefix.
    image.clear();
    return Guard([&] {
        const uint32_t size = ChipSize();
        engine_.ChipImage().Clear();
        if (!Counter(size))
            return Finish(Step::Counter, Outcome::Failed, programmer::CounterRefused);
        BeginStep(Step::Read);
        const bool complete = engine_.ReadChip(static_cast<uint16_t>(size));
        const auto& data = engine_.ChipImage().Data();
        // For example, if 100 well-formed pairs of 4096 were stored, the caller gets those 100
        // bytes.
        image.assign(data.begin(), data.begin() + engine_.Record().readBack.stored);
        if (complete) return Finish(Step::Read, Outcome::Done);
        return Finish(Step::Read, Outcome::ReadBackFailed, ReadBackWhy(size));
    });
}

Result TProgrammer::Verify(const std::vector<uint8_t>& image, programmer::VerifyMethod method) {
    LoadSource(image);
    const bool checksum = method == programmer::VerifyMethod::Checksum;
    // This check runs before Guard, so no record is reset and no byte goes out.
    if (checksum && !Row()->fastVerify)
        throw std::invalid_argument("the board's checksum does not cover this chip");
    const auto count = static_cast<uint32_t>(image.size());
    return Guard([&] {
        if (!Counter(count))
            return Finish(Step::Counter, Outcome::Failed, programmer::CounterRefused);
        if (checksum) {
            BeginStep(Step::Checksum);
            if (engine_.FastVerify(static_cast<uint16_t>(count)))
                return Finish(Step::Checksum, Outcome::Done);
            return programmer::ChecksumFailure(engine_.Record().checksum, state_);
        }
        BeginStep(Step::Verify);
        // Cleared so that bytes from an earlier read do not stay in the image.
        engine_.ChipImage().Clear();
        if (!engine_.ReadChip(static_cast<uint16_t>(count)))
            return Finish(Step::Verify, Outcome::ReadBackFailed, ReadBackWhy(count));
        return programmer::CompareReadBack(image, engine_.ChipImage().Data().data(), state_);
    });
}

Result TProgrammer::Lock(uint32_t count) {
    if (count == 0 || count > ChipSize())
        throw std::invalid_argument("the lock's byte count is outside the chip");
    return Guard([&] {
        if (!Counter(count))
            return Finish(Step::Counter, Outcome::Failed, programmer::CounterRefused);
        BeginStep(Step::Lock);
        const bool locked = engine_.LockChip(static_cast<uint16_t>(count));
        const LinkRecord& record = engine_.Record();
        if (!record.lockAnswered)
            return Finish(Step::Lock, Outcome::Failed, programmer::LockUnanswered);
        if (locked) {
            state_ = ChipState::Locked;
            return Finish(Step::Lock, Outcome::Done);
        }
        // The read-back was complete yet the lock was not confirmed, so the board refused the
        // lock.
        if (record.readBack.echoed && record.readBack.stored == count)
            return Finish(Step::Lock, Outcome::NotLocked, programmer::LockNotTaken);
        // The board took the lock but its read-back failed: take it as locked.
        state_ = ChipState::Locked;
        return Finish(Step::Lock, Outcome::ReadBackFailed, ReadBackWhy(count));
    });
}

void TProgrammer::SetProgressRange(int minimum, int maximum) {
    // The range is inclusive: 0 to 4095 gives a total of 4096.
    total_ = static_cast<uint32_t>(maximum - minimum + 1);
    done_ = 0;
}

void TProgrammer::SetProgressPosition(int position) {
    // The engine puts the bar back to 0 once a transfer ends; that is no byte done.
    if (position == 0 && done_ > 0) return;
    // Position p means p + 1 bytes are done, so 4095 reports 4096 of 4096.
    done_ = static_cast<uint32_t>(position) + 1;
    if (progress_) progress_(step_, done_, total_);
}

}  // namespace downloader
