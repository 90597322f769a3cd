/*
 * Tests for ParseArguments and the help and man page texts. They check how arguments become
 * Options and which combinations are usage errors. They check that --help and --version win over
 * everything else, and that HelpText and ManPage list the same commands, options and exit codes.
 * They also check how the file format, the header flag and the fallback port passed as
 * ParseArguments' second argument are settled.
 */
#include <gtest/gtest.h>

#include "cli/core/Options.h"

namespace vexoprog {
namespace {

using Kind = ParseResult::Kind;

TEST(Options, CommandsAndOptionsAreTakenAsWritten) {
    // Both --port forms collect in order. Each of --board, --verify and --trace takes the next
    // argument as its value, and the command with its FILE ends the list.
    const ParseResult r = ParseArguments({"--port", "/dev/ttyUSB0", "--port=/tmp/b", "--board",
                                          "old", "--verify", "checksum", "--lock", "--json",
                                          "--quiet", "--trace", "t.log", "write", "a.hex"});
    ASSERT_EQ(r.kind, Kind::Run) << r.error;
    const Options& o = r.options;
    EXPECT_EQ(o.command, Command::Write);
    EXPECT_EQ(o.file, "a.hex");
    EXPECT_EQ(o.ports, (std::vector<std::string>{"/dev/ttyUSB0", "/tmp/b"}));
    EXPECT_EQ(o.board, BoardChoice::Old);
    EXPECT_EQ(o.verify, VerifyMode::Checksum);
    EXPECT_TRUE(o.lock && o.json && o.quiet);
    EXPECT_EQ(o.trace, "t.log");

    // What is not named keeps its default: board Auto and verify Read. --size is taken as a
    // number, here 4096.
    const ParseResult d = ParseArguments({"--size", "4096", "erase"});
    ASSERT_EQ(d.kind, Kind::Run);
    EXPECT_EQ(d.options.size, 4096u);
    EXPECT_EQ(d.options.board, BoardChoice::Auto);
    EXPECT_EQ(d.options.verify, VerifyMode::Read);
}

TEST(Options, UsageErrors) {
    // Each case must give Error with a non-empty message. The cases cover a missing or extra
    // operand, an unknown command or value, a size not listed in the help's 2048|4096, a flag
    // given a value, two ports for read, and options that mean nothing for the command: --verify
    // with verify or erase, --lock with erase, and --lock with --verify none.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"flash"},
        {"write"},
        {"read"},
        {"detect", "extra"},
        {"--board", "both", "detect"},
        {"--verify", "fast", "write", "a.hex"},
        {"--size", "8192", "detect"},
        {"--port"},
        {"--frobnicate", "detect"},
        {"--lock=yes", "write", "a.hex"},
        {"--port", "a", "--port", "b", "read", "x.hex"},
        {"--verify", "none", "verify", "a.hex"},
        {"--verify", "read", "erase"},
        {"--lock", "erase"},
        {"--lock", "--verify", "none", "write", "a.hex"},
    };
    for (const auto& args : cases) {
        std::string joined;
        // The joined arguments only label a failing case in the test output.
        for (const auto& a : args) joined += a + " ";
        const ParseResult r = ParseArguments(args);
        EXPECT_EQ(r.kind, Kind::Error) << joined;
        EXPECT_FALSE(r.error.empty()) << joined;
    }
}

TEST(Options, HelpAndVersionWinOverEverythingElse) {
    // --help after a valid command and --version before a bogus one still give Help and Version,
    // so neither ends as a Run or an Error.
    EXPECT_EQ(ParseArguments({"write", "--help"}).kind, Kind::Help);
    EXPECT_EQ(ParseArguments({"--version", "bogus"}).kind, Kind::Version);
}

TEST(Options, HelpAndManPageTellTheSameCommandsOptionsAndExitCodes) {
    const std::string help = HelpText();
    const std::string man = ManPage("9.9");
    for (const char* word :
         {"detect", "write FILE", "read FILE", "verify FILE", "erase", "--port DEVICE",
          "--board auto|new|old", "--verify read|checksum|none", "--lock", "--size 2048|4096",
          "--json", "--quiet", "--trace FILE", "--version", "--help"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
        std::string roff;
        // The man page escapes each '-' as "\-" and puts each word on its own ".B" line, so
        // "--lock" is looked for as ".B \-\-lock\n".
        for (const char* c = word; *c; ++c) roff += (*c == '-' ? "\\-" : std::string(1, *c));
        EXPECT_NE(man.find(".B " + roff + "\n"), std::string::npos) << word;
    }
    // Exit codes in the help are indented two spaces, with the code padded to four columns before
    // its meaning.
    for (const char* code :
         {"  0   done", "  2   usage error", "  3   file error", "  4   no board found"})
        EXPECT_NE(help.find(code), std::string::npos) << code;
    EXPECT_NE(help.find("  1   the chip operation failed"), std::string::npos);
    for (const char* code : {".B 0\n", ".B 1\n", ".B 2\n", ".B 3\n", ".B 4\n"})
        EXPECT_NE(man.find(code), std::string::npos) << code;
    EXPECT_NE(man.find("vexoprog 9.9"), std::string::npos);
    // Every help line, counted from just after the previous newline (or from the start of the
    // text) up to its own newline, must be at most 79 characters.
    for (size_t at = 0; (at = help.find('\n', at)) != std::string::npos; ++at) {
        const size_t start = help.rfind('\n', at - 1);
        EXPECT_LE(at - (start == std::string::npos ? 0 : start + 1), 79u);
    }
}

TEST(Options, FormatHeaderStandardStreamsAndTheDefaultPort) {
    // "-" is kept as the file name. With no --port, the second argument becomes the only port.
    ParseResult r = ParseArguments({"--format", "bin", "write", "-"}, "usb:A10K");
    ASSERT_EQ(r.kind, ParseResult::Kind::Run) << r.error;
    EXPECT_TRUE(BinaryFile(r.options));
    EXPECT_EQ(r.options.file, "-");
    EXPECT_EQ(r.options.ports, std::vector<std::string>{"usb:A10K"});

    // Without --format, a ".BIN" name counts as raw binary in upper case as well. A --port given
    // replaces the fallback port entirely.
    r = ParseArguments({"--port", "A", "read", "CHIP.BIN"}, "B");
    ASSERT_EQ(r.kind, ParseResult::Kind::Run) << r.error;
    EXPECT_TRUE(BinaryFile(r.options)) << "a .bin name is raw binary";
    EXPECT_EQ(r.options.ports, std::vector<std::string>{"A"}) << "--port wins over VEXO_PORT";

    r = ParseArguments({"--format", "ihex", "read", "chip.bin"});
    EXPECT_FALSE(BinaryFile(r.options)) << "--format wins over the name";
    EXPECT_TRUE(ParseArguments({"--header", "read", "chip.hex"}).options.header);

    // Each must be a usage error: an unknown format, a format with erase, and --header with write,
    // with a binary file name, or with "-".
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--format", "srec", "read", "x"},
                                               {"--format", "bin", "erase"},
                                               {"--header", "write", "x.hex"},
                                               {"--header", "read", "x.bin"},
                                               {"--header", "read", "-"}}) {
        EXPECT_EQ(ParseArguments(args).kind, ParseResult::Kind::Error) << args.front();
    }
}

}  // namespace
}  // namespace vexoprog
