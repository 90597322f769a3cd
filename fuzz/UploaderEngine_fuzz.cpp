// Plays a board whose answers come from the fuzz input (see FuzzBoard.h) against the
// uploader's engine, as the window would drive it: window creation, Com 1 pressed, probe ticks
// until a chip is identified, then a Send, a tick and a Read when the window would offer them,
// then Exit. Findings: a crash, a sanitizer report, an exception leaving an entry point, an error
// box whose text is not one of the engine's own (a C++ library message leaking to the user),
// a broken invariant (the component's polling left suspended, Timer1 left off after a
// workflow, Reply longer than its 70 characters), or a run that takes more than
// VirtualTimeLimitUs of virtual time.
//
// Input: byte 0 the chip (mod 7), byte 1 the options (bit 0 a 9600-baud paced board, else
// unpaced; bit 1 Lock; bit 2 Fast Verify ticked; bit 3 the 4096 Bytes memory choice; bits 4-5
// the file sent; bit 6 a 2051/4051 board of 4096 bytes), then the ops.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "boardsim/Board.h"
#include "fuzz/FuzzBoard.h"
#include "fuzz/Support.h"
#include "serial/testing/MemoryPort.h"
#include "serial/testing/VirtualClock.h"
#include "uploader/core/Engine.h"

using namespace uploader;
using vexofuzz::Require;

namespace {

constexpr size_t ReplyLength = 70;
constexpr uint64_t VirtualTimeLimitUs = 4ull * 3600 * 1'000'000;
constexpr const char* PortName = "/dev/ttyFUZZ0";

bool StartsWith(std::string_view text, std::string_view part) {
    return text.substr(0, part.size()) == part;
}
bool EndsWith(std::string_view text, std::string_view part) {
    return text.size() >= part.size() && text.substr(text.size() - part.size()) == part;
}

// The texts the engine and its HEX reader and writer raise themselves. A read-back pair holding
// a NUL byte cuts "'$..' is not a valid integer value" short to "'$" (known as cut-message).
bool EngineMessage(std::string_view text) {
    static const bool cutKnown = vexofuzz::Known("cut-message");
    return EndsWith(text, "!!!") || (cutKnown && StartsWith(text, "'$")) ||
           (StartsWith(text, "'$") && EndsWith(text, "' is not a valid integer value")) ||
           text == "Invalid Hexfile format" || text == "Invalid HexFileFormat" ||
           text == "Exceed Memory size!" || text == "Exceed Memory size" ||
           StartsWith(text, "Cannot ");
}

// Keeps nothing but what the checks need.
class QuietView : public HeadlessView {
public:
    bool sendReadEnabled = false;

    void AppendInformation(const std::string& line) override {
        if (vexofuzz::Verbose()) std::fprintf(stderr, "  information: %s\n", line.c_str());
    }
    void SetLinkPanel(const std::string& text) override {
        if (vexofuzz::Verbose()) std::fprintf(stderr, "  panel: %s\n", text.c_str());
    }
    void SetGaugeMaxValue(int maxValue) override {
        Require(maxValue >= 0 && maxValue <= static_cast<int>(TEngine::ReadBufferSize),
                "gauge maximum out of range");
    }
    void SetSendReadEnabled(bool enabled) override { sendReadEnabled = enabled; }
    void SetComButtonEnabled(int index, bool) override {
        Require(index >= 1 && index <= 4, "COM button index out of range");
    }
    void ShowSendError(const std::string& message) override {
        if (vexofuzz::Verbose()) std::fprintf(stderr, "  send error: %s\n", message.c_str());
        Require(EngineMessage(message), "Send error box with a text that is not the engine's");
    }
    void ShowApplicationError(const std::string& message) override {
        if (vexofuzz::Verbose()) std::fprintf(stderr, "  read error: %s\n", message.c_str());
        Require(EngineMessage(message), "Read error box with a text that is not the engine's");
    }
};

void CheckLink(const TEngine& engine) {
    Require(engine.CommPort.PollingSuspension() == 0, "port polling left suspended");
    Require(engine.Reply.size() <= ReplyLength, "Reply longer than 70 characters");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (unsigned i = 0; i < 4; ++i) vexofuzz::ProgramFile("ul", i);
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
    config.generation = boardsim::Generation::Old;
    config.chip = chips[chipByte % 7];
    if (config.chip == boardsim::Chip::AT89C2051) config.size = (flags & 0x40) ? 4096 : 2048;
    config.baud = (flags & 1) ? 9600 : 0;

    serial::VirtualClock clock;
    serial::MemoryPort line(clock);
    vexofuzz::FuzzBoard board(config, script, line);
    line.AddDevice(PortName, &board);
    vexofuzz::LinearPort port(line);
    QuietView view;
    // Com 2 names a device that does not open, Com 3 and 4 none at all.
    TEngine engine(port, clock, view, {PortName, "/dev/ttyFUZZ-none", "", ""});
    const uint64_t startUs = clock.NowUs();

    engine.FormCreate();
    engine.BtnCom1Click(1, true);
    for (int tick = 0; tick < 3 && engine.ChipFamily == 0; ++tick) {
        clock.PauseMs(TEngine::Timer1Interval);
        engine.Timer1Timer();
        CheckLink(engine);
    }

    if (view.sendReadEnabled) {
        WorkflowOptions options;
        options.lock = (flags & 2) != 0;
        options.fastVerify = (flags & 4) != 0;
        options.memoryItem = (flags & 8) ? 1 : 0;
        const std::string& file = vexofuzz::ProgramFile("ul", (flags >> 4) & 3u);
        engine.SendFile(file, options);
        CheckLink(engine);
        Require(engine.Timer1Enabled(), "Timer1 left off after Send");
        // The user needs a moment for the next click and the save dialog: one probe tick.
        clock.PauseMs(TEngine::Timer1Interval);
        engine.Timer1Timer();
        CheckLink(engine);
        engine.ReadToFile((vexofuzz::TempFolder("ul") / "read.hex").string(), options);
        CheckLink(engine);
        Require(engine.Timer1Enabled(), "Timer1 left off after Read");
        clock.PauseMs(TEngine::Timer1Interval);
        engine.Timer1Timer();
        CheckLink(engine);
    }
    engine.BtnExitClick();
    Require(!engine.CommPort.IsOpen(), "port left open after Exit");

    if (vexofuzz::Verbose()) {
        std::fprintf(stderr, "family %u, %.1f s of virtual time\n", engine.ChipFamily,
                     static_cast<double>(clock.NowUs() - startUs) / 1e6);
    }
    Require(clock.NowUs() - startUs <= VirtualTimeLimitUs,
            "run took more virtual time than allowed");
    return 0;
}
