// Plays a board whose answers come from the fuzz input (see FuzzBoard.h) against the
// downloader's engine, as the window would drive it: detection ticks, one exchange whose answer
// is checked directly, a Send, a tick and a Read. Findings: a crash, a sanitizer report, an
// exception other than the engine's documented ones, a broken invariant (Busy left set, the wait
// cursor unpaired), an answer kept past AnswerLimit, or a run that takes more than
// VirtualTimeLimitUs of virtual time.
//
// Input: byte 0 the chip (mod 7), byte 1 the options (bit 0 a 9600-baud paced board, else
// unpaced; bit 1 Lock; bit 2 Fast Verify ticked; bit 3 the 4KB memory choice; bits 4-5 the file
// sent; bit 6 a 2051/4051 board of 4096 bytes), then the ops.
//
// VEXO_FUZZ_KNOWN=long-answer skips the answer size check, for as long as SendAndWait keeps
// everything until the terminator (seed fuzz/seeds/engine/known-long-answer shows it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "boardsim/Board.h"
#include "downloader/core/Engine.h"
#include "fuzz/FuzzBoard.h"
#include "fuzz/Support.h"
#include "serial/testing/MemoryPort.h"
#include "serial/testing/VirtualClock.h"

using namespace downloader;
using vexofuzz::Require;

namespace {

// One answer may keep 64 KiB; the slack allows for the terminator.
constexpr size_t AnswerLimit = 64 * 1024 + 16;
constexpr uint64_t VirtualTimeLimitUs = 4ull * 3600 * 1'000'000;
constexpr const char* PortName = "/dev/ttyFUZZ0";

bool checkAnswerSize = true;

// Keeps nothing but what the invariants need.
class QuietView : public IView {
public:
    void SetStatus(const std::string& text) override {
        if (vexofuzz::Verbose()) std::fprintf(stderr, "  status: %s\n", text.c_str());
    }
    void PaintStatus() override {}
    void PaintWindow() override {}
    void SetProgressRange(int minimum, int maximum) override {
        Require(minimum <= maximum, "progress range inverted");
    }
    void SetProgressPosition(int) override {}
    void ShowMessage(const std::string& text) override {
        Require(text.size() <= 1, "read-back message longer than one character");
    }
    void BeginWaitCursor() override {
        Require(cursorDepth_ == 0, "wait cursor nested");
        ++cursorDepth_;
    }
    void EndWaitCursor() override {
        Require(cursorDepth_ == 1, "wait cursor ended without a begin");
        --cursorDepth_;
    }
    void ShowError(const std::string&) override {}

    int CursorDepth() const { return cursorDepth_; }

private:
    int cursorDepth_ = 0;
};

void CheckIdle(const TEngine& engine, const QuietView& view) {
    Require(!engine.Busy(), "Busy left set");
    Require(view.CursorDepth() == 0, "wait cursor left on");
}

template <class Step>
void Workflow(const TEngine& engine, const QuietView& view, Step step) {
    try {
        step();
    } catch (const serial::PortError&) {
    } catch (const EHexFile&) {
    } catch (const EInOutError&) {
    }
    CheckIdle(engine, view);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    checkAnswerSize = !vexofuzz::Known("long-answer");
    for (unsigned i = 0; i < 4; ++i) vexofuzz::ProgramFile("dl", i);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const boardsim::Chip chips[] = {boardsim::Chip::AT89C51,  boardsim::Chip::AT89LV51,
                                           boardsim::Chip::AT89C52,  boardsim::Chip::AT89LV52,
                                           boardsim::Chip::AT89C55,  boardsim::Chip::AT89LV55,
                                           boardsim::Chip::AT89C2051};
    const uint8_t chipByte = size > 0 ? data[0] : 0;
    const uint8_t flags = size > 1 ? data[1] : 0;
    vexofuzz::Script script(data + std::min<size_t>(size, 2), size - std::min<size_t>(size, 2));

    boardsim::Config config;
    config.generation = boardsim::Generation::New;
    config.chip = chips[chipByte % 7];
    if (config.chip == boardsim::Chip::AT89C2051) config.size = (flags & 0x40) ? 4096 : 2048;
    config.baud = (flags & 1) ? 9600 : 0;

    serial::VirtualClock clock;
    serial::MemoryPort line(clock);
    vexofuzz::FuzzBoard board(config, script, line);
    line.AddDevice(PortName, &board);
    vexofuzz::LinearPort port(line);
    QuietView view;
    // A name that does not open comes first, as a missing adapter would in the scan.
    TEngine engine(
        port, clock,
        [] {
            return std::vector<std::string>{"/dev/ttyFUZZ-none", PortName};
        },
        view);
    const uint64_t startUs = clock.NowUs();
    const int memSizeIndex = (flags & 8) ? 1 : 0;

    TargetDisplay display;
    for (int tick = 0; tick < 3 && engine.TargetChip() == 0; ++tick) {
        if (engine.Timer1Timer()) display = engine.UpdateTargetDisplay(memSizeIndex);
        CheckIdle(engine, view);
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

    if (engine.TargetChip() != 0) {
        WorkflowOptions options;
        options.lock = (flags & 2) != 0;
        options.fastVerifyEnabled = display.fastVerifyEnabled.value_or(true);
        options.fastVerifyChecked = (flags & 4) != 0;
        options.memSizeIndex = memSizeIndex;
        const std::string& file = vexofuzz::ProgramFile("dl", (flags >> 4) & 3u);
        const std::string readBack = (vexofuzz::TempFolder("dl") / "read.hex").string();
        bool sent = false;
        bool read = false;
        Workflow(engine, view, [&] { sent = engine.ProgramChip(file, options); });
        // The user needs a moment for the next click and the save dialog: one poll tick.
        clock.PauseMs(1000);
        engine.Timer1Timer();
        CheckIdle(engine, view);
        Workflow(engine, view, [&] { read = engine.ReadChipToFile(readBack, options); });
        if (vexofuzz::Verbose())
            std::fprintf(stderr, "chip %u: Send %d, Read %d\n", engine.TargetChip(), sent, read);
        clock.PauseMs(1000);
        engine.Timer1Timer();
        CheckIdle(engine, view);
    }

    if (vexofuzz::Verbose()) {
        std::fprintf(stderr, "chip %u, %.1f s of virtual time\n", engine.TargetChip(),
                     static_cast<double>(clock.NowUs() - startUs) / 1e6);
    }
    Require(clock.NowUs() - startUs <= VirtualTimeLimitUs,
            "run took more virtual time than allowed");
    return 0;
}
