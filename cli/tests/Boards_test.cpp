// vexoprog's core against simulated boards of both generations on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "cli/tests/CliFixture.h"
#include "downloader/core/UHexFile.h"

namespace vexoprog::testing {
namespace {

using boardsim::Chip;
using boardsim::Fault;
using boardsim::FaultKind;
using boardsim::Generation;

// Runs each TEST_P below twice, once against a simulated board of each generation, on top of the
// CliTest fixture's boards, streams and Run helper.
class EachGeneration : public CliTest, public ::testing::WithParamInterface<Generation> {
protected:
    // True for the old generation; tests use it where the reported generation name or the file
    // reader's path depends on it.
    bool Old() const { return GetParam() == Generation::Old; }
    // Writes the image as Intel HEX text into the test directory and returns its path; every call
    // uses the name image.hex.
    std::string File(const std::vector<uint8_t>& image) {
        return dir_.Write("image.hex", HexText(image));
    }
};

// The name lambda turns each parameter into a suffix, so test names end in /New or /Old instead of
// a bare index.
INSTANTIATE_TEST_SUITE_P(Cli, EachGeneration, ::testing::Values(Generation::New, Generation::Old),
                         [](const auto& param) {
                             return param.param == Generation::New ? std::string("New")
                                                                   : std::string("Old");
                         });

// The 89C55 is reported by its chip name and its full size of 20480 bytes, and the chip name also
// reaches the printed table in out_.
TEST_P(EachGeneration, DetectNamesPortGenerationChipAndSize) {
    AddBoard("A", GetParam(), Chip::AT89C55);
    EXPECT_EQ(Run(Args({"detect"})), ExitDone);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].info.port, "A");
    EXPECT_EQ(reports_[0].info.generation, Old() ? "old" : "new");
    EXPECT_EQ(reports_[0].info.chip, "89C55");
    EXPECT_EQ(reports_[0].info.size, 20480u);
    EXPECT_NE(out_.str().find("89C55"), std::string::npos) << out_.str();
}

// Run is given no --port here, so the system list is searched in order: the silent ttyS0 gives no
// answer and the search goes on to ttyS1, whose board is the one reported.
TEST_P(EachGeneration, WithoutPortTheSystemListIsSearchedAndTheBoardUsed) {
    AddBoard("ttyS0", GetParam(), Chip::AT89C51, 0, {Fault{FaultKind::Silence}});
    AddBoard("ttyS1", GetParam(), Chip::AT89C51);
    EXPECT_EQ(Run({"detect"}), ExitDone);
    EXPECT_EQ(reports_.at(0).info.port, "ttyS1");
    EXPECT_EQ(reports_.at(0).info.chip, "89C51");
}

// A board whose checksum is off by one tells which check each verify mode ran.
TEST_P(EachGeneration, WriteProgramsTheFileAndVerifiesAsAsked) {
    // 300 bytes, so a byte just past the file's end can be checked.
    const auto image = Pattern(300);
    const struct {
        const char* mode;
        int code;
    } cases[] = {{"read", ExitDone}, {"checksum", ExitChipFailed}, {"none", ExitDone}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Both lists are cleared together so each case starts with one fresh board under the same
        // name A.
        boards_.clear();
        names_.clear();
        auto& board =
            AddBoard("A", GetParam(), Chip::AT89C52, 0, {Fault{FaultKind::WrongChecksum}});
        EXPECT_EQ(Run(Args({"--verify", c.mode, "write", File(image)})), c.code) << err_.str();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), board.Flash().begin()));
        // The byte right after the image keeps the erased value 0xFF, so the write stops at the
        // file's end.
        EXPECT_EQ(board.Flash()[image.size()], 0xFF);
        const std::string& result = reports_.at(0).outcome.result;
        if (c.code == ExitDone) {
            EXPECT_EQ(result, "done");
            EXPECT_EQ(reports_.at(0).outcome.chip, "written");
        } else {
            // The checksum is no read-back: no byte of the chip is named.
            EXPECT_EQ(result.rfind("checksum failed: the board's checksum ", 0), 0u) << result;
            EXPECT_NE(result.find("; the chip is written"), std::string::npos) << result;
            EXPECT_EQ(reports_.at(0).outcome.detail, "");
            EXPECT_EQ(err_.str().find("differ"), std::string::npos) << err_.str();
        }
    }
    // A board without the checksum fault passes --verify checksum, so exit 1 above came from the
    // fault and not from the checksum path failing on its own.
    boards_.clear();
    names_.clear();
    AddBoard("A", GetParam());
    EXPECT_EQ(Run(Args({"--verify", "checksum", "write", File(image)})), ExitDone) << err_.str();
}

