/*
 * Connects the window's events to the programmer and turns the programmer's chip and link
 * callbacks into view updates in the texts of WindowTexts.h. COM button clicks and timer ticks
 * pass straight to the programmer's Press and Tick. Send and Read each run inside the engine's
 * RunWorkflow, which chooses the error box, and step through TakeChip, the gauge setup and the
 * programmer's operations, with Show reporting each result. gaugeMax_ holds the last maximum given
 * to the view and is reset by TakeChip at the start of each workflow.
 */
#include "uploader/app/WindowAdapter.h"

#include <filesystem>
#include <vector>

#include "uploader/app/WindowTexts.h"

namespace uploader {

TWindowAdapter::TWindowAdapter(TEngine& engine, IView& view)
    : engine_(engine), view_(view), programmer_(engine) {
    // Registering this object for both kinds of event is what routes Line, Panel, Phase and
    // TransferCount here.
    programmer_.SetChipEvents(this);
    programmer_.SetLinkEvents(this);
}

programmer::Detection TWindowAdapter::ComButtonClick(int tag, bool isDown) {
    return programmer_.Press(tag, isDown);
}

programmer::Detection TWindowAdapter::Timer1Timer() { return programmer_.Tick(); }

void TWindowAdapter::Line(LinkLine line) { view_.AppendInformation(texts::LinkLineText(line)); }

void TWindowAdapter::Panel(LinkPanel panel, const ChipFamilyRow* family, const std::string& code) {
    view_.SetLinkPanel(texts::LinkPanelText(panel, family, code));
}

void TWindowAdapter::Phase(ChipPhase phase, int attempt, int attempts) {
    const texts::PhaseShown shown = texts::ShowPhase(phase, attempt, attempts);
    if (!shown.line.empty()) view_.AppendInformation(shown.line);
    if (shown.gaugeToZero) view_.SetGaugeProgress(0);
    if (shown.colour) view_.SetGaugeColor(*shown.colour);
}

void TWindowAdapter::TransferCount(int count) {
    // Each operation sets the count again; the gauge's maximum is set once per workflow.
    if (count == gaugeMax_) return;
    // A write and its verify that both report 2048 reach the view once; the -1 that TakeChip sets
    // makes the first count of a workflow always pass.
    gaugeMax_ = count;
    view_.SetGaugeMaxValue(count);
}

bool TWindowAdapter::TakeChip(const WorkflowOptions& options) {
    gaugeMax_ = -1;
    programmer_.UseLinkChip();
    const ChipFamilyRow* family = programmer_.Family();
    // False when the family is unknown or gives its own size; then no size is set here.
    if (family == nullptr || !family->sizeFromChoice) return false;
    // Memory item 1 selects 4096 bytes; any other item selects 2048.
    const uint16_t size = options.memoryItem == 1 ? 4096 : 2048;
    engine_.HexRead1.SetMemorySize(size);
    programmer_.SetSize(size);
    return true;
}

bool TWindowAdapter::Show(const programmer::Result& result, bool lockFollows) {
    const texts::Shown shown = texts::ShowResult(result, programmer_.LastFault(), lockFollows);
    for (const std::string& line : shown.lines) view_.AppendInformation(line);
    // The box's text leaves as the engine's exceptions always did; RunWorkflow shows it.
    if (!shown.box.empty()) throw Exception(shown.box);
    return shown.goOn;
}

void TWindowAdapter::Send(const std::string& fileName, const WorkflowOptions& options) {
    engine_.RunWorkflow(TEngine::ErrorBox::Send, [&] {
        THexRead& hex = engine_.HexRead1;
        hex.SetHexFileName(fileName);
        const bool sizeFromChoice = TakeChip(options);
        if (!hex.LoadHexFile()) return;
        // With the size from the choice the whole chip is sent; otherwise only the memory the file
        // used.
        engine_.SetTransferCount(sizeFromChoice ? hex.MemorySize() : hex.UsedMemory());
        const uint16_t count = engine_.TransferCount();
        view_.SetGaugeProgress(0);
        view_.SetGaugeVisible(true);
        view_.AppendInformation(
            texts::FileLine(std::filesystem::path(fileName).filename().string(), hex.UsedMemory()));
        if (count == 0) {
            // A count of 0 would make the board erase the chip and then "program" nothing.
            view_.AppendInformation(texts::NoData);
            return;
        }
        // The image is the first count bytes of the loaded buffer.
        const std::vector<uint8_t> image(hex.Buffer().begin(), hex.Buffer().begin() + count);
        const ChipFamilyRow* family = programmer_.Family();
        const auto method = family != nullptr && family->fastVerify && options.fastVerify
                                ? programmer::VerifyMethod::Checksum
                                : programmer::VerifyMethod::ReadBack;
        // The && short-circuits: verify runs only when the write's Show says to go on, and lock
        // only after both; a result with box text throws out of the lambda instead.
        if (Show(programmer_.Write(image), options.lock) &&
            Show(programmer_.Verify(image, method), options.lock)) {
            // Nothing follows the lock, so its Show is told no lock follows.
            Show(programmer_.Lock(count), false);
        }
    });
}

void TWindowAdapter::Read(const std::string& fileName, const WorkflowOptions& options) {
    engine_.RunWorkflow(TEngine::ErrorBox::Application, [&] {
        // Read ignores TakeChip's answer: it reads MemorySize however that size was found.
        TakeChip(options);
        engine_.SetTransferCount(engine_.HexRead1.MemorySize());
        view_.SetGaugeProgress(0);
        view_.SetGaugeVisible(true);
        std::vector<uint8_t> image;
        // A result that does not go on ends the workflow before anything is saved.
        if (!Show(programmer_.Read(image), false)) return;
        view_.AppendInformation(texts::Saving);
        // A failed save throws, so RunWorkflow shows it in the application's box.
        if (!engine_.SaveFile(fileName)) throw EInOutError(texts::CannotWrite(fileName));
        view_.AppendInformation(texts::Complete);
    });
}

}  // namespace uploader
