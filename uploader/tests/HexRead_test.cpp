// THexRead: the stepping address, Intel HEX loading with its messages, extended addresses, the
// highest used address, and agreement with srec_cat on real SDCC output.
#include "uploader/core/HexRead.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <random>

#include "uploader/tests/HexTestFiles.h"

using namespace uploader;

using namespace hextest;

namespace {

// Lower-cases the whole record, hex digits included, for the case that checks lower-case digits
// load; the unsigned char cast keeps tolower defined for bytes above 0x7F.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Replace(std::string text, size_t position, char c) {
    text[position - 1] = c;
    return text;
}

// Counts up from first and wraps past 255, so Bytes(8, 1) is 1 to 8.
std::vector<uint8_t> Bytes(unsigned count, unsigned first) {
    std::vector<uint8_t> bytes(count);
    for (unsigned i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

}  // namespace

// A fresh reader holds 2048 bytes. FillMemory leaves Address at 2048, one past the last byte,
// where NextAddress refuses to move and CurrentByte throws. From 2047, NextAddress succeeds once,
// reaching 2048, and then refuses.
TEST(THexReadState, DefaultsAndAddressStepping) {
    THexRead hex;
    EXPECT_EQ(hex.Address(), 0);
    EXPECT_EQ(hex.Format(), THexFormat::INTEL8);
    EXPECT_EQ(hex.MemorySize(), 2048);
    EXPECT_EQ(hex.UsedMemory(), 0);
    EXPECT_EQ(hex.HexFileName(), "");
    EXPECT_EQ(hex.Buffer().size(), 2048u);

    hex.FillMemory(0xA5);
    EXPECT_EQ(hex.Address(), 2048);
    EXPECT_FALSE(hex.NextAddress());
    EXPECT_EQ(hex.Address(), 2048);
    EXPECT_THROW(hex.CurrentByte(), std::out_of_range);

    hex.SetAddress(2047);
    EXPECT_EQ(hex.CurrentByte(), 0xA5);
    EXPECT_TRUE(hex.NextAddress());
    EXPECT_EQ(hex.Address(), 2048);
    EXPECT_FALSE(hex.NextAddress());
}

// A refused address keeps the previous one. Each refusal sends the message to the notifier, and a
// reader without a notifier writes it to stderr with a newline.
TEST(THexReadState, AddressAtOrPastMemorySizeIsRefusedWithAMessage) {
    THexRead hex;
    std::vector<std::string> shown;
    hex.SetNotifier([&](const std::string& message) { shown.push_back(message); });
    hex.SetAddress(100);
    for (uint16_t value : {uint16_t{2048}, uint16_t{65535}}) {
        hex.SetAddress(value);
        EXPECT_EQ(hex.Address(), 100);
    }
    EXPECT_EQ(shown, (std::vector<std::string>(2, "New Address was exceed memorysize")));

    THexRead silent;
    testing::internal::CaptureStderr();
    silent.SetAddress(4096);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "New Address was exceed memorysize\n");
}

// Setting the same size keeps both the bytes and the address. A new size gives a buffer of that
// size, and the address must stay within it, even when the size shrinks from 4096 to 1024 while
// the address is 4095.
TEST(THexReadState, MemorySizeReallocatesOnlyWhenItChanges) {
    THexRead hex;
    hex.FillMemory(0x11);
    hex.SetAddress(5);
    hex.SetMemorySize(2048);
    EXPECT_EQ(hex.Buffer(), std::vector<uint8_t>(2048, 0x11));
    EXPECT_EQ(hex.Address(), 5);

    hex.SetMemorySize(4096);
    EXPECT_EQ(hex.Buffer().size(), 4096u);
    EXPECT_LE(hex.Address(), 4096);
    hex.SetAddress(4095);
    EXPECT_EQ(hex.Address(), 4095);
    hex.SetMemorySize(1024);
    EXPECT_LE(hex.Address(), 1024) << "Address left past the new buffer";
}

