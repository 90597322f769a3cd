// Every text the downloader's window shows for the board's work, in one table: what each step
// shows as it begins, what a failed step leaves in the status line, and the texts of the
// board's own events and of the scan. The window's operations (WindowOperations.h) look them
// up from the programmer's typed results and events; nothing below the window names a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "programmer/Programmer.h"

namespace downloader::texts {

enum class Workflow { Send, Read };

// What must be repainted at once after a text, before the step runs.
enum class Paint { None, Status, Window };

struct Shown {
    std::string text;
    Paint paint = Paint::None;
};

// The status text a step shows as it begins; nothing for a step that shows none (Read's byte
// count). count is the workflow's byte count (Send's "Writing... [%u Bytes]").
std::optional<Shown> StepBegins(Workflow workflow, programmer::Step step, uint32_t count);

// The status text a failed operation leaves; nothing for a port failure, which is an error box
// with result.why instead, and for a result that is Ok.
std::optional<std::string> Failed(Workflow workflow, const programmer::Result& result);

// The status line's tooltip after a result: where a read-back verify found the first
// difference, else empty.
std::string Hint(const programmer::Result& result);

inline constexpr const char* Complete = "Complete!";
// A Send whose file holds no byte other than 0xFF: refused before anything reaches the chip.
inline constexpr const char* NothingToWrite = "Nothing to write: the file is blank (all FF)";

// The board's own events.
std::string EraseAttempt(int attempt, int attempts);  // painted at once
inline constexpr const char* EraseCounterRefused = "Send Counter Failed!";
inline constexpr const char* LockFailed = "Lock Failed!";

// The scan (each painted at once, except its end).
std::string TryingPort(const std::string& name);
inline constexpr const char* IdentifyingChip = "Identify target chip ...";
std::string ScanEnded(bool opened);

}  // namespace downloader::texts
