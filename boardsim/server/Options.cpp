#include "boardsim/server/Options.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "vexo/Version.h"

namespace boardsim {

namespace {

constexpr char UsageText[] =
    "Usage: boardsim [OPTION]...\n"
    "Serves a simulated programmer board on a pseudo-terminal. The first line printed is the\n"
    "path to open, at 9600 baud 8N1 without flow control. Runs until SIGTERM or SIGINT.\n"
    "\n"
    "  --generation new|old  the downloader's board (new, default) or the uploader's (old)\n"
    "  --chip NAME           89C51, 89LV51, 89C52 (default), 89LV52, 89C55, 89LV55,\n"
    "                        2051 / 89C2051 (2048 bytes), 4051 / 89C4051 (4096 bytes)\n"
    "  --size N              flash size; for the 2051/4051 2048 or 4096\n"
    "  --baud N              pace every character at 10 bit times of N baud; 0 (default)\n"
    "                        answers at once\n"
    "  --image FILE          initial flash contents, raw binary (the rest stays 0xFF)\n"
    "  --dump FILE           write the flash as raw binary after every write, erase and lock,\n"
    "                        and at exit\n"
    "  --fault FAULT         inject a fault; repeat for several:\n"
    "                          silence        never answer\n"
    "                          no-answer:C    ignore command C (a character, CR, LF or a number)\n"
    "                          handshake:K    XOFF instead of XON before write byte K (from 0)\n"
    "                          hex:K          a non-hex character in read byte K (from 0)\n"
    "                          erase:N        the first N erases leave the chip non-blank\n"
    "                          lock           the lock does not take\n"
    "                          checksum       the checksum is off by one\n"
    "                          drop:K         answer nothing after K received bytes\n"
    "                          split:MS       pause MS milliseconds in the middle of text answers\n"
    "                          stream         answer the probe (CR) or p without end, one\n"
    "                                         character time apart, never with a prompt\n"
    "                          store:K        write byte K (from 0) with its lowest bit flipped\n"
    "                          code:CC        name the chip by code CC in the p answer\n"
    "  --log FILE            log every byte each way with a timestamp\n"
    "  --link PATH           also make PATH a symbolic link to the pseudo-terminal\n"
    "  --replay TRACE        play the board's side of a --trace file of our programs: each\n"
    "                        PC byte is answered with the board bytes recorded after it, at\n"
    "                        the recorded pace (--baud 0: at once); the first PC byte that\n"
    "                        differs from the trace is reported and ends the program with\n"
    "                        exit code 1, as does a trace the PC did not finish\n"
    "  --version             show the version\n"
    "  --help                show this text\n";

}  // namespace

void UsageError(const std::string& message) {
    std::fprintf(stderr, "boardsim: %s\nTry 'boardsim --help' for more information.\n",
                 message.c_str());
    std::exit(UsageExitCode);
}

void Fail(const std::string& message) {
    std::fprintf(stderr, "boardsim: %s\n", message.c_str());
    std::exit(RuntimeExitCode);
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

namespace {

uint32_t Unsigned(std::string_view option, std::string_view text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        UsageError("invalid number for " + std::string(option) + ": '" + std::string(text) + "'");
    }
    return value;
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
    Options options;
    std::optional<uint32_t> size;
    std::string chipName = "89C52";
    std::optional<uint32_t> baud;
    std::string boardOption;  // the last option that shapes a simulated board
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(UsageText, stdout);
            std::exit(0);
        }
        if (arg == "--version") {
            std::printf("boardsim %s\n", VEXO_VERSION);
            std::exit(0);
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != arg.npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        static const std::string_view WithValue[] = {"--generation", "--chip",  "--size",  "--baud",
                                                     "--image",      "--dump",  "--fault", "--log",
                                                     "--link",       "--replay"};
        bool known = false;
        for (auto option : WithValue) known = known || name == option;
        if (!known) UsageError("unknown option '" + std::string(arg) + "'");
        if (!value) {
            if (i + 1 >= argc) UsageError("option " + std::string(name) + " needs a value");
            value = argv[++i];
        }
        const std::string text(*value);
        if (name != "--baud" && name != "--log" && name != "--link" && name != "--replay") {
            boardOption = name;
        }
        if (name == "--generation") {
            if (text == "new") {
                options.config.generation = boardsim::Generation::New;
            } else if (text == "old") {
                options.config.generation = boardsim::Generation::Old;
            } else {
                UsageError("--generation takes new or old, not '" + text + "'");
            }
        } else if (name == "--chip") {
            if (!boardsim::ChipFromName(text)) UsageError("unknown chip '" + text + "'");
            chipName = text;
        } else if (name == "--size") {
            size = Unsigned(name, text);
        } else if (name == "--baud") {
            baud = Unsigned(name, text);
            options.config.baud = *baud;
        } else if (name == "--fault") {
            const auto fault = boardsim::ParseFault(text);
            if (!fault) UsageError("unknown fault '" + text + "' (see --help)");
            options.config.faults.push_back(*fault);
        } else if (text.empty()) {
            UsageError("option " + std::string(name) + " needs a file name");
        } else if (name == "--image") {
            options.image = text;
        } else if (name == "--dump") {
            options.dump = text;
        } else if (name == "--log") {
            options.log = text;
        } else if (name == "--replay") {
            options.replay = text;
        } else {
            options.link = text;
        }
    }
    if (!options.replay.empty()) {
        if (!boardOption.empty()) {
            UsageError(boardOption + " does not go with --replay: the trace is the board");
        }
        if (baud && *baud != 0) {
            UsageError("--replay answers at the recorded pace, or at once with --baud 0");
        }
        options.replayPaced = !baud.has_value();
    }
    options.config.chip = *boardsim::ChipFromName(chipName);
    const bool named4051 = chipName.find("4051") != std::string::npos;
    options.config.size = size ? *size : (named4051 ? 4096 : 0);
    return options;
}

}  // namespace boardsim
