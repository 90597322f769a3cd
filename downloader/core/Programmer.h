// The new board behind the programmer interface: each operation runs the engine's own
// exchanges (the bytes on the wire are the window's) and turns what they saw into a result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "downloader/core/Engine.h"
#include "programmer/ProbeTap.h"
#include "programmer/Programmer.h"

namespace downloader {

class TProgrammer final : public programmer::IProgrammer, private IView {
public:
    // Port and clock must outlive the programmer.
    TProgrammer(serial::IPort& port, serial::IClock& clock);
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

    // ---- IView: progress only; the texts belong to the window.
    void SetStatus(const std::string&) override {}
    void PaintStatus() override {}
    void PaintWindow() override {}
    void SetProgressRange(int minimum, int maximum) override;
    void SetProgressPosition(int position) override;
    void ShowMessage(const std::string&) override {}
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void ShowError(const std::string&) override {}

    std::string portName_;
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