// A line not starting with ':' is simply no record: empty, a comment or a leading blank. A ':'
// line must hold only hex digits at its full length, with nothing after but blanks and tabs, else
// it throws. A carriage return counts as trailing text, so the caller must strip line endings
// before calling.
TEST(THexReadRecord, IsValidRecordAcceptsRecordsAndRefusesBrokenOnes) {
    struct Case {
        std::string line;
        int expected;  // 0 false, 1 true, -1 "Invalid Hexfile format"
    };
    const std::string end = ":00000001FF";
    const Case cases[] = {
        {"", 0},
        {"; comment", 0},
        {" " + end, 0},
        {end, 1},
        {Record(0x10, 0, Bytes(16, 0)), 1},
        {end + "  \t ", 1},
        {":", -1},
        {":1", -1},
        {":G0000001FF", -1},
        {end.substr(0, 10), -1},
        {end + "x", -1},
        {end + " ;note", -1},
        {end + "\r", -1},
        {end + "00", -1},
    };
    THexRead hex;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.expected >= 0) {
            EXPECT_EQ(hex.IsValidRecord(c.line), c.expected == 1);
        } else {
            // Any exception other than Exception propagates and fails the test, and an accepted
            // line is reported as a failure.
            try {
                hex.IsValidRecord(c.line);
                ADD_FAILURE() << "accepted";
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), "Invalid Hexfile format");
            }
        }
    }
}