TEST_P(EachGeneration, WriteWithLockLocksTheChip) {
    auto& board = AddBoard("A", GetParam());
    EXPECT_EQ(Run(Args({"--lock", "write", File(Pattern(64))})), ExitDone) << err_.str();
    EXPECT_TRUE(board.Locked());
}

TEST_P(EachGeneration, ReadSavesTheWholeChip) {
    auto& board = AddBoard("A", GetParam(), Chip::AT89C51);
    const auto image = Pattern(4096);
    // An AT89C51 holds 4096 bytes, so the pattern fills the whole chip and the saved file must
    // equal it byte for byte.
    std::copy(image.begin(), image.end(), board.Flash().begin());
    const std::string file = dir_.File("chip.hex");
    EXPECT_EQ(Run(Args({"read", file})), ExitDone) << err_.str();
    downloader::THexFile saved;
    saved.SetSize(4096);
    saved.LoadFromFile(file);
    EXPECT_EQ(saved.Data(), image);
}

TEST_P(EachGeneration, VerifyNamesHowManyBytesDifferAndTheFirst) {
    auto& board = AddBoard("A", GetParam());
    auto image = Pattern(100);
    // The file's byte 5 is set to 0x83 and the chip is loaded with the same image, so the first
    // verify must pass.
    image[5] = 0x83;
    std::copy(image.begin(), image.end(), board.Flash().begin());
    EXPECT_EQ(Run(Args({"verify", File(image)})), ExitDone) << err_.str();
    EXPECT_FALSE(GotAny(board, "ew"));

    // Three bytes now differ: byte 5 becomes 0xC3, byte 40 has bit 0 flipped and byte 99 has bit 1
    // flipped; the first in address order is 0x0005, which the detail names with both values.
    board.Flash()[5] = 0xC3;
    board.Flash()[40] ^= 1;
    board.Flash()[99] ^= 2;
    EXPECT_EQ(Run(Args({"verify", File(image)})), ExitChipFailed);
    EXPECT_EQ(reports_.at(0).outcome.detail,
              "verify: 3 bytes differ; first at 0x0005: file 83, chip C3");
    // Said once on standard error, in the failure's own line.
    const std::string line =
        "A: verify failed: 3 bytes differ; first at 0x0005: file 83, chip C3; the chip is "
        "untouched\n";
    // The failure's line must appear on standard error, and the search after its end must not find
    // the count again, so it is printed only once.
    const size_t at = err_.str().find(line);
    EXPECT_NE(at, std::string::npos) << err_.str();
    EXPECT_EQ(err_.str().find("3 bytes differ", at + line.size()), std::string::npos) << err_.str();
    EXPECT_FALSE(GotAny(board, "ew"));
}

TEST_P(EachGeneration, AWriteWhoseReadBackDiffersSaysWhere) {
    auto& board = AddBoard("A", GetParam());
    auto image = Pattern(64);
    image[0] = 0x12;
    image[5] = 0x83;
    // A cell that does not take its value: flipped after every write.
    board.SetFlashObserver([&board] {
        if (board.Flash()[0] == 0x12 && board.Flash()[5] == 0x83) board.Flash()[5] = 0xC3;
    });
    EXPECT_EQ(Run(Args({"write", File(image)})), ExitChipFailed);
    EXPECT_EQ(reports_.at(0).outcome.result,
              "verify failed: 1 byte differs; first at 0x0005: file 83, chip C3; the chip is "
              "written");
    EXPECT_EQ(reports_.at(0).outcome.detail,
              "verify: 1 byte differs; first at 0x0005: file 83, chip C3");
}

