// What the downloader's engine targets share: a window that keeps only what the checks need,
// the checks that hold after every call, and the engine on an EngineBench.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "downloader/core/Engine.h"
#include "fuzz/EngineBench.h"
#include "fuzz/EngineDriver.h"
#include "fuzz/Support.h"

namespace vexofuzz {

class DownloaderView : public downloader::IView {
public:
    void SetStatus(const std::string& text) override {
        if (Verbose()) std::fprintf(stderr, "  status: %s\n", text.c_str());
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

// The downloader on a bench of the newer board. A name that does not open comes first in the
// scan, as a missing adapter would.
class DownloaderRig {
public:
    DownloaderRig(const uint8_t* data, size_t size, bool armed,
                  const std::vector<boardsim::Chip>& chips = EveryChip(), uint8_t fixedOff = 0,
                  uint32_t floodBudget = FuzzBoard::FloodBudget)
        : bench(data, size, boardsim::Generation::New, armed, chips, fixedOff, floodBudget),
          engine(
              bench.port, bench.clock,
              [] {
                  return std::vector<std::string>{"/dev/ttyFUZZ-none", PortName};
              },
              view) {}

    // The TargetChip a healthy detection must come to.
    uint8_t ExpectedChip() const {
        for (size_t i = 0; i < EveryChip().size(); ++i)
            if (EveryChip()[i] == bench.chip) return static_cast<uint8_t>(i + 1);
        return 0;
    }

    void CheckIdle() const {
        Require(!engine.Busy(), "Busy left set");
        Require(view.CursorDepth() == 0, "wait cursor left on");
    }

    EngineBench bench;
    DownloaderView view;
    downloader::TEngine engine;
};

}  // namespace vexofuzz
