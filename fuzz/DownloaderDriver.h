// What the downloader's engine targets share: views that keep only what the checks need, the
// checks that hold after every call, and the downloader on an EngineBench: the engine alone for
// the exchange targets, the window's operations over the programmer for the whole workflows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "downloader/app/WindowOperations.h"
#include "downloader/core/Engine.h"
#include "downloader/core/Programmer.h"
#include "fuzz/EngineBench.h"
#include "fuzz/EngineDriver.h"
#include "fuzz/Support.h"

namespace vexofuzz {

// The engine's own events.
class DownloaderView : public downloader::IView {
public:
    void SetProgressRange(int minimum, int maximum) override {
        Require(minimum <= maximum, "progress range inverted");
    }
    void SetProgressPosition(int) override {}
    void PaintWindow() override {}
    void ShowMessage(const std::string& text) override {
        Require(text.size() <= 1, "read-back message longer than one character");
    }
    void ShowError(const std::string&) override {}
};

// What the window shows: the status texts (printed when verbose) and the cursor's pairing.
class DownloaderWindowView : public downloader::IWindowView {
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
    void SetStatusHint(const std::string&) override {}
    void Warn(const std::string&) override {}

    int CursorDepth() const { return cursorDepth_; }

private:
    int cursorDepth_ = 0;
};

// A name that does not open comes first in the scan, as a missing adapter would.
inline std::vector<std::string> DownloaderPorts() { return {"/dev/ttyFUZZ-none", PortName}; }

// The TargetChip a healthy detection of the bench's chip must come to.
inline uint8_t ExpectedDownloaderChip(const EngineBench& bench) {
    for (size_t i = 0; i < EveryChip().size(); ++i)
        if (EveryChip()[i] == bench.chip) return static_cast<uint8_t>(i + 1);
    return 0;
}

// The engine alone on a bench of the newer board.
class DownloaderRig {
public:
    DownloaderRig(const uint8_t* data, size_t size, bool armed,
                  const std::vector<boardsim::Chip>& chips = EveryChip(), uint8_t fixedOff = 0,
                  uint32_t floodBudget = FuzzBoard::FloodBudget)
        : bench(data, size, boardsim::Generation::New, armed, chips, fixedOff, floodBudget),
          engine(bench.port, bench.clock, DownloaderPorts, view) {}

    uint8_t ExpectedChip() const { return ExpectedDownloaderChip(bench); }

    EngineBench bench;
    DownloaderView view;
    downloader::TEngine engine;
};

// The window's operations over the programmer, as the window's worker runs them.
class DownloaderWindowRig {
public:
    DownloaderWindowRig(const uint8_t* data, size_t size, bool armed)
        : bench(data, size, boardsim::Generation::New, armed, EveryChip(), 0,
                FuzzBoard::FloodBudget),
          programmer(bench.port, bench.clock, DownloaderPorts),
          operations(programmer, view) {}

    void CheckIdle() const {
        Require(!operations.Busy(), "Busy left set");
        Require(view.CursorDepth() == 0, "wait cursor left on");
    }

    EngineBench bench;
    DownloaderWindowView view;
    downloader::TProgrammer programmer;
    downloader::TWindowOperations operations;
};

}  // namespace vexofuzz