TEST_P(EachGeneration, EraseBlanksTheChipOrSaysItIsNotBlank) {
    auto& board = AddBoard("A", GetParam());
    // The first 10 bytes are zeroed so the erase must really blank them before every byte reads
    // 0xFF.
    std::fill(board.Flash().begin(), board.Flash().begin() + 10, 0x00);
    EXPECT_EQ(Run(Args({"erase"})), ExitDone) << err_.str();
    EXPECT_TRUE(std::all_of(board.Flash().begin(), board.Flash().end(),
                            [](uint8_t b) { return b == 0xFF; }));

    boards_.clear();
    names_.clear();
    // A fresh board whose erase leaves the chip not blank: the result says it is partly written,
    // and the outcome's chip state says the same.
    AddBoard("A", GetParam(), Chip::AT89C52, 0, {Fault{FaultKind::EraseNotBlank, 0, 10}});
    EXPECT_EQ(Run(Args({"erase"})), ExitChipFailed);
    EXPECT_EQ(reports_.at(0).outcome.result,
              "erase failed: the chip did not erase blank; the chip is partly written and must "
              "be erased before use");
    EXPECT_EQ(reports_.at(0).outcome.chip, "partly written");
}

// Files that must never reach the board: each is refused before the chip is touched.
TEST_P(EachGeneration, BadFilesAreFileErrorsAndTheChipIsNotTouched) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"checksum", ":0400000001020304F1\n:00000001FF\n"},
        {"not hex", ":04000000010203G4F2\n:00000001FF\n"},
        {"no data", ":00000001FF\n"},
        {"all FF", ":04000000FFFFFFFF00\n:00000001FF\n"},
        {"beyond the chip", HexText({1, 2, 3, 4}, 0x2000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boards_.clear();
        names_.clear();
        auto& board = AddBoard("A", GetParam());  // 89C52: 8192 bytes
        // Every case must end in exit 3 before any erase, read or write reaches the fresh board.
        EXPECT_EQ(Run(Args({"write", dir_.Write("bad.hex", c.text)})), ExitFileError) << err_.str();
        EXPECT_FALSE(GotAny(board, "esw"));
    }
    boards_.clear();
    names_.clear();
    AddBoard("A", GetParam());
    // A file that does not exist is a file error as well.
    EXPECT_EQ(Run(Args({"write", dir_.File("missing.hex")})), ExitFileError);
}

TEST_P(EachGeneration, ReadIntoAFolderThatDoesNotExistIsAFileError) {
    AddBoard("A", GetParam(), Chip::AT89C51);
    // The folder of the output path does not exist, so saving the read chip fails as a file error.
    EXPECT_EQ(Run(Args({"read", dir_.File("no/such/dir/chip.hex")})), ExitFileError) << err_.str();
}

TEST_P(EachGeneration, NoBoardAndALostPortAreExitFour) {
    AddBoard("A", GetParam(), Chip::AT89C52, 0, {Fault{FaultKind::Silence}});
    EXPECT_EQ(Run(Args({"detect"})), ExitNoBoard);
    // A silent board on the named port gives exit 4 with a reason naming that port.
    EXPECT_NE(reports_.at(0).outcome.result.find("no board answered on A"), std::string::npos);
    // Args' second argument names the port; no board exists there, so opening it fails and the
    // reason follows "no board found: ".
    EXPECT_EQ(Run(Args({"detect"}, "nothing-here")), ExitNoBoard);
    // A port that cannot be opened says why.
    EXPECT_NE(reports_.at(0).outcome.result.find("no board found: "), std::string::npos)
        << reports_.at(0).outcome.result;

    boards_.clear();
    names_.clear();
    AddBoard("A", GetParam());
    // The port is unplugged partway through the write; losing the port is exit 4, like not finding
    // a board.
    SetTrip(TestPort::Trip::Unplug, 'w', 20);
    EXPECT_EQ(Run(Args({"write", File(Pattern(200))})), ExitNoBoard) << err_.str();
}

