// The uploader's own command-line options. main() hands them to QCommandLineParser for --help
// and the parsing; the man page generator (packaging/man) writes the same rows into
// vexo-uploader.1, so the two always list the same options in the same words. Qt's own --help
// and --version are added by main() and described in the man page's template.
#pragma once

namespace uploader {

struct CommandLineOption {
    const char* name;         // without the leading dashes
    const char* valueName;    // nullptr for an option that takes no value
    const char* description;  // one paragraph; valueName and --options in it are marked up
};

inline constexpr CommandLineOption CommandLineOptions[] = {
    {"com1", "DEVICE", "Serial device behind the Com 1 button."},
    {"com2", "DEVICE", "Serial device behind the Com 2 button."},
    {"com3", "DEVICE", "Serial device behind the Com 3 button."},
    {"com4", "DEVICE", "Serial device behind the Com 4 button."},
    {"trace", "FILE",
     "Write every byte on the serial line, each way, with a time in ms, and the port's open, "
     "close and errors to FILE."},
};

}  // namespace uploader
