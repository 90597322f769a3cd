// What the downloader's board operations and its detection report while they run. The engine
// names events, never window texts: the window (downloader/app) decides what each one shows.
// The engine calls these on its worker thread.
#pragma once

#include <string>

namespace downloader {

class IView {
public:
    virtual ~IView() = default;

    // Range of the transfer's progress (min <= max) and its position within that range; the
    // position goes back to 0 when a transfer ends.
    virtual void SetProgressRange(int minimum, int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    // "Repaint the window now": WriteImage and ReadChip ask after every byte (after
    // SetProgressPosition), so it must be cheap. A window whose GUI thread never blocks may
    // treat it as a hint.
    virtual void PaintWindow() = 0;

    // The read-back's first byte was not its echo: shows it (one character, or empty) and
    // returns only when the user has seen it. Must block the calling (worker) thread.
    virtual void ShowMessage(const std::string& text) = 0;

    // A port error while polling a programmer that had been found (an adapter pulled out).
    // The engine has already counted the programmer as lost and goes on polling; the window
    // shows the text once in an error box. Need not block.
    virtual void ShowError(const std::string& text) = 0;

    // Detail behind the status line (each port a scan tried and why it failed). Empty clears
    // it. Optional.
    virtual void SetStatusHint(const std::string& text) { (void)text; }
    // A diagnosis for the terminal (stderr), such as the first port of a run that the user
    // may not open. Optional.
    virtual void Warn(const std::string& text) { (void)text; }

    // ---- Steps inside the operations, as they happen. Optional.
    // An erase attempt begins (1 .. attempts).
    virtual void EraseAttempt(int attempt, int attempts) {
        (void)attempt;
        (void)attempts;
    }
    // The 89C2051/4051's erase could not set the byte count for its blank check.
    virtual void EraseCounterRefused() {}
    // The lock went unanswered, or its read-back failed.
    virtual void LockFailed() {}
    // The scan is about to probe this port (it opened).
    virtual void TryingPort(const std::string& name) { (void)name; }
    // A programmer answered the probe: its chip is asked for next.
    virtual void IdentifyingChip() {}
    // The scan is over; opened tells whether any port opened.
    virtual void ScanEnded(bool opened) { (void)opened; }
};

}  // namespace downloader