TEST_P(EachGeneration, TheSmallChipNeedsASizeAndHasNoChecksum) {
    const auto image = Pattern(100);
    const struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"write", File(image)}, ExitUsage},
        {{"--size", "2048", "--verify", "checksum", "write", File(image)}, ExitUsage},
        {{"--size", "4096", "write", File(image)}, ExitDone},
        {{"detect"}, ExitDone},
    };
    for (const auto& c : cases) {
        boards_.clear();
        names_.clear();
        // An AT89C2051 simulated with 4096 bytes: write needs --size, --verify checksum is refused
        // with --size 2048, --size 4096 writes, and detect needs no size.
        auto& board = AddBoard("A", GetParam(), Chip::AT89C2051, 4096);
        EXPECT_EQ(Run(Args(c.args)), c.code) << c.args.front() << err_.str();
        if (c.code == ExitUsage) {
            // A usage error is found before the chip is touched.
            EXPECT_FALSE(GotAny(board, "esw"));
        }
        // detect writes nothing, so only the write case is compared against the image.
        if (c.code == ExitDone && c.args.back() != "detect") {
            EXPECT_TRUE(std::equal(image.begin(), image.end(), board.Flash().begin()));
        }
    }
    boards_.clear();
    names_.clear();
    AddBoard("A", GetParam());
    // On the 89C52 a --size 2048 erase is refused as a usage error too.
    EXPECT_EQ(Run(Args({"--size", "2048", "erase"})), ExitUsage);
}

TEST_P(EachGeneration, AStopMidWriteIsExitOneAndSaysTheChipMustBeErased) {
    AddBoard("A", GetParam());
    // A stop request raised partway through the write leaves the chip partly written, so the
    // outcome is exit 1 and asks for an erase.
    SetTrip(TestPort::Trip::Stop, 'w', 50);
    EXPECT_EQ(Run(Args({"write", File(Pattern(200))})), ExitChipFailed);
    EXPECT_NE(reports_.at(0).outcome.result.find("must be erased"), std::string::npos)
        << reports_.at(0).outcome.result;
}

TEST_P(EachGeneration, AStopBeforeTheChipIsTouchedIsExitFour) {
    auto& board = AddBoard("A", GetParam(), Chip::AT89C51);
    // The stop arrives during the read, before any change to the chip, so the outcome is exit 4
    // and no output file is left behind.
    SetTrip(TestPort::Trip::Stop, 'r', 10);
    EXPECT_EQ(Run(Args({"read", dir_.File("chip.hex")})), ExitNoBoard);
    EXPECT_NE(reports_.at(0).outcome.result.find("interrupted"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("chip.hex")));
    (void)board;
}

TEST_F(CliTest, TwoBoardsAtOnceOneFailingGiveATableAndTheWorstCode) {
    auto& good = AddBoard("A", Generation::New);
    auto& bad =
        AddBoard("B", Generation::Old, Chip::AT89C51, 0, {Fault{FaultKind::EraseNotBlank, 0, 10}});
    const auto image = Pattern(128);
    const std::string file = dir_.Write("image.hex", HexText(image));
    // Board A writes while board B fails its erase; the run returns the worse code, exit 1, and B
    // is never written.
    EXPECT_EQ(Run({"--port", "A", "--port", "B", "write", file}), ExitChipFailed);
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_EQ(reports_[0].outcome.code, ExitDone);
    EXPECT_EQ(reports_[1].outcome.code, ExitChipFailed);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), good.Flash().begin()));
    EXPECT_FALSE(GotAny(bad, "w"));
    const std::string table = out_.str();
    // The table holds a row for port A, a "done" result for it and B's erase failure.
    EXPECT_NE(table.find("A  "), std::string::npos) << table;
    EXPECT_NE(table.find("  done  "), std::string::npos) << table;
    EXPECT_NE(table.find("erase failed: the chip did not erase blank"), std::string::npos) << table;

    EXPECT_EQ(Run({"--json", "--port", "A", "--port", "B", "detect"}), ExitDone);
    // out_ is not cleared between the runs, so the first JSON object must start exactly where the
    // table ends, at offset table.size(), with board A's fields first.
    EXPECT_EQ(out_.str().find("{\"port\":\"A\",\"board\":\"new\",\"part\":\"89C52\",\"size\":8192,"
                              "\"command\":\"detect\",\"exit\":0"),
              table.size())
        << out_.str();
}

