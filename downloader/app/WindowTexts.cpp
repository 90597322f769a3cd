/*
 * Turns the programmer's steps and results into the window's texts. The Steps table pairs each
 * workflow and step with its starting text, what to repaint, and its failure text. Find looks rows
 * up by a linear scan. StepBegins and Failed read rows through Find, Hint describes a verify
 * mismatch, and the remaining functions format the board's and the scan's event texts.
 */
#include "downloader/app/WindowTexts.h"

#include <cstdio>

namespace downloader::texts {

namespace {

using programmer::Step;

struct StepTexts {
    Workflow workflow;
    Step step;
    const char* begins;  // null: the step shows nothing as it begins
    Paint paint;
    const char* failed;
};

// The Send and Read workflows, step by step, in the order they run. A step of the erase
// shows its attempts on its own (EraseAttempt).
constexpr StepTexts Steps[] = {
    {Workflow::Send, Step::Erase, "Erasing...", Paint::None, "Erase Failed!"},
    {Workflow::Send, Step::Counter, "Initial for Writing", Paint::None, "Set Counter Failed!"},
    {Workflow::Send, Step::Write, "Writing... [%u Bytes]", Paint::Status, "Write Failed!"},
    {Workflow::Send, Step::Checksum, "Fast Verify...", Paint::Window, "Fast Verify Failed!"},
    {Workflow::Send, Step::Verify, "Verify...", Paint::Window, "Verify Failed!"},
    {Workflow::Send, Step::Lock, "Verify Locked code", Paint::None, "Lock Failed!"},
    // Read's count has no exclamation mark, unlike Send's.
    {Workflow::Read, Step::Counter, nullptr, Paint::None, "Set Counter Failed"},
    {Workflow::Read, Step::Read, "Reading...", Paint::Window, "Read Failed!"},
};

// A pair absent from the table, such as Read with Step::Erase, gives null, and callers then show
// nothing.
const StepTexts* Find(Workflow workflow, Step step) {
    for (const StepTexts& row : Steps)
        if (row.workflow == workflow && row.step == step) return &row;
    return nullptr;
}

}  // namespace

std::optional<Shown> StepBegins(Workflow workflow, Step step, uint32_t count) {
    const StepTexts* row = Find(workflow, step);
    if (row == nullptr || row->begins == nullptr) return std::nullopt;
    // Only Write's format has a %u; for the others the extra argument is ignored. Count 2048 gives
    // "Writing... [2048 Bytes]", and text is cut at 63 characters.
    char text[64];
    std::snprintf(text, sizeof text, row->begins, static_cast<unsigned>(count));
    return Shown{text, row->paint};
}

std::optional<std::string> Failed(Workflow workflow, const programmer::Result& result) {
    // A port failure becomes an error box instead, so it leaves no status text.
    if (result.Ok() || result.outcome == programmer::Outcome::PortFailed) return std::nullopt;
    const StepTexts* row = Find(workflow, result.step);
    if (row == nullptr) return std::nullopt;
    return std::string(row->failed);
}

std::string Hint(const programmer::Result& result) {
    if (result.outcome != programmer::Outcome::Mismatch || !result.detail) return {};
    return "verify: " + programmer::DescribeMismatch(*result.detail);
}

std::string EraseAttempt(int attempt, int attempts) {
    char text[32];
    // Attempt 3 of 10 gives "Erasing...[3/10]".
    std::snprintf(text, sizeof text, "Erasing...[%d/%d]", attempt, attempts);
    return text;
}

std::string TryingPort(const std::string& name) { return "Try to connect by : " + name; }

// An empty text empties the status line.
std::string ScanEnded(bool opened) { return opened ? "" : "Available port not found!"; }

}  // namespace downloader::texts