namespace {

struct LoadCase {
    const char* name;
    std::string text;
    std::string error;    // empty: the load succeeds
    // One past the highest byte any data record reached, so three bytes at 0x10 give 0x13.
    uint16_t usedMemory;  // checked after a successful load
    // The bytes expected after the load, including those stored before a failing record; the load
    // blanks every other byte to 0xFF.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> stored;  // all other bytes 0xFF
    uint16_t memorySize = 2048;
};

const std::vector<LoadCase>& LoadCases() {
    // As the expected messages show, r10 reads :03001000010203E7, where E7 is the two's complement
    // of 0x03 + 0x10 + 1 + 2 + 3 = 0x19. Replace positions count from 1 into this text: 6 is an
    // address digit, 9 the type's last digit, 14 and 15 the last data byte, and 16 and 17 the
    // checksum.
    static const std::string r10 = Record(0x0010, 0, {1, 2, 3});
    // Records before a failing one stay stored. A data record running past the end stores the
    // bytes that fit, then throws without the exclamation mark. A segment base record shifts data
    // by its value times 16: 0x0010 puts address 0x0002 at 0x0102, and 0x0070 plus 0x0100 reaches
    // 0x0800, past 2048 bytes. A linear base of 1 starts at 0x10000, and the latest base record
    // wins.
    static const std::vector<LoadCase> cases = {
        {"empty file", "", "", 0, {}},
        {"no record", "; comment\r\n\r\ntext\r\n", "", 0, {}},
        {"no end record", r10 + "\r\n", "", 0x13, {{0x10, {1, 2, 3}}}},
        {"data after end record", ":00000001FF\r\n" + r10, "", 0x13, {{0x10, {1, 2, 3}}}},
        {"lower case digits",
         Lower(Record(0x07AB, 0, {0xAB, 0xCD})),
         "",
         0x07AD,
         {{0x07AB, {0xAB, 0xCD}}}},
        {"LF and CR LF mixed",
         Record(0, 0, {7}) + "\n" + Record(1, 0, {8}) + "\r\n",
         "",
         2,
         {{0, {7, 8}}}},
        {"empty data record", ":00010000FF\r\n", "", 0, {}},
        {"record ending at the last byte",
         Record(0x07F8, 0, Bytes(8, 1)),
         "",
         2048,
         {{0x07F8, Bytes(8, 1)}}},
        {"record running past the end",
         Record(0x07F8, 0, Bytes(16, 1)),
         "Exceed Memory size",
         0,
         {{0x07F8, Bytes(8, 1)}}},
        {"record starting past the end",
         r10 + "\n" + Record(0x0800, 0, {1}),
         "Exceed Memory size!",
         0,
         {{0x10, {1, 2, 3}}}},
        {"highest address, not the last record",
         Record(0x0100, 0, Bytes(16, 0x40)) + "\r\n" + Record(0x0000, 0, Bytes(16, 0x80)),
         "",
         0x0110,
         {{0x0100, Bytes(16, 0x40)}, {0, Bytes(16, 0x80)}}},
        {"checksum mismatch after the bytes are stored",
         Replace(r10, 17, 'E'),
         "Invalid HexFileFormat",
         0,
         {{0x10, {1, 2, 3}}}},
        {"data byte not hexadecimal",
         Replace(Replace(r10, 14, 'G'), 15, '1'),
         "'$G1' is not a valid integer value",
         0,
         {{0x10, {1, 2}}}},
        {"address not hexadecimal",
         Replace(r10, 6, 'x'),
         "'$00x0' is not a valid integer value",
         0,
         {}},
        {"checksum not hexadecimal",
         r10.substr(0, 15) + "Z0",
         "'$Z0' is not a valid integer value",
         0,
         {{0x10, {1, 2, 3}}}},
        {"trailing blanks and tabs", r10 + " \t \r\n", "", 0x13, {{0x10, {1, 2, 3}}}},
        {"trailing text",
         r10 + "\r\n" + Record(0x20, 0, {4}) + "junk\r\n",
         "Invalid Hexfile format",
         0,
         {{0x10, {1, 2, 3}}}},
        {"cut short",
         r10 + "\r\n" + r10.substr(0, 16) + "\r\n" + Record(0x20, 0, {4}),
         "Invalid Hexfile format",
         0,
         {{0x10, {1, 2, 3}}}},
        {"only the colon", ":\r\n", "Invalid Hexfile format", 0, {}},
        {"colon and one digit", ":1\r\n", "Invalid Hexfile format", 0, {}},
        {"record not at line start is no record", "  " + r10, "", 0, {}},
        {"end and start address records are skipped",
         ":00000001FF\r\n:0400000300001234B3\r\n:04000005000000CD2A\r\n" + r10,
         "",
         0x13,
         {{0x10, {1, 2, 3}}}},
        {"extended segment address",
         ":020000020010EC\r\n" + Record(0x0002, 0, {1, 2}),
         "",
         0x0104,
         {{0x0102, {1, 2}}}},
        {"extended linear address 0", ":020000040000FA\r\n" + r10, "", 0x13, {{0x10, {1, 2, 3}}}},
        {"extended linear address 1 is past the memory",
         ":020000040001F9\r\n" + r10,
         "Exceed Memory size!",
         0,
         {}},
        {"the last base record counts",
         ":020000020010EC\r\n:020000040000FA\r\n" + r10,
         "",
         0x13,
         {{0x10, {1, 2, 3}}}},
        {"base plus address past the memory",
         ":0200000200708C\r\n" + Record(0x0100, 0, {1}),
         "Exceed Memory size!",
         0,
         {},
         2048},
        {"base record with a bad checksum",
         ":020000020010ED\r\n" + r10,
         "Invalid HexFileFormat",
         0,
         {}},
        {"base record of the wrong length",
         Record(0, 2, {0x10}) + "\r\n" + r10,
         "Invalid Hexfile format",
         0,
         {}},
        {"base record value not hexadecimal",
         ":0200000200G0EC",
         "'$00G0' is not a valid integer value",
         0,
         {}},
        {"record type not hexadecimal",
         r10 + "\r\n" + Replace(Record(0x20, 0, {4}), 9, 'G'),
         "'$0G' is not a valid integer value",
         0,
         {{0x10, {1, 2, 3}}}},
        {"20480-byte memory", Record(0x4FFF, 0, {0x42}), "", 20480, {{0x4FFF, {0x42}}}, 20480},
    };
    return cases;
}

}  // namespace