// The system's words for a port go beside it in the table and the JSON, a "usb:SERIAL" port
// included; a search that finds no board names the machine's candidates.
TEST_F(CliTest, PortsAreDescribedAndANoBoardSearchListsTheCandidates) {
    AddBoard("/dev/ttyUSB0", Generation::New);
    AddBoard("/dev/ttyS0", Generation::New, Chip::AT89C52, 0, {Fault{FaultKind::Silence}});
    // Port descriptions: path, the system's words, two USB ids and a serial; ttyS0 has none, so
    // its candidate line holds only the path.
    portInfo_ = {{"/dev/ttyS0", "", std::nullopt, std::nullopt, ""},
                 {"/dev/ttyUSB0", "FT232R USB UART", 0x0403, 0x6001, "A10K3QZ1"}};
    EXPECT_EQ(Run({"--port", "/dev/ttyUSB0", "detect"}), ExitDone);
    EXPECT_EQ(reports_.at(0).info.description, "FT232R USB UART");
    // The description closes the port's table row.
    EXPECT_NE(out_.str().find("  FT232R USB UART\n"), std::string::npos) << out_.str();
    EXPECT_FALSE(NoBoardAnswered(reports_));

    // The stream is emptied so the next check sees only the JSON run's output.
    out_.str("");
    EXPECT_EQ(Run({"--json", "--port", "/dev/ttyUSB0", "detect"}), ExitDone);
    EXPECT_NE(out_.str().find(",\"description\":\"FT232R USB UART\"}"), std::string::npos)
        << out_.str();

    EXPECT_EQ(Run({"--port", "/dev/ttyS0", "detect"}), ExitNoBoard);
    // The silent ttyS0 is the only port searched and no board answered there, so the candidate
    // list is due.
    EXPECT_TRUE(NoBoardAnswered(reports_));
    EXPECT_EQ(CandidatePorts(portInfo_),
              "candidate ports:\n"
              "  /dev/ttyS0\n"
              "  /dev/ttyUSB0  FT232R USB UART  usb:A10K3QZ1\n");
    // With no ports at all the list says none and points to --port.
    EXPECT_EQ(CandidatePorts({}), "candidate ports: none (a pseudo-terminal needs --port)\n");

    // A board lost midway was found: no list then.
    SetTrip(TestPort::Trip::Unplug, 'w', 20);
    const std::string file = dir_.Write("image.hex", HexText(Pattern(200)));
    // This board answered and was then unplugged mid-write, so exit 4 here does not count as no
    // board answering.
    EXPECT_EQ(Run({"--port", "/dev/ttyUSB0", "write", file}), ExitNoBoard);
    EXPECT_FALSE(NoBoardAnswered(reports_));
}

TEST_F(CliTest, BoardChoiceRestrictsTheProbe) {
    AddBoard("A", Generation::Old);
    // --board new skips the probe for the old generation, so the old board on A is not found;
    // --board old finds it.
    EXPECT_EQ(Run(Args({"--board", "new", "detect"})), ExitNoBoard);
    EXPECT_EQ(Run(Args({"--board", "old", "detect"})), ExitDone);
}

