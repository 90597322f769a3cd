// The old boards behind the programmer interface: each operation runs the engine's own
// exchanges (the bytes on the wire are the window's) and turns what they saw into a result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "programmer/ProbeTap.h"
#include "programmer/Programmer.h"
#include "uploader/core/Engine.h"

namespace uploader {

class TProgrammer final : public programmer::IProgrammer, private HeadlessView {
public:
    // Port and clock must outlive the programmer.
    TProgrammer(serial::IPort& port, serial::IClock& clock);
    ~TProgrammer() override;

    programmer::Generation Kind() const override { return programmer::Generation::Old; }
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

    // The table rows of the chip found (null before a Detect that found one; code is null
    // for a family without chip codes).
    const ChipFamilyRow* Family() const { return family_; }
    const ChipCodeRow* Code() const { return code_; }

private:
    uint32_t ChipSize() const;
    void LoadImage(const std::vector<uint8_t>& image);
    void Counter(uint32_t count);
    programmer::Result Finish(programmer::Step step, programmer::Outcome outcome,
                              std::string why = {});
    std::string ReadBackWhy(uint32_t count) const;
    template <class Body>
    programmer::Result Guard(Body body);
    void Settle();
    programmer::Detection Probe(const std::string& port);

    // ---- IView: progress only; the texts belong to the window.
    void SetGaugeMaxValue(int maxValue) override { total_ = static_cast<uint32_t>(maxValue); }
    void SetGaugeProgress(int progress) override;

    programmer::ProbeTap port_;  // the engine's port
    serial::IClock& clock_;
    std::unique_ptr<TEngine> engine_;
    const ChipFamilyRow* family_ = nullptr;
    const ChipCodeRow* code_ = nullptr;
    programmer::ChipState state_ = programmer::ChipState::Untouched;
    programmer::Step step_ = programmer::Step::Detect;
    programmer::ProgressCallback progress_;
    uint32_t size_ = 0;
    uint32_t counter_ = 0;
    uint32_t total_ = 0;
};

}  // namespace uploader
