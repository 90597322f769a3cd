/*
 * Turns the argument list into Options and renders both the --help text and a troff man page from
 * one set of tables. ParseArguments walks the arguments once: it splits "--name=value", takes
 * option values, and collects the bare words. It then reads the command from the first word,
 * checks the number of FILE words, adds the default port and refuses option combinations that do
 * not apply. HelpText and ManPage walk the Commands, OptionTable and ExitCodes tables in the same
 * order. HelpText lays the text out with Wrap for an 79-column terminal; ManPage escapes it with
 * Roff and leaves the filling to troff.
 */
#include "cli/core/Options.h"

#include <sstream>

namespace vexoprog {

namespace {

// One table feeds --help and the man page, so the two never tell different stories.
struct Entry {
    // The entry's heading: the command or option with its argument, or the exit code's number.
    const char* name;
    // One paragraph without line breaks: Wrap or troff lays it out.
    const char* text;
};

// Shown under the usage line of --help and in the man page's NAME section.
constexpr const char* Summary =
    "Programs 8051-family flash chips through a Vexo programmer board of either generation.";

constexpr Entry Commands[] = {
    {"detect", "find the board(s); print port, board generation, chip and memory size"},
    {"write FILE", "erase, set the count, write, verify, lock if asked"},
    {"read FILE", "read the whole chip into FILE (one board only)"},
    {"verify FILE", "read the chip back and compare it with FILE; nothing is written"},
    {"erase", "erase the chip and check that it is blank"},
};

constexpr Entry OptionTable[] = {
    {"--port DEVICE",
     "the board's serial port (usb:SERIAL: the USB adapter with that serial number); repeat it "
     "to work on several boards at once. Without it the port in VEXO_PORT is used, else every "
     "serial port the system lists is searched: detect lists every board on them, the other "
     "commands use the first board found"},
    {"--board auto|new|old",
     "the board generation; auto (default) tries the new board's probe, then the old one's"},
    {"--verify read|checksum|none",
     "how write checks the chip: read it back byte by byte (default), the board's checksum "
     "(not on the 89C2051/4051), or not at all"},
    {"--lock", "lock the chip after a write that verified"},
    {"--size 2048|4096", "memory size of an 89C2051/4051 (required for it, refused for others)"},
    {"--format ihex|bin",
     "FILE's format: Intel HEX, or raw binary from address 0; default: bin for a name ending "
     "in .bin, ihex otherwise"},
    {"--header",
     "read: begin the Intel HEX file with the comment line the windows write (other tools "
     "such as objcopy refuse it)"},
    {"--json",
     "instead of the table, one JSON object per board, each on one line: port, board, part, "
     "size, command, exit, result, chip (its state), detail, seconds, description"},
    {"--quiet", "print errors only"},
    {"--trace FILE", "write every byte on the line, with a timestamp, to FILE"},
    {"--version", "print the version and exit"},
    {"--help", "print this help and exit"},
};

// Each name is a single digit, which HelpText relies on to put the text on the same line as the
// code.
constexpr Entry ExitCodes[] = {
    {"0", "done"},
    {"1",
     "the chip operation failed (erase, write, verify, lock, read), the board named a chip "
     "not in the table, or a write was interrupted half-way (the chip must be erased)"},
    {"2", "usage error"},
    {"3", "file error: unreadable or malformed HEX file, nothing to write, cannot save"},
    {"4",
     "no board found, the port failed or was lost, the board is still inside an interrupted "
     "write (reset it), too few file descriptors, or interrupted before the chip was touched"},
};

// Wrapped flush left at the end of --help, and given as the man page's NOTES section.
constexpr const char* Notes =
    "FILE - is standard input (write, verify) or standard output (read; the table or JSON then "
    "goes to standard error). read writes plain Intel HEX: 16-byte data records and an end record. "
    "Progress goes to standard error, results to standard output. With several boards "
    "each runs on its own, a table (or the JSON objects) follows at the end, and the exit "
    "code is the highest any board gave. Every failure names the chip's state: untouched, "
    "erased, partly written (erase it before use), written or locked. Ctrl+C stops the "
    "operation at once; after a write broken off, reset the board before the next run.";

// Greedy word wrap. The text is split on whitespace, so runs of spaces or newlines become single
// spaces. Each output line carries the indent, and a line is closed when the next word would push
// it past width. Example with indent 6 and width 79: a 70-character line plus a 3-character word
// needs 6+70+1+3 = 80 > 79, so the word starts a new line. A word longer than the width is never
// split. Empty text gives "".
std::string Wrap(const std::string& text, size_t indent, size_t width) {
    std::string out;
    std::string line;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        // The !line.empty() test keeps an overlong first word from emitting an empty indented line
        // before it.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
    return out;
}

// Puts a backslash before each '-' and '\' so that troff prints a literal minus and a literal
// backslash instead of a hyphen or an escape.
std::string Roff(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '-' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The commands that take a FILE word after the command word.
bool Needs(Command command) {
    return command == Command::Write || command == Command::Read || command == Command::Verify;
}

}  // namespace

const char* CommandName(Command command) {
    switch (command) {
        case Command::Detect:
            return "detect";
        case Command::Write:
            return "write";
        case Command::Read:
            return "read";
        case Command::Verify:
            return "verify";
        case Command::Erase:
            return "erase";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

// An explicit --format always decides. With Auto, only the last four characters count, lowercased
// for ASCII only. So "IMAGE.BIN" is binary, while "x.bin.hex" and any name shorter than four
// characters, "-" included, are Intel HEX.
bool BinaryFile(const Options& options) {
    if (options.format != FileFormat::Auto) return options.format == FileFormat::Bin;
    const std::string& f = options.file;
    if (f.size() < 4) return false;
    std::string end = f.substr(f.size() - 4);
    for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".bin";
}

// Options and words may come in any order. --port accumulates; every other value option keeps its
// last value. Parsing stops at the first problem, and the Error result keeps whatever options were
// set until then.
ParseResult ParseArguments(const std::vector<std::string>& args, const std::string& defaultPort) {
    ParseResult result;
    Options& o = result.options;
    std::vector<std::string> words;
    bool verifyGiven = false;
    // Marks the result as an error and returns a copy of it, so that each "return fail(...)" ends
    // the parse.
    const auto fail = [&](const std::string& text) {
        result.kind = ParseResult::Kind::Error;
        result.error = text;
        return result;
    };

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        // Only arguments starting with "--" are split, and only at the first '='.
        // "--port=/dev/ttyUSB0" gives the name "--port" and the value "/dev/ttyUSB0"; "-h" and
        // bare words stay whole.
        if (arg.rfind("--", 0) == 0) {
            const size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
                hasValue = true;
            }
        }
        // Prefers an inline value. Otherwise it consumes the next argument whatever it looks like,
        // advancing i so the loop skips it: "--port --lock" takes "--lock" as the port. It fails
        // only when the option is the last argument.
        const auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= args.size()) return false;
            value = args[++i];
            return true;
        };