// srec_cat and objcopy open their Intel HEX with an extended linear address record. The
// fixture is `srec_cat blink.ihx -Intel -o blink-srec_cat.hex -Intel` (srec_cat 1.64) of the SDCC
// program in tests/fixtures/sdcc. The downloader's reader takes it once it has the 02/04
// extension (branch dl); the uploader's reader has it already.
TEST_P(EachGeneration, SrecCatOutputOfAnSdccProgramProgramsLikeItsPackihxFile) {
    const std::string packihx = VEXO_SOURCE_DIR "/tests/fixtures/sdcc/blink.hex";
    const std::string srec = VEXO_SOURCE_DIR "/cli/tests/fixtures/blink-srec_cat.hex";
    // Only the new-generation path reads the file with the downloader's reader, so only there is
    // that reader probed for the record type named above.
    if (!Old()) {
        downloader::THexFile probe;
        probe.SetSize(16);
        try {
            probe.LoadFromText(":020000040000FA\n:00000001FF\n");
        } catch (const downloader::EHexFile&) {
            // If the reader throws EHexFile on that record, the test is skipped rather than
            // failed.
            GTEST_SKIP()
                << "the downloader's reader refuses 02/04 records until branch dl is merged";
        }
    }
    auto& board = AddBoard("A", GetParam());
    EXPECT_EQ(Run(Args({"write", srec})), ExitDone) << err_.str();
    auto& other = AddBoard("B", GetParam());
    EXPECT_EQ(Run(Args({"write", packihx}, "B")), ExitDone) << err_.str();
    // Both files must program the same bytes, and byte 0 must differ from 0xFF so an empty program
    // cannot pass.
    EXPECT_EQ(board.Flash(), other.Flash());
    EXPECT_NE(board.Flash()[0], 0xFF);
}

