/*
 * Maps the link's lines and panels, each chip phase and the end of each programmer operation to
 * the window's words, gauge colour and box. ShowResult checks for a link fault first, then decides
 * by the operation's step whether Information gets lines, whether the error box gets text, and
 * whether the Send or Read goes on.
 */
#include "uploader/app/WindowTexts.h"

namespace uploader::texts {

using programmer::Outcome;
using programmer::Step;

std::string LinkLineText(LinkLine line) {
    switch (line) {
        case LinkLine::Connecting:
            return "Connecting ...";
        case LinkLine::Lost:
            return "Connection Lost!!!";
        case LinkLine::Identifying:
            return "Identify your Chip...";
    }
    // Reached only for a value outside the listed enumerators; the same holds for the empty
    // returns below.
    return "";
}

std::string LinkPanelText(LinkPanel panel, const ChipFamilyRow* family, const std::string& code) {
    switch (panel) {
        case LinkPanel::Online:
            return "ONLINE";
        case LinkPanel::Offline:
            return "OFFLINE";
        case LinkPanel::Family:
            // The families that the banner alone names.
            if (family != nullptr && family->family == 1) return "2051/4051 Found";
            // A null family, or any family but 1, shows the panel as offline.
            return "OFFLINE";
        case LinkPanel::ChipCode:
            // The two-character chip code is appended to the prefix, so "52" gives "89C52 Found".
            return "89C" + code + " Found";
    }
    return "";
}

std::string FileLine(const std::string& fileName, int usedMemory) {
    return "Filename : " + fileName + "   Used Memory : " + std::to_string(usedMemory);
}

std::string CannotWrite(const std::string& fileName) { return "Cannot write " + fileName; }

std::string FaultText(const LinkFailure& failure) { return LinkFailureMessage(failure); }

PhaseShown ShowPhase(ChipPhase phase, int attempt, int attempts) {
    switch (phase) {
        case ChipPhase::EraseAttempt:
            // Attempt 3 of 10 reads "Erasing(3/10) ..." on a yellow gauge.
            return {"Erasing(" + std::to_string(attempt) + "/" + std::to_string(attempts) + ") ...",
                    GaugeColor::Yellow};
        case ChipPhase::Write:
            return {"Writing ...", std::nullopt};
        case ChipPhase::WriteTransfer:
            // An empty line adds nothing to Information; only the gauge turns blue.
            return {"", GaugeColor::Blue};
        case ChipPhase::Read:
            return {Reading, std::nullopt};
        case ChipPhase::Verify:
            return {"Verify ...", GaugeColor::Green, true};
        case ChipPhase::Lock:
            return {"Locking ...", std::nullopt};
    }
    return {};
}

Shown ShowResult(const programmer::Result& result, const std::optional<LinkFailure>& fault,
                 bool lockFollows) {
    // A fault broke the exchange off: its box, whatever step it hit.
    if (fault) return {{}, FaultText(*fault), false};
    switch (result.step) {
        case Step::Counter:
        case Step::Erase:
            // A failed counter exchange shows the erase error, since both happen inside the erase.
            return {{EraseError}, "", false};
        case Step::Write:
        case Step::Read:
            // Write and read show nothing; only the next operation follows when the result is Ok.
            return {{}, "", result.Ok()};
        case Step::Verify:
        case Step::Checksum:
            if (result.Ok()) {
                // With a lock to come, nothing is shown yet; the lock's result gives the final
                // line.
                if (lockFollows) return {{}, "", true};
                return {{Complete}, "", false};
            }
            // Where and how much, before the verdict, for finding a bad cell.
            if (result.outcome == Outcome::Mismatch && result.detail)
                return {{"verify: " + programmer::DescribeMismatch(*result.detail), VerifyError},
                        "",
                        false};
            return {{VerifyError}, "", false};
        case Step::Lock:
            return {{result.Ok() ? Complete : LockError}, "", false};
        case Step::Detect:
            break;
    }
    // Detect ends with an empty Shown, so goOn is false.
    return {};
}

}  // namespace uploader::texts
