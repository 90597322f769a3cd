// What the uploader's engine targets share: a window that keeps only what the checks need (and
// refuses an error box whose text is not the engine's own), the checks that hold after every
// call, and the engine on an EngineBench: alone for the exchange targets, under the window's
// adapter over the programmer for the whole workflows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/EngineBench.h"
#include "fuzz/EngineDriver.h"
#include "fuzz/Support.h"
#include "uploader/app/WindowAdapter.h"
#include "uploader/core/Engine.h"

namespace vexofuzz {

// The texts the engine and its HEX reader and writer raise themselves. With cut-message known,
// a read-back pair text cut short after "'$" passes.
inline bool EngineMessage(std::string_view text) {
    static const bool cutKnown = Known("cut-message");
    return EndsWith(text, "!!!") || (cutKnown && StartsWith(text, "'$")) ||
           (StartsWith(text, "'$") && EndsWith(text, "' is not a valid integer value")) ||
           text == "Invalid Hexfile format" || text == "Invalid HexFileFormat" ||
           text == "Exceed Memory size!" || text == "Exceed Memory size" ||
           StartsWith(text, "Cannot ");
}

class UploaderView : public uploader::HeadlessView {
public:
    bool sendReadEnabled = false;

    void AppendInformation(const std::string& line) override {
        if (Verbose()) std::fprintf(stderr, "  information: %s\n", line.c_str());
    }
    void SetLinkPanel(const std::string& text) override {
        if (Verbose()) std::fprintf(stderr, "  panel: %s\n", text.c_str());
    }
    void SetGaugeMaxValue(int maxValue) override {
        Require(maxValue >= 0 && maxValue <= static_cast<int>(uploader::TEngine::ReadBufferSize),
                "gauge maximum out of range");
    }
    void SetSendReadEnabled(bool enabled) override { sendReadEnabled = enabled; }
    void SetComButtonEnabled(int index, bool) override {
        Require(index >= 1 && index <= 4, "COM button index out of range");
    }
    void ShowSendError(const std::string& message) override {
        if (Verbose()) std::fprintf(stderr, "  send error: %s\n", message.c_str());
        Require(EngineMessage(message), "Send error box with a text that is not the engine's");
    }
    void ShowApplicationError(const std::string& message) override {
        if (Verbose()) std::fprintf(stderr, "  read error: %s\n", message.c_str());
        Require(EngineMessage(message), "Read error box with a text that is not the engine's");
    }
};

// The uploader on a bench of the older boards. Com 2 names a device that does not open, Com 3
// and 4 none at all.
class UploaderRig {
public:
    UploaderRig(const uint8_t* data, size_t size, bool armed,
                const std::vector<boardsim::Chip>& chips = EveryChip(), uint8_t fixedOff = 0,
                uint32_t floodBudget = FuzzBoard::FloodBudget)
        : bench(data, size, boardsim::Generation::Old, armed, chips, fixedOff, floodBudget),
          engine(bench.port, bench.clock, view, {PortName, "/dev/ttyFUZZ-none", "", ""}) {}

    // The ChipFamily a healthy detection must come to: the older boards' code for a low-voltage
    // chip is one the uploader does not know.
    uint8_t ExpectedFamily() const {
        switch (bench.chip) {
            case boardsim::Chip::AT89C2051:
                return 1;
            case boardsim::Chip::AT89C51:
            case boardsim::Chip::AT89C52:
            case boardsim::Chip::AT89C55:
                return 2;
            default:
                return 0;
        }
    }

    void CheckLink() const {
        Require(engine.CommPort.PollingSuspension() == 0, "port polling left suspended");
        Require(engine.Reply.size() <= ReplyLength, "Reply longer than 70 characters");
    }

    static constexpr size_t ReplyLength = 70;

    EngineBench bench;
    UploaderView view;
    uploader::TEngine engine;
};

// The window's Send and Read over the programmer, and its COM button and Timer1 through the
// programmer's link hooks, as the window's worker runs them.
class UploaderWindowRig : public UploaderRig {
public:
    UploaderWindowRig(const uint8_t* data, size_t size, bool armed)
        : UploaderRig(data, size, armed), window(engine, view) {}

    uploader::TWindowAdapter window;
};

}  // namespace vexofuzz
