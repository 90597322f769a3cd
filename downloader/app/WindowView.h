// What the window's operations show: the status line, the progress bar, the cursor and the
// boxes. They run on the worker thread; a Qt window forwards each call to the GUI thread
// (TViewBridge: queued, except ShowMessage, which blocks the worker until the user has closed
// the box, because the read-back waits for that). Plain C++, so that tests record the calls.
#pragma once

#include <string>

namespace downloader {

class IWindowView {
public:
    virtual ~IWindowView() = default;

    // Caption of the status line pnlVerbose. An empty text empties the line.
    virtual void SetStatus(const std::string& text) = 0;
    // "Repaint the status line now", right after a status text that must be seen before a long
    // step starts. A window whose GUI thread never blocks may treat it as a hint (e.g. flush
    // queued updates) or ignore it.
    virtual void PaintStatus() = 0;
    // "Repaint the whole window now": the same, for the whole window; also asked after every
    // byte of a transfer (after SetProgressPosition), so it must be cheap.
    virtual void PaintWindow() = 0;

    // Range of the progress bar pbLoading (min <= max) and its position within that range.
    virtual void SetProgressRange(int minimum, int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;

    // ReadChip's message box: shows the text (one character, or empty) and returns only when
    // the user has closed the box. Must block the calling (worker) thread.
    virtual void ShowMessage(const std::string& text) = 0;

    // BeginWaitCursor remembers the current mouse cursor and shows the hourglass;
    // EndWaitCursor puts the remembered cursor back. Paired on every path, exceptions
    // included, and never nested.
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;

    // A port error while polling a programmer that had been found (an adapter pulled out):
    // shown once in an error box. Need not block.
    virtual void ShowError(const std::string& text) = 0;

    // The status line's tooltip: detail behind its text (each port a scan tried and why it
    // failed; where a verify found the first difference). Empty clears it.
    virtual void SetStatusHint(const std::string& text) = 0;
    // A diagnosis for the terminal (stderr).
    virtual void Warn(const std::string& text) = 0;
};

}  // namespace downloader
