// vexoprog's command line: the commands, the options, the exit codes and the help text they
// share with the man page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexoprog {

enum class Command { Detect, Write, Read, Verify, Erase };
enum class BoardChoice { Auto, New, Old };
enum class VerifyMode { Read, Checksum, None };
// Auto: raw binary for a FILE ending in ".bin", Intel HEX otherwise.
enum class FileFormat { Auto, Ihex, Bin };

// Ordered by severity: several boards end with the highest code any of them gave.
enum ExitCode : int {
    ExitDone = 0,
    ExitChipFailed = 1,  // erase, write, verify, lock or read failed
    ExitUsage = 2,
    ExitFileError = 3,  // unreadable or malformed HEX file, nothing to write, cannot save
    ExitNoBoard = 4,    // no board found, the port failed or was lost, or interrupted
};

struct Options {
    Command command = Command::Detect;
    std::string file;                // write, read, verify; "-": standard input or output
    std::vector<std::string> ports;  // --port in order, else VEXO_PORT; empty: the system's
    BoardChoice board = BoardChoice::Auto;
    VerifyMode verify = VerifyMode::Read;
    bool lock = false;
    uint32_t size = 0;  // --size: 0, 2048 or 4096
    FileFormat format = FileFormat::Auto;
    bool header = false;  // read: the windows' comment line above the records
    bool json = false;
    bool quiet = false;
    std::string trace;  // --trace FILE, "" when not given
};

struct ParseResult {
    enum class Kind { Run, Help, Version, Error } kind = Kind::Error;
    Options options;
    std::string error;  // for Kind::Error: what was wrong, one line
};

// args without the program name; defaultPort: VEXO_PORT's value ("" when unset), the port
// when no --port is given.
ParseResult ParseArguments(const std::vector<std::string>& args,
                           const std::string& defaultPort = "");

// Whether FILE is raw binary (--format bin, or a ".bin" name without --format).
bool BinaryFile(const Options& options);

// --help's text, and the same content as a troff man page (vexoprog.1).
std::string HelpText();
std::string ManPage(const std::string& version);

const char* CommandName(Command command);

}  // namespace vexoprog
