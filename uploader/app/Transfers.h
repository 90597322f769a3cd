// The window's Send and Read on its worker thread: the handlers' work after the file dialog.
// Each runs the programmer's operations (uploader::TProgrammer over the engine whose link the
// COM buttons and Timer1 drive) and shows their phases, progress and results through the view
// in the texts of WindowTexts.h.
#pragma once

#include <string>

#include "uploader/core/Engine.h"
#include "uploader/core/Programmer.h"
#include "uploader/core/View.h"

namespace uploader {

class TTransfers final : private IChipEvents {
public:
    // Engine and view must outlive the transfers; the engine's chip operations report here.
    TTransfers(TEngine& engine, IView& view);

    // Send after its open dialog: load the file, then erase and write, verify, lock. Errors
    // go to Send's error box. Stopped from outside: serial::Interrupted, no box.
    void Send(const std::string& fileName, const WorkflowOptions& options);
    // Read after its save dialog: read the chip, save it. Errors go to the application's box,
    // after the clean-up.
    void Read(const std::string& fileName, const WorkflowOptions& options);

    TProgrammer& Programmer() { return programmer_; }

private:
    // The chip's memory size from the window's choice, where the board cannot tell it.
    bool TakeChip(const WorkflowOptions& options);
    // Shows one operation's end; true when the next one follows.
    bool Show(const programmer::Result& result, bool lockFollows);

    void TransferCount(int count) override;
    void Progress(int done) override { view_.SetGaugeProgress(done); }
    void Phase(ChipPhase phase, int attempt, int attempts) override;

    TEngine& engine_;
    IView& view_;
    TProgrammer programmer_;
    int gaugeMax_ = -1;  // the gauge's maximum as this Send or Read last set it
};

}  // namespace uploader
