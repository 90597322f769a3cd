// The window's handlers on its worker thread: COM buttons and Timer1 press and probe through
// the programmer's link hooks; Send and Read (the handlers' work after the file dialog) run the
// programmer's operations (uploader::TProgrammer over the engine whose link the COM buttons and
// Timer1 drive). Every line, panel text, gauge colour and box they cause is shown through the
// view in the texts of WindowTexts.h.
#pragma once

#include <string>

#include "uploader/core/Engine.h"
#include "uploader/core/Programmer.h"
#include "uploader/core/View.h"

namespace uploader {

class TWindowAdapter final : private IChipEvents, private ILinkEvents {
public:
    // Engine and view must outlive the adapter; the engine's chip operations and its link
    // report here.
    TWindowAdapter(TEngine& engine, IView& view);

    // BtnCom1Click: the COM button `tag` (1 to 4) is down or up after the click.
    programmer::Detection ComButtonClick(int tag, bool isDown);
    // Timer1Timer: one tick.
    programmer::Detection Timer1Timer();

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
    void Line(LinkLine line) override;
    void Panel(LinkPanel panel, const ChipFamilyRow* family, const std::string& code) override;

    TEngine& engine_;
    IView& view_;
    TProgrammer programmer_;
    int gaugeMax_ = -1;  // the gauge's maximum as this Send or Read last set it
};

}  // namespace uploader
