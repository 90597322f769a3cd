// The downloader's own command-line options. main() hands them to QCommandLineParser for
// --help and the parsing; the man page generator (packaging/man) writes the same rows into
// vexo-downloader.1, so the two always list the same options in the same words. Qt's own
// --help and --version are added by main() and described in the man page's template.
#pragma once

namespace downloader {

struct CommandLineOption {
    const char* name;         // without the leading dashes
    const char* valueName;    // nullptr for an option that takes no value
    const char* description;  // one paragraph; valueName and --options in it are marked up
};

inline constexpr CommandLineOption CommandLineOptions[] = {
    {"port", "DEVICE",
     "Also scan DEVICE for the programmer, after the system's serial ports. Repeatable. Needed "
     "for devices the system does not list, such as the pseudo-terminal of boardsim."},
    {"only-port", "DEVICE",
     "Scan only DEVICE (repeatable; --port devices are added after them). Without it every "
     "serial port of the machine is opened and sent a CR each second, modems and consoles "
     "included."},
    {"trace", "FILE",
     "Write every byte to and from the board, with a monotonic time in ms, and the port's "
     "open, close and errors to FILE."},
};

}  // namespace downloader