// The file is read and checked before any port: a file error is exit 3 at once, however many
// ports there are to search.
TEST_F(CliTest, AFileErrorComesBeforeAnyPortIsOpened) {
    auto& board = AddBoard("ttyS0", Generation::New);
    const struct {
        const char* name;
        std::string text;
        bool missing;
        const char* result;
    } cases[] = {
    // The system's own words for a missing file.
#ifdef _WIN32
        {"missing.hex", "", true, "missing.hex\": File not found"},
#else
        {"missing.hex", "", true, "missing.hex\": No such file or directory"},
#endif
        // A raw binary is no HEX file: said so, not "blank".
        {"image.raw", std::string("\x02\x00\x03\xFF\x12\x34", 6), false,
         "image.raw: not an Intel HEX file (for a raw binary give --format bin)"},
        {"blank.hex", ":04000000FFFFFFFF00\n:00000001FF\n", false,
         "blank.hex: nothing to write: every byte of the file is FF"},
        {"bad.hex", ":0400000001020304F1\n:00000001FF\n", false, "bad.hex: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The missing case builds only the path; the others write the text into the test directory
        // first.
        const std::string file = c.missing ? dir_.File(c.name) : dir_.Write(c.name, c.text);
        EXPECT_EQ(Run({"write", file}), ExitFileError) << err_.str();
        ASSERT_EQ(reports_.size(), 1u);
        EXPECT_NE(reports_[0].outcome.result.find(c.result), std::string::npos)
            << reports_[0].outcome.result;
        // A file error yields a single report with no port and zero seconds: no board was tried.
        EXPECT_EQ(reports_[0].info.port, "");
        EXPECT_EQ(reports_[0].seconds, 0.0);
        // The same reason is printed to standard error after the "vexoprog: " prefix.
        EXPECT_NE(err_.str().find("vexoprog: " + reports_[0].outcome.result), std::string::npos)
            << err_.str();
    }
    // The board on ttyS0 received nothing, so no search began.
    EXPECT_TRUE(board.Received().empty()) << "no port was opened";
}

// Raw binary from address 0: by --format bin or a .bin name, in and out; plain Intel HEX out
// by default; standard input and output for "-".
TEST_F(CliTest, BinaryAndStandardStreamsInAndOut) {
    auto& board = AddBoard("A", Generation::New, Chip::AT89C51);
    const std::vector<uint8_t> image = Pattern(300);
    const std::string bytes(image.begin(), image.end());
    // The .bin name alone makes the file raw binary, loaded from address 0 without --format.
    EXPECT_EQ(Run({"--port", "A", "write", dir_.Write("image.bin", bytes)}), ExitDone)
        << err_.str();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), board.Flash().begin()));
    // Byte 300, just past the 300-byte file, stays erased.
    EXPECT_EQ(board.Flash()[300], 0xFF);

    // The chip is blanked by hand so the write from standard input has to put every byte back.
    std::fill(board.Flash().begin(), board.Flash().end(), 0xFF);
    in_.str(bytes);
    EXPECT_EQ(Run({"--port", "A", "--format", "bin", "write", "-"}), ExitDone) << err_.str();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), board.Flash().begin()));
    // clear() resets the stream's end-of-file state left by the previous run before the new text
    // is given.
    in_.clear();
    in_.str(HexText(image));
    EXPECT_EQ(Run({"--port", "A", "verify", "-"}), ExitDone) << err_.str();

    // read - : plain Intel HEX of the whole chip on standard output, readable by the
    // downloader's reader; the table is the caller's to place.
    EXPECT_EQ(Run({"--port", "A", "read", "-"}), ExitDone) << err_.str();
    // read - sends the image to data_, apart from the table in out_.
    const std::string hex = data_.str();
    EXPECT_EQ(hex.rfind(":10000000", 0), 0u) << hex.substr(0, 40);
    // The last 12 characters are the end-of-file record and its newline.
    EXPECT_EQ(hex.substr(hex.size() - 12), ":00000001FF\n");
    // Each record carries 16 bytes, so 4096 bytes take 4096 / 16 = 256 records, plus the
    // end-of-file record: 257 lines.
    EXPECT_EQ(std::count(hex.begin(), hex.end(), '\n'), 4096 / 16 + 1);
    downloader::THexFile back;
    back.SetSize(4096);
    back.LoadFromText(hex);
    EXPECT_EQ(back.Data(), board.Flash());

    // The .bin name makes read save raw bytes, which must equal the whole flash.
    const std::string bin = dir_.File("chip.bin");
    EXPECT_EQ(Run({"--port", "A", "read", bin}), ExitDone) << err_.str();
    std::ifstream saved(bin, std::ios::binary);
    const std::vector<uint8_t> raw{std::istreambuf_iterator<char>(saved),
                                   std::istreambuf_iterator<char>()};
    EXPECT_EQ(raw, board.Flash());

    // --header: the window's own file, its comment line first.
    const std::string windows = dir_.File("windows.hex");
    EXPECT_EQ(Run({"--port", "A", "--header", "read", windows}), ExitDone) << err_.str();
    std::ifstream headed(windows);
    std::string first;
    std::getline(headed, first);
    // With --header the saved file's first line begins with ';'.
    EXPECT_EQ(first.rfind(';', 0), 0u) << first;

    // A binary larger than the chip never reaches it.
    board.Flash()[0] = 0x00;
    EXPECT_EQ(Run({"--port", "A", "write", dir_.Write("big.bin", std::string(5000, '\x11'))}),
              ExitFileError);
    // The 5000-byte file is measured against the chip's 4096 bytes and refused as a file error.
    EXPECT_NE(reports_.at(0).outcome.result.find("5000 bytes, more than the chip's 4096"),
              std::string::npos)
        << reports_.at(0).outcome.result;
    EXPECT_EQ(board.Flash()[0], 0x00);
}

