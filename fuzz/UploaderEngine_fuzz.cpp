// Plays a board whose answers come from the fuzz input (see FuzzBoard.h) against the
// uploader's window operations (TWindowAdapter over the programmer), as the window drives them:
// window creation, Com 1 pressed, probe ticks until a chip is identified, then a Send, a tick
// and a Read while the window offers them (a chip shown), then Exit. Findings: a crash, a sanitizer
// report, an exception leaving an entry point, an error box whose text is not one of the engine's
// own (a C++ library message leaking to the user), a broken invariant (the component's polling left
// suspended, Timer1 left off after a workflow, Reply longer than its 70 characters), or a run that
// takes more than VirtualTimeLimitUs of virtual time.
//
// Input: EngineBench's header (fuzz/EngineBench.h), whose options bits 1-5 are this target's:
// bit 1 Lock; bit 2 Fast Verify ticked; bit 3 the 4096 Bytes memory choice; bits 4-5 the file
// sent. The exchange targets (UploaderExchange_fuzz.cpp) explore each exchange faster; this one
// reaches what only a whole workflow does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/UploaderDriver.h"

using namespace uploader;
using vexofuzz::Require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (unsigned i = 0; i < 4; ++i) vexofuzz::ProgramFile("ul", i);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vexofuzz::UploaderWindowRig rig(data, size, true);
    TEngine& engine = rig.engine;
    TWindowAdapter& window = rig.window;
    serial::VirtualClock& clock = rig.bench.clock;
    const uint8_t flags = rig.bench.flags;

    engine.FormCreate();
    window.ComButtonClick(1, true);
    for (int tick = 0; tick < 3 && engine.ChipFamily == 0; ++tick) {
        clock.PauseMs(TEngine::Timer1Interval);
        window.Timer1Timer();
        rig.CheckLink();
    }

    if (rig.view.sendReadEnabled) {
        WorkflowOptions options;
        options.lock = (flags & 2) != 0;
        options.fastVerify = (flags & 4) != 0;
        options.memoryItem = (flags & 8) ? 1 : 0;
        const std::string& file = vexofuzz::ProgramFile("ul", (flags >> 4) & 3u);
        window.Send(file, options);
        rig.CheckLink();
        Require(engine.Timer1Enabled(), "Timer1 left off after Send");
        // The user needs a moment for the next click and the save dialog: one probe tick.
        clock.PauseMs(TEngine::Timer1Interval);
        window.Timer1Timer();
        rig.CheckLink();
        // The tick may have lost the board or its chip: Read is offered only while one is shown.
        if (rig.view.sendReadEnabled) {
            window.Read((vexofuzz::TempFolder("ul") / "read.hex").string(), options);
            rig.CheckLink();
            Require(engine.Timer1Enabled(), "Timer1 left off after Read");
            clock.PauseMs(TEngine::Timer1Interval);
            window.Timer1Timer();
            rig.CheckLink();
        }
    }
    engine.BtnExitClick();
    Require(!engine.CommPort.IsOpen(), "port left open after Exit");

    vexofuzz::FinishRun(rig.bench, "family", engine.ChipFamily);
    return 0;
}
