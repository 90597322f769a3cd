/*
 * Turns the window's tick, Code Memory choice, Send and Read into calls on the programmer, and the
 * programmer's reports into texts for the view. The object registers itself as the programmer's
 * event receiver for its whole life, so the programmer's reports reach StepBegins, EraseAttempt
 * and the rest. workflow_ and count_, set at the start of each workflow, shape those texts. Busy_
 * and the wait cursor are held by scope guards, so an exception, such as a port failure, clears
 * them on its way out.
 */
#include "downloader/app/WindowOperations.h"

#include <stdexcept>
#include <vector>

#include "downloader/core/UHexFile.h"
#include "serial/Port.h"

namespace downloader {

namespace {

using programmer::Result;
using programmer::Step;

// Busy is set for the length of a poll or a workflow and cleared however it ends.
class BusyScope {
public:
    // The flag is cleared in the destructor, so a throw from ChipSize, the image code or
    // ShowFailure still leaves Busy false.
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
    // EndWaitCursor runs in the destructor, so an early return or a throw still ends the
    // hourglass.
    explicit WaitCursorScope(IWindowView& view) : view_(view) { view_.BeginWaitCursor(); }
    ~WaitCursorScope() { view_.EndWaitCursor(); }
    WaitCursorScope(const WaitCursorScope&) = delete;
    WaitCursorScope& operator=(const WaitCursorScope&) = delete;

private:
    IWindowView& view_;
};

// Radio item index to byte count: 0 gives 2048, 1 gives 4096, 3 gives 8192.
uint32_t SizeForChoice(int itemIndex) { return static_cast<uint32_t>((itemIndex + 1) * 2048); }

}  // namespace

TWindowOperations::TWindowOperations(TProgrammer& programmer, IWindowView& view)
    : programmer_(programmer), view_(view) {
    // The destructor clears this registration again, so the programmer is left without a receiver
    // once this object is gone.
    programmer_.SetEvents(this);
}

TWindowOperations::~TWindowOperations() { programmer_.SetEvents(nullptr); }

uint8_t TWindowOperations::TargetChip() const {
    const ChipInfo* row = programmer_.Row();
    return row != nullptr ? row->code : 0;
}

// ---- The tick and the Code Memory choice -------------------------------------------------

bool TWindowOperations::Timer1Timer(int memSizeIndex) {
    // A tick during a poll or workflow does nothing and reports no change.
    if (Busy_) return false;
    BusyScope busy(Busy_);
    const bool changed = programmer_.Poll();
    const ChipInfo* row = programmer_.Row();
    // Only after a change, and only for a chip whose size comes from the choice, is the size
    // reapplied from the current radio index; other chips keep their own size.
    if (changed && row != nullptr && row->sizeFromChoice)
        programmer_.SetSize(SizeForChoice(memSizeIndex));
    return changed;
}

void TWindowOperations::SetMemSizeChoice(int itemIndex) {
    programmer_.SetSize(SizeForChoice(itemIndex));
}

uint32_t TWindowOperations::ChipSize(const WorkflowOptions& options) {
    const ChipInfo* row = programmer_.Row();
    // A workflow without a detected chip throws.
    if (row == nullptr) throw std::logic_error("no chip detected");
    // A fixed-size chip ignores the choice and leaves the programmer's size alone.
    if (!row->sizeFromChoice) return row->memSize;
    const uint32_t size = SizeForChoice(options.memSizeIndex);
    programmer_.SetSize(size);
    return size;
}

// ---- Workflows --------------------------------------------------------------------------------

bool TWindowOperations::ProgramChip(const std::string& FileName, const WorkflowOptions& options) {
    BusyScope busy(Busy_);
    view_.SetStatusHint("");
    THexFile source;
    source.SetSize(static_cast<uint16_t>(ChipSize(options)));
    if (!source.LoadFromFile(FileName)) return false;
    // Negative means the file set no byte. Otherwise only addresses 0 through last are sent: a
    // last of 1023 gives a count of 1024.
    const int last = TEngine::LastUsedAddress(source);
    if (last < 0) {
        // Erasing the chip and then writing nothing would destroy its contents for no
        // purpose, and a count of 0 means nothing to the board.
        view_.SetStatus(texts::NothingToWrite);
        return false;
    }
    const auto count = static_cast<uint32_t>(last + 1);
    const std::vector<uint8_t> image(source.Data().begin(), source.Data().begin() + count);

    view_.PaintWindow();  // the file dialog has just closed
    WaitCursorScope cursor(view_);
    // Set before Write, because the texts shown for each step depend on the workflow and the byte
    // count.
    workflow_ = texts::Workflow::Send;
    count_ = count;
    Result result = programmer_.Write(image);
    if (!result.Ok()) return ShowFailure(result);
    // The checksum is used only when the option is both enabled and checked; otherwise the image
    // is read back.
    const bool checksum = options.fastVerifyEnabled && options.fastVerifyChecked;
    result = programmer_.Verify(
        image, checksum ? programmer::VerifyMethod::Checksum : programmer::VerifyMethod::ReadBack);
    if (!result.Ok()) return ShowFailure(result);
    if (options.lock) {
        // Locking comes only after a successful verify and covers the same count of bytes.
        result = programmer_.Lock(count);
        if (!result.Ok()) return ShowFailure(result);
    }
    view_.SetStatus(texts::Complete);
    // Resets the bar once the workflow has succeeded.
    view_.SetProgressPosition(0);
    return true;
}

bool TWindowOperations::ReadChipToFile(const std::string& FileName,
                                       const WorkflowOptions& options) {
    BusyScope busy(Busy_);
    view_.SetStatusHint("");
    const uint32_t size = ChipSize(options);
    WaitCursorScope cursor(view_);
    workflow_ = texts::Workflow::Read;
    count_ = size;
    programmer_.ForgetCounter();
    std::vector<uint8_t> image;
    const Result result = programmer_.Read(image);
    if (!result.Ok()) return ShowFailure(result);
    // The file always covers the whole chip.
    THexFile chip;
    chip.SetSize(static_cast<uint16_t>(size));
    // image.at throws if the read returned fewer bytes than the chip size.
    for (uint32_t address = 0; address < size; ++address)
        chip.SetByte(static_cast<uint16_t>(address), image.at(address));
    chip.SaveToFile(FileName, *calendar_);
    view_.SetStatus(texts::Complete);
    view_.SetProgressPosition(0);
    return true;
}

bool TWindowOperations::ShowFailure(const Result& result) {
    // The programmer has closed the port; the error box says why, and the next poll counts
    // the programmer as lost without a second report.
    if (result.outcome == programmer::Outcome::PortFailed) throw serial::PortError(result.why);
    // The hint and the status text are each shown only when texts gives one for this result.
    const std::string hint = texts::Hint(result);
    if (!hint.empty()) view_.SetStatusHint(hint);
    if (const std::optional<std::string> text = texts::Failed(workflow_, result))
        view_.SetStatus(*text);
    return false;
}

void TWindowOperations::Show(const texts::Shown& shown) {
    view_.SetStatus(shown.text);
    if (shown.paint == texts::Paint::Status) view_.PaintStatus();
    if (shown.paint == texts::Paint::Window) view_.PaintWindow();
}

// ---- What the programmer reports --------------------------------------------------------------

void TWindowOperations::StepBegins(Step step) {
    // Steps for which texts gives nothing leave the status line unchanged.
    if (const std::optional<texts::Shown> shown = texts::StepBegins(workflow_, step, count_))
        Show(*shown);
}

void TWindowOperations::SetProgressRange(int minimum, int maximum) {
    view_.SetProgressRange(minimum, maximum);
}

void TWindowOperations::SetProgressPosition(int position) { view_.SetProgressPosition(position); }

void TWindowOperations::PaintWindow() { view_.PaintWindow(); }

void TWindowOperations::ShowMessage(const std::string& text) { view_.ShowMessage(text); }

void TWindowOperations::ShowError(const std::string& text) { view_.ShowError(text); }

void TWindowOperations::SetStatusHint(const std::string& text) { view_.SetStatusHint(text); }

void TWindowOperations::Warn(const std::string& text) { view_.Warn(text); }

void TWindowOperations::EraseAttempt(int attempt, int attempts) {
    // Each attempt paints the status line at once, so every count is seen even when the next one
    // follows quickly.
    Show({texts::EraseAttempt(attempt, attempts), texts::Paint::Status});
}

void TWindowOperations::EraseCounterRefused() { view_.SetStatus(texts::EraseCounterRefused); }

void TWindowOperations::LockFailed() { view_.SetStatus(texts::LockFailed); }

void TWindowOperations::TryingPort(const std::string& name) {
    Show({texts::TryingPort(name), texts::Paint::Status});
}

void TWindowOperations::IdentifyingChip() { Show({texts::IdentifyingChip, texts::Paint::Status}); }

void TWindowOperations::ScanEnded(bool opened) { view_.SetStatus(texts::ScanEnded(opened)); }

}  // namespace downloader