// detect without --port looks at every port and lists every board; the ports without one are
// left out, unless no port has one.
TEST_F(CliTest, DetectWithoutPortListsEveryBoard) {
    AddBoard("ttyS0", Generation::New, Chip::AT89C55);
    AddBoard("ttyS1", Generation::New, Chip::AT89C52, 0, {Fault{FaultKind::Silence}});
    AddBoard("ttyUSB0", Generation::Old, Chip::AT89C51);
    // This AT89C2051 is simulated with 2048 bytes and is reported under the name 89C2051/4051.
    AddBoard("ttyUSB1", Generation::Old, Chip::AT89C2051, 2048);
    EXPECT_EQ(Run({"--json", "detect"}), ExitDone) << err_.str();
    // The silent ttyS1 gets no report, so four ports give three reports in port order.
    ASSERT_EQ(reports_.size(), 3u) << out_.str();
    EXPECT_EQ(reports_[0].info.port, "ttyS0");
    EXPECT_EQ(reports_[0].info.chip, "89C55");
    EXPECT_EQ(reports_[1].info.port, "ttyUSB0");
    EXPECT_EQ(reports_[1].info.generation, "old");
    EXPECT_EQ(reports_[2].info.chip, "89C2051/4051");
    const std::string json = out_.str();
    // One JSON line per board found.
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 3) << json;
    EXPECT_EQ(err_.str().find("ttyS1"), std::string::npos) << err_.str();

    boards_.clear();
    names_.clear();
    // When no port has a board, the reasons of every port are joined into one report.
    AddBoard("ttyS0", Generation::New, Chip::AT89C52, 0, {Fault{FaultKind::Silence}});
    AddBoard("ttyS1", Generation::New, Chip::AT89C52, 0, {Fault{FaultKind::Silence}});
    EXPECT_EQ(Run({"detect"}), ExitNoBoard);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].outcome.result,
              "no board on any port: no board answered on ttyS0; no board answered on ttyS1");
    EXPECT_TRUE(NoBoardAnswered(reports_));
}

TEST_F(CliTest, VexoPortIsThePortWhenNoneIsGiven) {
    AddBoard("ttyS0", Generation::New, Chip::AT89C52, 0, {Fault{FaultKind::Silence}});
    AddBoard("B", Generation::Old, Chip::AT89C51);
    // Run's second argument names port B; with no --port, B is used rather than searching from
    // ttyS0, while an explicit --port ttyS0 still wins.
    EXPECT_EQ(Run({"detect"}, "B"), ExitDone) << err_.str();
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].info.port, "B");
    EXPECT_EQ(Run({"--port", "ttyS0", "detect"}, "B"), ExitNoBoard);
}

// Too few descriptors for the boards asked for: one clear exit 4 for each, the table or JSON
// still follows, and no port is touched.
TEST_F(CliTest, TooFewDescriptorsIsExitFourBeforeAnyPort) {
    std::vector<std::string> args{"--json"};
    for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H"}) {
        AddBoard(name, Generation::New);
        args.insert(args.end(), {"--port", name});
    }
    args.push_back("detect");
    size_t asked = 0;
    // The hook records what it was asked for and refuses anything above 12 descriptors, which
    // eight boards exceed.
    descriptors_ = [&asked](size_t needed) {
        asked = needed;
        return needed > 12 ? std::string("too few file descriptors: ...") : std::string();
    };
    EXPECT_EQ(Run(args), ExitNoBoard);
    // The run asks for exactly DescriptorsNeeded for all eight boards at once.
    EXPECT_EQ(asked, DescriptorsNeeded(options_, 8));
    EXPECT_GT(asked, 12u);
    ASSERT_EQ(reports_.size(), 8u);
    // Every board gets its own report carrying the hook's message, and the JSON still prints one
    // line per board.
    for (const auto& r : reports_) EXPECT_EQ(r.outcome.result, "too few file descriptors: ...");
    const std::string json = out_.str();
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 8) << json;
    // None of the eight boards received a byte: the descriptor check comes before any port.
    for (const auto& board : boards_) EXPECT_TRUE(board->Received().empty());
}

}  // namespace
}  // namespace vexoprog::testing