        // Returns at once, so an earlier bad argument still wins: "--bogus --help" is an error,
        // while "--help --bogus" shows the help.
        if (name == "--help" || name == "-h") {
            result.kind = ParseResult::Kind::Help;
            return result;
        } else if (name == "--version") {
            result.kind = ParseResult::Kind::Version;
            return result;
        } else if (name == "--port" || name == "--board" || name == "--verify" ||
                   name == "--size" || name == "--trace" || name == "--format") {
            // The empty check also refuses "--port=" and an empty next argument.
            if (!takeValue() || value.empty()) return fail(name + " needs a value");
            if (name == "--port") {
                o.ports.push_back(value);
            } else if (name == "--board") {
                if (value == "auto")
                    o.board = BoardChoice::Auto;
                else if (value == "new")
                    o.board = BoardChoice::New;
                else if (value == "old")
                    o.board = BoardChoice::Old;
                else
                    return fail("--board takes auto, new or old, not '" + value + "'");
            } else if (name == "--verify") {
                // The default is already Read, so only this flag shows that the user chose a mode;
                // the check below that refuses --verify for other commands needs it.
                verifyGiven = true;
                if (value == "read")
                    o.verify = VerifyMode::Read;
                else if (value == "checksum")
                    o.verify = VerifyMode::Checksum;
                else if (value == "none")
                    o.verify = VerifyMode::None;
                else
                    return fail("--verify takes read, checksum or none, not '" + value + "'");
            } else if (name == "--size") {
                if (value == "2048")
                    o.size = 2048;
                else if (value == "4096")
                    o.size = 4096;
                else
                    return fail("--size takes 2048 or 4096, not '" + value + "'");
            } else if (name == "--format") {
                if (value == "ihex")
                    o.format = FileFormat::Ihex;
                else if (value == "bin")
                    o.format = FileFormat::Bin;
                else
                    return fail("--format takes ihex or bin, not '" + value + "'");
            } else {
                // The only name left in this group is --trace.
                o.trace = value;
            }
        } else if (hasValue) {
            // Any other option written with '=' ends here, including the flags below: "--lock=yes"
            // is refused.
            return fail(name + " takes no value");
        } else if (arg == "--lock") {
            o.lock = true;
        } else if (arg == "--header") {
            o.header = true;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--quiet" || arg == "-q") {
            o.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {  // "-" alone is a FILE
            return fail("unknown option " + arg);
        } else {
            words.push_back(arg);
        }
    }

