// The new board behind the programmer interface: each operation runs the engine's own
// exchanges and turns what they saw into a result. vexoprog uses the interface alone; the
// downloader's window also uses the hooks below the interface's operations (its scan over many
// ports, the board's events as they happen, each step as it begins), so both send the same
// bytes for the same operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "downloader/core/Engine.h"
#include "programmer/ProbeTap.h"
#include "programmer/Programmer.h"

namespace downloader {

// What a window hears from the programmer while an operation or a poll runs: the engine's own
// events, and each step of an operation as it begins (before its first byte goes out).
class IProgrammerEvents : public IView {
public:
    virtual void StepBegins(programmer::Step step) = 0;
};

class TProgrammer final : public programmer::IProgrammer, private IView {
public:
    // Port and clock must outlive the programmer.
    TProgrammer(serial::IPort& port, serial::IClock& clock);
    // For a window that scans: Poll goes over the ports lister names (see TEngine).
    TProgrammer(serial::IPort& port, serial::IClock& clock, TEngine::PortLister lister);
    ~TProgrammer() override;

    programmer::Generation Kind() const override { return programmer::Generation::New; }
    programmer::Detection Detect(const std::string& port) override;
    void SetSize(uint32_t size) override;
    programmer::Result Erase() override;
    programmer::Result Write(const std::vector<uint8_t>& image) override;
    programmer::Result Read(std::vector<uint8_t>& image) override;
    programmer::Result Verify(const std::vector<uint8_t>& image,
                              programmer::VerifyMethod method) override;
    programmer::Result Lock(uint32_t count) override;
    programmer::ChipState State() const override { return state_; }
    void SetProgress(programmer::ProgressCallback callback) override {
        progress_ = std::move(callback);
    }
    void Close() override;

    // The table row of the chip found (null before a Detect that found one).
    const ChipInfo* Row() const { return FindChip(engine_.TargetChip()); }

    // ---- Hooks for the downloader's window ----------------------------------------------
    // Where the engine's events and the steps go; must outlive its use. Null: nowhere, and
    // progress goes to the callback; while events are set, the bar's range and positions go
    // to them instead.
    void SetEvents(IProgrammerEvents* events);
    // The window's tick: a scan over the lister's ports while no programmer is known, else
    // the check that the known one still answers (TEngine::Timer1Timer, which reports
    // through the events). Returns whether the chip changed; the byte count the board
    // holds counts as unknown afterwards.
    bool Poll();
    // The system's words for a port in the scan's hint (TEngine::SetPortDescriber).
    void SetPortDescriber(TEngine::PortDescriber describer) {
        engine_.SetPortDescriber(std::move(describer));
    }
    // The next operation sends its byte count even when the board holds it already, as the
    // window's Read always does.
    void ForgetCounter() { counter_ = 0; }
    // For tests: the engine with its images and single operations.
    TEngine& Engine() { return engine_; }

private:
    uint32_t ChipSize() const;
    void LoadSource(const std::vector<uint8_t>& image);
    // Sets the board's byte count unless it already holds count; false when it refused.
    bool Counter(uint32_t count);
    programmer::Result Finish(programmer::Step step, programmer::Outcome outcome,
                              std::string why = {});
    std::string ReadBackWhy(uint32_t count) const;
    // Runs one operation: a port error becomes PortFailed, an interruption leaves the chip's
    // state settled first.
    template <class Body>
    programmer::Result Guard(Body body);
    void SettleAfterInterruption();
    programmer::Detection Probe(const std::string& port);

    void BeginStep(programmer::Step step);

    // ---- IView while no events are set: progress for the callback.
    void SetProgressRange(int minimum, int maximum) override;
    void SetProgressPosition(int position) override;
    void PaintWindow() override {}
    void ShowMessage(const std::string&) override {}
    void ShowError(const std::string&) override {}

    std::string portName_;
    TEngine::PortLister lister_;  // the window's ports; Detect probes portName_ alone
    bool probing_ = false;        // Detect runs: the engine scans portName_ alone
    IProgrammerEvents* events_ = nullptr;
    programmer::ProbeTap tap_;  // the engine's port
    TEngine engine_;
    programmer::ChipState state_ = programmer::ChipState::Untouched;
    programmer::Step step_ = programmer::Step::Detect;
    programmer::ProgressCallback progress_;
    uint32_t size_ = 0;     // the chosen size of a chip the board cannot size
    uint32_t counter_ = 0;  // the byte count the board holds (0: unknown)
    uint32_t total_ = 0;
    uint32_t done_ = 0;
};

}  // namespace downloader
