// The window's work with the board, on the worker thread: the tick's poll, the Code Memory
// choice, and the Send and Read workflows. Each calls the programmer's operations
// (downloader::TProgrammer) and turns its results and events into the window's texts, bar,
// cursor and boxes (WindowTexts.h) through IWindowView. Plain C++: the Qt window posts these
// calls to its worker; tests call them directly.
//
// Errors: HEX-format errors (EHexFile), file errors (EInOutError) and a port that failed
// leave the workflows as exceptions derived from std::runtime_error, carrying the text the
// user sees; the window shows what() in an error box. Busy and the wait cursor are put back
// before an exception leaves. serial::Interrupted (a stop request) leaves the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "downloader/app/WindowTexts.h"
#include "downloader/app/WindowView.h"
#include "downloader/core/Programmer.h"
#include "files/Calendar.h"

namespace downloader {

// What the window passes when the user starts Send or Read. The window blocks input while a
// workflow runs, so a snapshot taken at the start holds for the whole workflow.
struct WorkflowOptions {
    bool lock = false;               // chkLock checked
    bool fastVerifyEnabled = true;   // chkFastVerify enabled (it is disabled for code 7)
    bool fastVerifyChecked = false;  // chkFastVerify checked
    int memSizeIndex = 0;            // rdoMemSize item index: 0 "2KB", 1 "4KB"
};

class TWindowOperations final : private IProgrammerEvents {
public:
    // Both must outlive this; the programmer's events come here while it lives.
    TWindowOperations(TProgrammer& programmer, IWindowView& view);
    ~TWindowOperations() override;
    TWindowOperations(const TWindowOperations&) = delete;
    TWindowOperations& operator=(const TWindowOperations&) = delete;

    // The date, time and locale of a saved file's header; the system's unless a test sets
    // another. The calendar must outlive this.
    void SetCalendar(const files::ICalendar& calendar) { calendar_ = &calendar; }

    // TargetChip: the code of the chip found, 0 for none.
    uint8_t TargetChip() const;
    // Set while a poll or a workflow runs; readable from any thread.
    bool Busy() const { return Busy_.load(); }

    // The tick: returns at once with false while Busy. Otherwise polls the board and returns
    // whether TargetChip changed; when it did, an 89C2051/4051 is sized from memSizeIndex.
    // A port error of a known programmer is shown once (IWindowView::ShowError) and counts as
    // lost; an error of the port lister escapes.
    bool Timer1Timer(int memSizeIndex);
    // rdoMemSizeClick: the 89C2051/4051's size, (itemIndex + 1) x 2048.
    void SetMemSizeChoice(int itemIndex);

    // The Send workflow on a file the user chose: load, erase, count, write, verify, lock.
    // Returns true when it ended with "Complete!". A file whose every byte is 0xFF is refused
    // before anything reaches the chip.
    bool ProgramChip(const std::string& FileName, const WorkflowOptions& options);
    // The Read workflow into a file the user chose: count, read-back, save of the whole chip.
    bool ReadChipToFile(const std::string& FileName, const WorkflowOptions& options);

private:
    // The chip's size, for the 89C2051/4051 the one options choose (which it then is).
    uint32_t ChipSize(const WorkflowOptions& options);
    // Shows a failed result and returns false; a port that failed is thrown.
    bool ShowFailure(const programmer::Result& result);
    void Show(const texts::Shown& shown);

    // IProgrammerEvents
    void StepBegins(programmer::Step step) override;
    void SetProgressRange(int minimum, int maximum) override;
    void SetProgressPosition(int position) override;
    void PaintWindow() override;
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    void SetStatusHint(const std::string& text) override;
    void Warn(const std::string& text) override;
    void EraseAttempt(int attempt, int attempts) override;
    void EraseCounterRefused() override;
    void LockFailed() override;
    void TryingPort(const std::string& name) override;
    void IdentifyingChip() override;
    void ScanEnded(bool opened) override;

    TProgrammer& programmer_;
    IWindowView& view_;
    const files::ICalendar* calendar_ = &files::SystemCalendar();
    std::atomic<bool> Busy_{false};
    texts::Workflow workflow_ = texts::Workflow::Send;
    uint32_t count_ = 0;  // the running workflow's byte count
};

}  // namespace downloader