    // Words are positional: the command first, then the FILE for write, read and verify.
    if (words.empty()) return fail("no command given (detect, write, read, verify, erase)");
    const std::string& command = words[0];
    if (command == "detect")
        o.command = Command::Detect;
    else if (command == "write")
        o.command = Command::Write;
    else if (command == "read")
        o.command = Command::Read;
    else if (command == "verify")
        o.command = Command::Verify;
    else if (command == "erase")
        o.command = Command::Erase;
    else
        return fail("unknown command '" + command + "'");

    // One word for the command, plus one for the FILE.
    const size_t expected = Needs(o.command) ? 2 : 1;
    if (words.size() < expected) return fail(command + " needs a FILE");
    if (words.size() > expected) return fail("unexpected argument '" + words[expected] + "'");
    if (expected == 2) o.file = words[1];

    // VEXO_PORT counts only when no --port was given, and it is added to ports so the checks below
    // see it. For example, read with VEXO_PORT set and no --port has one port and passes the
    // one-board rule.
    if (o.ports.empty() && !defaultPort.empty()) o.ports.push_back(defaultPort);
    // The checks run in this order, and the first that fails gives the message. So "verify
    // --verify none" is told that it checks nothing, not that --verify is misplaced.
    if (o.format != FileFormat::Auto && expected != 2)
        return fail("--format applies to write, read and verify only");
    if (o.header && (o.command != Command::Read || BinaryFile(o)))
        return fail("--header applies to read into an Intel HEX file only");
    if (o.header && o.file == "-")
        return fail("--header saves a file as the windows do: give read a FILE, not -");
    if (o.command == Command::Read && o.ports.size() > 1)
        return fail("read takes one board: give at most one --port");
    if (o.command == Command::Verify && o.verify == VerifyMode::None)
        return fail("verify with --verify none would check nothing");
    if (verifyGiven && o.command != Command::Write && o.command != Command::Verify)
        return fail("--verify applies to write and verify only");
    if (o.lock && o.command != Command::Write) return fail("--lock applies to write only");
    // A locked chip no longer reads back, so a write locked unverified could never be checked.
    if (o.lock && o.verify == VerifyMode::None)
        return fail("--lock needs a verified write: it cannot follow --verify none");

    result.kind = ParseResult::Kind::Run;
    return result;
}

// Each command and option prints its name on its own line, with the text wrapped below it at six
// spaces within 79 columns.
std::string HelpText() {
    std::string out = "Usage: vexoprog [OPTIONS] COMMAND [FILE]\n";
    out += Wrap(Summary, 0, 79) + "\nCommands:\n";
    for (const Entry& e : Commands) {
        out += "  " + std::string(e.name) + "\n" + Wrap(e.text, 6, 79);
    }
    out += "\nOptions:\n";
    for (const Entry& e : OptionTable) {
        out += "  " + std::string(e.name) + "\n" + Wrap(e.text, 6, 79);
    }
    out += "\nExit codes:\n";
    for (const Entry& e : ExitCodes) {
        const std::string text = Wrap(e.text, 6, 79);
        // The text is wrapped with a six-space indent, then its first six spaces are cut off. The
        // two-space margin, the one-digit code and three spaces make up the same six columns
        // (2+1+3), so the continuation lines line up under the first.
        out += "  " + std::string(e.name) + "   " + text.substr(6);
    }
    out += "\n" + Wrap(Notes, 0, 79);
    return out;
}

// Each table entry becomes a .TP tagged paragraph with a bold name. The texts are escaped but not
// wrapped, since troff fills the lines itself.
std::string ManPage(const std::string& version) {
    std::string out = ".TH VEXOPROG 1 \"\" \"vexoprog " + version + "\" \"User Commands\"\n";
    out += ".SH NAME\nvexoprog \\- " + Roff(Summary) + "\n";
    out += ".SH SYNOPSIS\n.B vexoprog\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIFILE\\fR]\n";
    out += ".SH COMMANDS\n";
    for (const Entry& e : Commands) out += ".TP\n.B " + Roff(e.name) + "\n" + Roff(e.text) + "\n";
    out += ".SH OPTIONS\n";
    for (const Entry& e : OptionTable)
        out += ".TP\n.B " + Roff(e.name) + "\n" + Roff(e.text) + "\n";
    out += ".SH EXIT STATUS\n";
    for (const Entry& e : ExitCodes) out += ".TP\n.B " + Roff(e.name) + "\n" + Roff(e.text) + "\n";
    out += ".SH NOTES\n" + Roff(Notes) + "\n";
    return out;
}

}  // namespace vexoprog