// Filling with 0x00 first shows that every load, failed ones too, blanks the whole buffer to 0xFF
// before storing. A file error is reported here as a failure rather than compared with the
// expected format message.
TEST(THexReadLoad, CasesFromFiles) {
    TempDir dir;
    for (const LoadCase& c : LoadCases()) {
        SCOPED_TRACE(c.name);
        std::string path = dir.File("case.hex");
        WriteText(path, c.text);
        THexRead hex;
        hex.SetMemorySize(c.memorySize);
        hex.FillMemory(0x00);  // the load must blank what was there
        hex.SetHexFileName(path);
        if (c.error.empty()) {
            EXPECT_TRUE(hex.LoadHexFile());
            EXPECT_EQ(hex.UsedMemory(), c.usedMemory);
        } else {
            try {
                hex.LoadHexFile();
                ADD_FAILURE() << "loaded without error";
            } catch (const EInOutError& e) {
                ADD_FAILURE() << "file error " << e.what();
            } catch (const Exception& e) {
                EXPECT_EQ(e.what(), c.error);
            }
        }
        std::vector<uint8_t> expected(c.memorySize, 0xFF);
        for (const auto& [address, bytes] : c.stored) {
            std::copy(bytes.begin(), bytes.end(), expected.begin() + address);
        }
        EXPECT_EQ(hex.Buffer(), expected);
    }
}

TEST(THexReadLoad, LinesAcrossReadChunks) {
    // Records padded with blanks and tabs so that many of them straddle the reader's 64 KiB
    // blocks; every record fills its own 16 bytes, so a record lost at a seam shows.
    std::mt19937 random(11);
    std::vector<uint8_t> expected(20480);
    for (auto& b : expected) b = static_cast<uint8_t>(random());
    std::string text;
    // Address 0 gets no blanks and a bare LF, while address 16 gets 16 blanks, a tab and CR LF.
    // Padding of 0 to 52 blanks shifts each record's place against the block seams.
    for (unsigned address = 0; address < 20480; address += 16) {
        std::vector<uint8_t> bytes(expected.begin() + address, expected.begin() + address + 16);
        text += "; record\r\n" + Record(address, 0, bytes) + std::string(address % 53, ' ') +
                (address % 48 ? "\t\r\n" : "\n");
    }
    // Below 64 KiB there would be no seam to cross.
    ASSERT_GT(text.size(), 65536u);
    TempDir dir;
    WriteText(dir.File("big.hex"), text);
    THexRead hex;
    hex.SetMemorySize(20480);
    hex.SetHexFileName(dir.File("big.hex"));
    ASSERT_TRUE(hex.LoadHexFile());
    EXPECT_EQ(hex.Buffer(), expected);
    EXPECT_EQ(hex.UsedMemory(), 20480);

    // LoadHexText must give the same image from the text, with no file involved.
    THexRead fromText;
    fromText.SetMemorySize(20480);
    ASSERT_TRUE(fromText.LoadHexText(text));
    EXPECT_EQ(fromText.Buffer(), expected);
    EXPECT_EQ(fromText.UsedMemory(), 20480);
}

// A base set by one file never places the next one's data, whatever that file's first line.
TEST(THexReadLoad, ABaseLastsUntilTheNextFile) {
    // The segment base 0x0010 puts the first file's byte 5 at 0x100.
    const std::string withBase = Record(0, 2, {0x00, 0x10}) + "\r\n" + Record(0, 0, {5}) + "\r\n";
    const std::string data = Record(0, 0, {6}) + "\r\n:00000001FF\r\n";
    // The second file starts with a data record, a comment line or an empty line.
    const std::string seconds[] = {data, ";saved by the uploader\r\n" + data, "\r\n" + data};
    TempDir dir;
    for (const std::string& second : seconds) {
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(second.substr(0, 12) + (fromFile ? " (file)" : " (text)"));
            THexRead hex;
            const auto load = [&](const std::string& text) {
                if (!fromFile) return hex.LoadHexText(text);
                WriteText(dir.File("load.hex"), text);
                hex.SetHexFileName(dir.File("load.hex"));
                return hex.LoadHexFile();
            };
            ASSERT_TRUE(load(withBase));
            ASSERT_EQ(hex.Buffer()[0x100], 5);
            ASSERT_TRUE(load(second));
            EXPECT_EQ(hex.Buffer()[0], 6);
            // 0xFF at 0x100 shows that the second load blanked the buffer, and 6 at 0 shows that
            // the old base no longer applies.
            EXPECT_EQ(hex.Buffer()[0x100], 0xFF);
        }
    }
}

