// boardsim's command line.
#pragma once

#include <string>

#include "boardsim/Board.h"

namespace boardsim {

inline constexpr int UsageExitCode = 2;
inline constexpr int RuntimeExitCode = 1;

struct Options {
    Config config;
    std::string image;
    std::string dump;
    std::string log;
    std::string link;
    // --replay: the trace whose board side is played instead of a simulated board, at the
    // recorded pace unless --baud 0.
    std::string replay;
    bool replayPaced = true;
};

// Exits with the help text for --help, and with a usage error for anything it does not take.
Options ParseOptions(int argc, char** argv);

// "boardsim: MESSAGE" and a hint to --help on standard error, then exit code 2.
[[noreturn]] void UsageError(const std::string& message);
// "boardsim: MESSAGE" on standard error, then exit code 1.
[[noreturn]] void Fail(const std::string& message);
// The text followed by ": " and errno's text.
std::string SystemError(const std::string& what);

}  // namespace boardsim
