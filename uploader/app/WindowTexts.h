// The uploader window's texts, in one table: the lines of Information, the gauge's colour for
// each phase, and how each result of the programmer's operations is shown. The worker's Send
// and Read (WindowAdapter.h) show nothing that is not written here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "programmer/Programmer.h"
#include "uploader/core/Engine.h"
#include "uploader/core/View.h"

namespace uploader::texts {

inline constexpr const char* NoData = "No data to send !!!";
inline constexpr const char* Reading = "Reading...";
inline constexpr const char* Saving = "Saving...";
inline constexpr const char* Complete = "Complete!";
inline constexpr const char* EraseError = "Erasing Error !!!";
inline constexpr const char* VerifyError = "Verify Error !!!";
inline constexpr const char* LockError = "Locking Error!!!";

// The link's lines: "Connecting ...", "Connection Lost!!!", "Identify your Chip...".
std::string LinkLineText(LinkLine line);
// StatusBar1's link panel: "ONLINE", "OFFLINE", "2051/4051 Found", "89C52 Found".
std::string LinkPanelText(LinkPanel panel, const ChipFamilyRow* family, const std::string& code);

// "Filename : prog.hex   Used Memory : 2048"
std::string FileLine(const std::string& fileName, int usedMemory);
// The save's error: "Cannot write /tmp/out.hex"
std::string CannotWrite(const std::string& fileName);
// The error box's text for a failure that broke an operation off.
std::string FaultText(const LinkFailure& failure);

// What a phase shows as it begins: a line (none when empty) and the gauge's colour.
struct PhaseShown {
    std::string line;
    std::optional<GaugeColor> colour;
    bool gaugeToZero = false;  // the gauge starts over at 0 with the line
};
PhaseShown ShowPhase(ChipPhase phase, int attempt, int attempts);

// How the window shows the end of one operation of a Send or Read: lines for Information,
// or the text of the error box; goOn when the next operation follows.
struct Shown {
    std::vector<std::string> lines;
    std::string box;
    bool goOn = false;

    bool operator==(const Shown&) const = default;
};
// fault: the programmer's LastFault; lockFollows: the lock is asked for after the verify.
Shown ShowResult(const programmer::Result& result, const std::optional<LinkFailure>& fault,
                 bool lockFollows);

}  // namespace uploader::texts