TEST(THexReadLoad, FileErrorsAreInOutErrorsAndLeaveTheBufferBlank) {
    TempDir dir;
    // A missing file, a folder and an empty name. Each must raise an EInOutError whose message
    // quotes the name, and each must still blank the buffer that was filled with 0x42.
    const std::string names[] = {dir.File("missing.hex"), dir.Path().string(), ""};
    for (const std::string& name : names) {
        THexRead hex;
        hex.FillMemory(0x42);
        hex.SetHexFileName(name);
        try {
            hex.LoadHexFile();
            ADD_FAILURE() << "loaded " << name;
        } catch (const EInOutError& e) {
            EXPECT_NE(std::string(e.what()).find("\"" + name + "\""), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(hex.Buffer(), std::vector<uint8_t>(2048, 0xFF));
        EXPECT_EQ(hex.UsedMemory(), 0);
    }
}

TEST(THexReadLoad, SdccOutputLoadsAsSrecCatReadsIt) {
    if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat not installed";
    TempDir dir;
    for (const char* name :
         {"blink.ihx", "blink.hex", "echo.ihx", "echo.hex", "crc.ihx", "crc.hex"}) {
        SCOPED_TRACE(name);
        THexRead hex;
        hex.SetMemorySize(4096);
        hex.SetHexFileName(Fixture(name));
        ASSERT_TRUE(hex.LoadHexFile());
        // The buffer is compared byte for byte with srec_cat's image of the same file at 4096
        // bytes.
        SrecResult whole = SrecImage(dir, Fixture(name), 4096);
        ASSERT_EQ(whole.status, 0) << whole.messages;
        EXPECT_EQ(hex.Buffer(), whole.binary);
        // srec_cat's image without padding ends at the highest address the file reaches.
        SrecResult used = SrecImage(dir, Fixture(name));
        ASSERT_EQ(used.status, 0) << used.messages;
        EXPECT_EQ(hex.UsedMemory(), used.binary.size());
    }
}

TEST(THexReadLoad, RefusesWhatIsNoImageFileBeforeReadingIt) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and /dev/zero are POSIX; files/ tests the Windows devices";
#else
    TempDir dir;
    fs::create_directory(dir.File("folder"));
    // A FIFO would block a reader with no writer, and /dev/zero never ends, so both must be
    // refused by their file type before any read.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    WriteText(dir.File("huge.hex"), ":00000001FF\r\n");
    // 16 MiB plus one byte is 16777217, one over the limit; only the first 13 bytes hold text, and
    // the rest are zeros.
    fs::resize_file(dir.File("huge.hex"), 16 * 1024 * 1024 + 1);
    const std::pair<std::string, std::string> cases[] = {
        {dir.File("fifo"), "not a regular file (a device, a pipe or a socket)"},
        {"/dev/zero", "not a regular file (a device, a pipe or a socket)"},
        {dir.File("huge.hex"), "larger than 16 MiB (16777217 bytes)"},
        {dir.File("folder"), "Is a directory"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        THexRead hex;
        hex.FillMemory(0x42);
        hex.SetHexFileName(name);
        try {
            hex.LoadHexFile();
            ADD_FAILURE() << "loaded " << name;
        } catch (const EInOutError& e) {
            // Each refusal has the form Cannot open file, the quoted name, a colon and the reason.
            EXPECT_EQ(e.what(), "Cannot open file \"" + name + "\": " + reason);
        }
        EXPECT_EQ(hex.Buffer(), std::vector<uint8_t>(2048, 0xFF));
        EXPECT_EQ(hex.UsedMemory(), 0);
    }
#endif
}
