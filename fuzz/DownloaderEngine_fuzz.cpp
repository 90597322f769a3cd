// Plays a board whose answers come from the fuzz input (see FuzzBoard.h) against the
// downloader as its window drives it (the window's operations over the programmer): detection
// ticks, one exchange whose answer is checked directly, a Send, a tick and a Read. Findings: a
// crash, a sanitizer report, an exception other than the engine's documented ones, a broken
// invariant (Busy left set, the wait cursor unpaired), an answer kept past AnswerLimit, or a run
// that takes more than VirtualTimeLimitUs of virtual time.
//
// Input: EngineBench's header (fuzz/EngineBench.h), whose options bits 1-5 are this target's:
// bit 1 Lock; bit 2 Fast Verify ticked; bit 3 the 4KB memory choice; bits 4-5 the file sent.
// The exchange targets (DownloaderExchange_fuzz.cpp) explore each exchange faster; this one
// reaches what only a whole workflow does.
//
// VEXO_FUZZ_KNOWN=long-answer skips the answer size check, for as long as SendAndWait keeps
// everything until the terminator (fuzz/regressions/downloader_engine_fuzz/long-answer shows it).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/DownloaderDriver.h"

using namespace downloader;
using vexofuzz::Require;

namespace {

// One answer may keep 64 KiB; the slack allows for the terminator.
constexpr size_t AnswerLimit = 64 * 1024 + 16;

bool checkAnswerSize = true;

template <class Step>
void Workflow(const vexofuzz::DownloaderWindowRig& rig, Step step) {
    try {
        step();
    } catch (const serial::PortError&) {
    } catch (const EHexFile&) {
    } catch (const EInOutError&) {
    }
    rig.CheckIdle();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    checkAnswerSize = !vexofuzz::Known("long-answer");
    for (unsigned i = 0; i < 4; ++i) vexofuzz::ProgramFile("dl", i);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vexofuzz::DownloaderWindowRig rig(data, size, true);
    TWindowOperations& operations = rig.operations;
    TEngine& engine = rig.programmer.Engine();
    serial::VirtualClock& clock = rig.bench.clock;
    const uint8_t flags = rig.bench.flags;
    const int memSizeIndex = (flags & 8) ? 1 : 0;

    for (int tick = 0; tick < 3 && operations.TargetChip() == 0; ++tick) {
        operations.Timer1Timer(memSizeIndex);
        rig.CheckIdle();
        clock.PauseMs(1000);
    }

    if (engine.ComPort().Connected()) {
        std::string answer;
        try {
            engine.SendAndWait('p', '>', answer, 30000);
        } catch (const serial::PortError&) {
        }
        if (checkAnswerSize) Require(answer.size() <= AnswerLimit, "answer kept past 64 KiB");
    }

    if (operations.TargetChip() != 0) {
        const ChipInfo* row = FindChip(operations.TargetChip());
        WorkflowOptions options;
        options.lock = (flags & 2) != 0;
        options.fastVerifyEnabled = row == nullptr || row->fastVerify;
        options.fastVerifyChecked = (flags & 4) != 0;
        options.memSizeIndex = memSizeIndex;
        const std::string& file = vexofuzz::ProgramFile("dl", (flags >> 4) & 3u);
        const std::string readBack = (vexofuzz::TempFolder("dl") / "read.hex").string();
        bool sent = false;
        bool read = false;
        Workflow(rig, [&] { sent = operations.ProgramChip(file, options); });
        // The user needs a moment for the next click and the save dialog: one poll tick.
        clock.PauseMs(1000);
        operations.Timer1Timer(memSizeIndex);
        rig.CheckIdle();
        // The window offers Read only while it shows a chip; a Send that lost the board
        // leaves none.
        if (operations.TargetChip() != 0)
            Workflow(rig, [&] { read = operations.ReadChipToFile(readBack, options); });
        if (vexofuzz::Verbose())
            std::fprintf(stderr, "chip %u: Send %d, Read %d\n", operations.TargetChip(), sent,
                         read);
        clock.PauseMs(1000);
        operations.Timer1Timer(memSizeIndex);
        rig.CheckIdle();
    }

    vexofuzz::FinishRun(rig.bench, "chip", operations.TargetChip());
    return 0;
}
