// The old boards behind the programmer interface: each operation runs the engine's own
// exchanges (the bytes on the wire are the window's) and turns what they saw into a result.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "programmer/ProbeTap.h"
#include "programmer/Programmer.h"
#include "uploader/core/Engine.h"

namespace uploader {

class TProgrammer final : public programmer::IProgrammer, private IChipEvents {
public:
    // Port and clock must outlive the programmer.
    TProgrammer(serial::IPort& port, serial::IClock& clock);
    // The operations on an engine that a window drives: its COM buttons and probe timer find
    // the chip, so Detect is not offered; UseLinkChip takes the chip before each operation.
    // The engine must outlive the programmer; its port stays open when the programmer goes.
    explicit TProgrammer(TEngine& engine);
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

    // ---- Hooks for the uploader's window (the engine given to the constructor).

    // Takes the chip the engine's link has identified (with none, the size its image holds)
    // and forgets the byte count the board holds, so that the next operation sends it again
    // as each of the window's operations always has.
    void UseLinkChip();
    // The exchange that broke the last operation off; none when the board's answers ended it.
    const std::optional<LinkFailure>& LastFault() const { return engine_->Record.fault; }
    // Also gets every event of the chip operations: each phase, every progress value (0 too)
    // and each transfer count. Null: none. Must outlive its use.
    void SetChipEvents(IChipEvents* listener) { listener_ = listener; }
    // The link's lines and panel go to events (nowhere with none).
    void SetLinkEvents(ILinkEvents* events) {
        if (events != nullptr) {
            engine_->SetLinkEvents(*events);
        } else {
            engine_->ResetLinkEvents();
        }
    }
    // A COM button (tag 1 to 4) pressed or released, and one tick of Timer1: the engine's link
    // does what the window always did. Each returns what the link knows then, as Detect says
    // it: Board once the chip is identified, NoBoard while nothing answers, UnknownChip for an
    // answer that names no chip of the table, PortFailed while the port is not open.
    programmer::Detection Press(int tag, bool isDown);
    programmer::Detection Tick();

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
    void TakeEngineChip();
    programmer::Detection Describe(const std::string& port);
    std::string LinkDevice() const;

    void Begin(ChipPhase phase);

    // ---- IChipEvents: the engine's progress; its texts belong to a window.
    void TransferCount(int count) override;
    void Progress(int done) override;
    void Phase(ChipPhase phase, int attempt, int attempts) override;

    HeadlessView silent_;                       // the view of an engine made here
    std::optional<programmer::ProbeTap> port_;  // the engine's port (not with a window's engine)
    serial::IClock* clock_ = nullptr;
    std::unique_ptr<TEngine> ownEngine_;
    TEngine* engine_ = nullptr;
    IChipEvents* listener_ = nullptr;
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
