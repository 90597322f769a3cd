// THexFile: byte access, Intel HEX reading and writing, the safe save, and agreement with an
// independent reader (srec_cat) and real SDCC output.
#include "downloader/core/UHexFile.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "files/testing/FixedCalendar.h"

using namespace downloader;

namespace fs = std::filesystem;

namespace {

// TempDir: a scratch directory under the system temp folder that is made when the object is built
// and removed, with everything in it, when it goes out of scope. Files left by a failing case
// therefore never reach the next test.
class TempDir {
public:
    TempDir() {
        // A fresh name of our own: mkdtemp is not there on Windows.
        std::random_device random;
        // create_directory returns false when the name is already taken, so the loop draws another
        // random number until it has made a directory of its own. Two TempDirs alive at once never
        // share a path.
        do {
            path_ = fs::temp_directory_path() / ("uhexfile-" + std::to_string(random()));
        } while (!fs::create_directory(path_));
    }
    ~TempDir() {
        // The error_code overload of remove_all does not throw; a destructor that threw while a
        // failed assertion unwinds the stack would end the program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Only builds the path inside the directory; nothing is created on disk.
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// Binary mode writes "\r\n" and a bare "\n" exactly as given, so the line-ending cases reach the
// loader unchanged. The throw stops a test from running on a half-written input.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string rather
// than an exception.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One Intel HEX record with its checksum, for building inputs.
std::string Record(unsigned address, unsigned type, const std::vector<uint8_t>& data) {
    // Sixteen characters hold the nine-character head ":CCAAAATT" and its terminator; the later
    // snprintf calls reuse the buffer for two digits at a time.
    char text[16];
    // The checksum byte makes the low 8 bits of the sum of all bytes come to zero. It sums the
    // count, both address bytes, the type and every data byte. For ":00000001" the sum is 1, and
    // (0x100 - 1) & 0xFF = 0xFF gives ":00000001FF".
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address,
                  type);
    std::string line = text;
    for (uint8_t b : data) {
        std::snprintf(text, sizeof text, "%02X", b);
        line += text;
        sum += b;
    }
    // The outer & 0xFF turns a sum whose low byte is 0 into the checksum 00 instead of 0x100.
    std::snprintf(text, sizeof text, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

// Splits at CR LF pairs only, the ending the saver writes; a bare LF stays inside a line. Text
// after the last CR LF is reported as a failure and is not returned.
std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

// Copies the bytes out so that EXPECT_EQ can compare and print them as a vector.
std::vector<uint8_t> Image(const THexFile& image) { return image.Data(); }

// The standard fixes std::mt19937's sequence, so a given seed yields the same bytes on every
// platform and a failing case repeats exactly.
std::vector<uint8_t> RandomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Asks the POSIX shell whether srec_cat is on the PATH; status 0 means it was found.
bool HaveSrecCat() { return std::system("command -v srec_cat >/dev/null 2>&1") == 0; }

// What one srec_cat run leaves: the status std::system returned, the text it wrote to standard
// error and the binary image it produced.
struct SrecResult {
    int status;
    std::string messages;
    std::vector<uint8_t> binary;
};

// The binary image srec_cat makes of a HEX file, holes filled with 0xFF up to fillTo.
SrecResult SrecImage(const TempDir& dir, const std::string& hexFile, unsigned fillTo) {
    std::string bin = dir.File("srec.bin");
    std::string log = dir.File("srec.log");
    // "-fill 0xFF 0 fillTo" makes srec_cat write every address below fillTo, so holes come out as
    // 0xFF, like bytes the loader cleared, and both images have the same length. The single quotes
    // keep paths with spaces as one shell word.
    std::string command = "srec_cat '" + hexFile + "' -intel -fill 0xFF 0 " +
                          std::to_string(fillTo) + " -o '" + bin + "' -binary 2>'" + log + "'";
    SrecResult result;
    result.status = std::system(command.c_str());
    result.messages = ReadText(log);
    std::string data = ReadText(bin);
    result.binary.assign(data.begin(), data.end());
    // Removing the binary means a later run that fails to write one reads an empty image, not this
    // one. The log is rewritten by the shell redirect on each call.
    fs::remove(bin);
    return result;
}

// VEXO_SOURCE_DIR comes from the build, so the fixtures are read where they lie in the source
// tree.
std::string Fixture(const std::string& name) {
    return std::string(VEXO_SOURCE_DIR) + "/tests/fixtures/sdcc/" + name;
}

}  // namespace

// SetSize grows with zero bytes and shrinks by dropping the upper ones, while Clear sets every
// byte to 0xFF. Traced: four bytes filled with 0xAB and grown to 8 give four 0xAB then four zeros.
TEST(THexFileAccess, SetSizeKeepsLowerBytesAndZeroesAddedOnes) {
    THexFile image;
    EXPECT_EQ(image.Size(), 0);
    EXPECT_EQ(image.RecordLength(), 16);
    // Fill on a size-0 image must neither fail nor give the image any bytes.
    image.Fill(0x55);  // an empty image is not touched

    image.SetSize(4);
    image.Fill(0xAB);
    image.SetSize(8);
    EXPECT_EQ(Image(image), (std::vector<uint8_t>{0xAB, 0xAB, 0xAB, 0xAB, 0, 0, 0, 0}));
    image.SetByte(1, 0x12);
    // Shrinking to 2 keeps addresses 0 and 1, including the 0x12 just stored at address 1.
    image.SetSize(2);
    EXPECT_EQ(image.Size(), 2);
    EXPECT_EQ(Image(image), (std::vector<uint8_t>{0xAB, 0x12}));
    image.Clear();
    EXPECT_EQ(Image(image), (std::vector<uint8_t>{0xFF, 0xFF}));
}

// SetByte and GetByte refuse every address at or past Size with the same message. It names both
// numbers in upper-case hex without leading zeros: size 2048 is 0x800, hence "Size:800".
TEST(THexFileAccess, RangeErrorNamesAddressAndSizeInUpperCaseHex) {
    struct Case {
        uint16_t size;
        uint16_t address;
        const char* message;
    };
    // The size-0 case shows that not even address 0 is accepted when the image is empty.
    const Case cases[] = {
        {4096, 0x1000, "Exceed Memory Size[Target:1000 Size:1000]"},
        {2048, 0xABCD, "Exceed Memory Size[Target:ABCD Size:800]"},
        {0, 0, "Exceed Memory Size[Target:0 Size:0]"},
        {20480, 0xFFFF, "Exceed Memory Size[Target:FFFF Size:5000]"},
    };
    for (const Case& c : cases) {
        THexFile image;
        image.SetSize(c.size);
        image.Clear();
        try {
            image.SetByte(c.address, 0x00);
            ADD_FAILURE() << "SetByte accepted " << c.address;
        } catch (const EHexFile& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        try {
            image.GetByte(c.address);
            ADD_FAILURE() << "GetByte accepted " << c.address;
        } catch (const EHexFile& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // A refused SetByte must not have written anything, so the cleared image is still all
        // 0xFF.
        EXPECT_EQ(Image(image), std::vector<uint8_t>(c.size, 0xFF)) << "stored out of range";
    }
    // The last address, Size - 1, is still in range.
    THexFile image;
    image.SetSize(2048);
    image.SetByte(2047, 0x5A);
    EXPECT_EQ(image.GetByte(2047), 0x5A);
}

// One loader input and what the image must hold afterwards, whether the load returns true or
// throws.
struct LoadCase {
    const char* name;
    std::string text;
    std::string error;  // empty: the load succeeds
    // Bytes expected at their addresses; every other byte is 0xFF.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> stored;
    // The image size set before loading; 4096 unless a case names another.
    uint16_t size = 4096;
};

std::string Lower(std::string text) {
    // The cast to unsigned char keeps a byte above 127 from reaching std::tolower as a negative
    // value, which it does not accept.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Positions count from 1, as columns do: 1 is the colon, 2-3 the count, 4-7 the address, 8-9 the
// type, and the data start at 10. In r10 (three data bytes), position 17 is the second checksum
// digit.
std::string Replace(std::string text, size_t position, char c) {
    text[position - 1] = c;
    return text;
}

const std::vector<LoadCase>& LoadCases() {
    // r10 is a three-byte data record at 0x10 that many cases build on. Both statics are made
    // once, on the first call.
    static const std::string r10 = Record(0x0010, 0, {1, 2, 3});
    // Failing cases list the bytes stored before the fault: earlier records, and the failing
    // record's bytes up to the bad one. "bad data byte" changes column 14, the third byte, so 4
    // and 5 stay at 0x20. A linear base 0x0001 gives 0x10000 + 0x10 = 0x10010. A segment base
    // 0x00FF gives 0xFF0 + 0x0F = 0xFFF, so byte 1 fits and byte 2 falls at 0x1000. A record at
    // 0x0FF8 stores eight bytes before 0x1000.
    static const std::vector<LoadCase> cases = {
        {"empty file", "", "", {}},
        {"no record", "; comment\r\n\r\nstray text\r\n   \r\n", "", {}},
        {"no end record", r10 + "\r\n", "", {{0x10, {1, 2, 3}}}},
        {"data after end record", ":00000001FF\r\n" + r10 + "\r\n", "", {{0x10, {1, 2, 3}}}},
        {"worked example",
         ":1000000002003075812F80FEFFFFFFFFFFFFFFFF23\r\n:04001000FFFFFFFFF0\r\n"
         ":00000001FF\r\n",
         "",
         {{0, {0x02, 0x00, 0x30, 0x75, 0x81, 0x2F, 0x80, 0xFE}}}},
        {"lower case digits",
         Lower(Record(0x0ABC, 0, {0xAB, 0xCD, 0xEF})),
         "",
         {{0x0ABC, {0xAB, 0xCD, 0xEF}}}},
        {"LF and CR LF mixed, last line without break",
         Record(0, 0, {7}) + "\n" + Record(1, 0, {8}) + "\r\n" + Record(2, 0, {9}),
         "",
         {{0, {7, 8, 9}}}},
        {"trailing blanks", r10 + "   \r\n", "", {{0x10, {1, 2, 3}}}},
        {"text after the checksum ignored", r10 + "junk\r\n", "", {{0x10, {1, 2, 3}}}},
        {"record not at line start is skipped", " " + r10 + "\r\n", "", {}},
        {"end record takes checksum from first field", ":02000001FD0000\r\n", "", {}},
        {"later records overwrite earlier ones",
         Record(0, 0, {1, 2}) + "\n" + Record(1, 0, {9}),
         "",
         {{0, {1, 9}}}},
        {"blank inside a field", Replace(r10, 5, ' ') + "\r\n", "Invalid Data at Line:1", {}},
        {"only the colon", "\r\n:\r\n", "Invalid Data at Line:2", {}},
        {"colon and one digit", ":1\r\n", "Incomplete data at Line:1", {}},
        {"cut short", "\r\n\r\n" + r10.substr(0, r10.size() - 1), "Incomplete data at Line:3", {}},
        {"count not hexadecimal", ":G0000000\r\n", "Invalid Data at Line:1", {}},
        {"address not hexadecimal", Replace(r10, 6, 'x'), "Invalid Data at Line:1", {}},
        {"type not hexadecimal", Replace(r10, 9, 'G'), "Invalid Data at Line:1", {}},
        {"bad data byte after stored ones",
         r10 + "\r\n" + Replace(Record(0x20, 0, {4, 5, 6, 7}), 14, 'G'),
         "Invalid Data at Line:2",
         {{0x10, {1, 2, 3}}, {0x20, {4, 5}}}},
        {"checksum not hexadecimal",
         r10.substr(0, r10.size() - 2) + "Z0",
         "Invalid Data at Line:1",
         {{0x10, {1, 2, 3}}}},
        {"checksum error after bytes are stored",
         Replace(r10, 17, 'E'),
         "Checksum error at line:1",
         {{0x10, {1, 2, 3}}}},
        // Base records, as srec_cat and objcopy write them: x16 (02) and x65536 (04) for the
        // data records after them; start addresses (03, 05) are passed over.
        {"extended segment address record sets a base",
         r10 + "\r\n; x\r\n" + Record(0, 2, {0x00, 0x10}) + "\r\n" + Record(0x10, 0, {4}),
         "",
         {{0x10, {1, 2, 3}}, {0x110, {4}}}},
        {"leading extended linear address record",
         ":020000040000FA\r\n" + r10,
         "",
         {{0x10, {1, 2, 3}}}},
        {"start address records are passed over",
         ":0400000500000000F7\r\n" + Record(0, 3, {0, 0, 0, 0}) + "\r\n" + r10,
         "",
         {{0x10, {1, 2, 3}}}},
        {"linear base past the memory names the full address",
         Record(0, 4, {0x00, 0x01}) + "\r\n" + Record(0x10, 0, {1}),
         "Exceed Memory Size[Target:10010 Size:1000]",
         {}},
        {"segment base past the memory",
         Record(0x0FFE, 0, {7}) + "\r\n" + Record(0, 2, {0x00, 0xFF}) + "\r\n" +
             Record(0x0F, 0, {1, 2}),
         "Exceed Memory Size[Target:1000 Size:1000]",
         {{0x0FFE, {7}}, {0x0FFF, {1}}}},
        {"a base record holds two bytes",
         Record(0, 4, {0x00}) + "\r\n" + r10,
         "Non subport block type at line:1",
         {}},
        {"a base record with a bad checksum is refused before it counts",
         ":020000040001FA\r\n" + r10,
         "Checksum error at line:1",
         {}},
        {"other record types stay refused",
         ":00000006FA\r\n",
         "Non subport block type at line:1",
         {}},
        {"record past the end of the image",
         Record(0x0FF8, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
         "Exceed Memory Size[Target:1000 Size:1000]",
         {{0x0FF8, {0, 1, 2, 3, 4, 5, 6, 7}}}},
        {"comment lines count",
         "; made by hand\r\n" + Replace(r10, 2, 'G'),
         "Invalid Data at Line:2",
         {}},
        {"record in a 2048-byte image",
         Record(0x07FF, 0, {0xA5, 0x5A}),
         "Exceed Memory Size[Target:800 Size:800]",
         {{0x07FF, {0xA5}}},
         2048},
    };
    return cases;
}

// Filling with 0x00 first means any unlisted address found as 0xFF proves the load cleared the
// image before reading, even for loads that then fail.
TEST(THexFileLoad, CasesFromFiles) {
    TempDir dir;
    for (const LoadCase& c : LoadCases()) {
        SCOPED_TRACE(c.name);
        std::string path = dir.File("case.hex");
        WriteText(path, c.text);
        THexFile image;
        image.SetSize(c.size);
        image.Fill(0x00);  // the load must clear what was there
        if (c.error.empty()) {
            EXPECT_TRUE(image.LoadFromFile(path));
        } else {
            try {
                image.LoadFromFile(path);
                ADD_FAILURE() << "loaded without error";
            } catch (const EHexFile& e) {
                // EXPECT_EQ between a const char* and a std::string compares the text, not the
                // pointer.
                EXPECT_EQ(e.what(), c.error);
            }
        }
        std::vector<uint8_t> expected(c.size, 0xFF);
        for (const auto& [address, bytes] : c.stored) {
            std::copy(bytes.begin(), bytes.end(), expected.begin() + address);
        }
        EXPECT_EQ(Image(image), expected);
        EXPECT_EQ(image.Size(), c.size);
    }
}

TEST(THexFileLoad, LinesAcrossReadChunksAndLineNumbersPast65535) {
    // Enough lines that a 16-bit line counter would wrap, then records padded so that many of
    // them straddle the reader's 64 KiB blocks; every record fills its own 16 bytes.
    std::string text;
    for (unsigned i = 0; i < 68000; ++i) text += i % 2 ? "; comment\r\n" : "\r\n";
    std::vector<uint8_t> expected = RandomBytes(20480, 7);
    for (unsigned address = 0; address < 20480; address += 16) {
        std::vector<uint8_t> bytes(expected.begin() + address, expected.begin() + address + 16);
        // The address % 61 trailing blanks shift each record's length, so record ends fall at many
        // offsets within any fixed-size read block. Records at multiples of 32 end in a bare LF.
        text += Record(address, 0, bytes) + std::string(address % 61, ' ') +
                (address % 32 ? "\r\n" : "\n");
    }
    // The base record is cut after its type, so the load fails only on the last line, after every
    // data record is stored. That is why the whole image is still compared.
    text += ":02000004";  // line 68000 + 1280 + 1
    TempDir dir;
    WriteText(dir.File("big.hex"), text);
    THexFile image;
    image.SetSize(20480);
    try {
        image.LoadFromFile(dir.File("big.hex"));
        ADD_FAILURE() << "loaded without error";
    } catch (const EHexFile& e) {
        EXPECT_STREQ(e.what(), "Incomplete data at Line:69281");
    }
    EXPECT_EQ(Image(image), expected);

    // LoadFromText is fed the same text from memory and must keep the same bytes and fail the same
    // way.
    THexFile fromText;
    fromText.SetSize(20480);
    EXPECT_THROW(fromText.LoadFromText(text), EHexFile);
    EXPECT_EQ(Image(fromText), expected);
}

// Both a missing file and a directory throw EInOutError naming the path. Both leave the 0x42 bytes
// in place, unlike the parse errors above, which find the image already cleared.
TEST(THexFileLoad, FileErrorsAreInOutErrorsAndLeaveTheImageAsItWas) {
    TempDir dir;
    const std::string names[] = {dir.File("missing.hex"), dir.Path().string()};
    for (const std::string& name : names) {
        THexFile image;
        image.SetSize(16);
        image.Fill(0x42);
        try {
            image.LoadFromFile(name);
            ADD_FAILURE() << "loaded " << name;
        } catch (const EInOutError& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
        EXPECT_EQ(Image(image), std::vector<uint8_t>(16, 0x42));
    }
}

// Saves are compared line for line: a dated header, records of up to 16 data bytes at rising
// addresses, then the end record. Twenty bytes give a 16-byte record at 0 and a 4-byte one at
// 0x10; 2048 bytes give 128 records plus the end record, 129 lines.
TEST(THexFileSave, WorkedExamplesByteForByte) {
    struct Case {
        std::vector<uint8_t> data;
        size_t lineCount;                                   // after the header, end record included
        std::vector<std::pair<size_t, std::string>> lines;  // index after the header, text
    };
    std::vector<uint8_t> example = {0x02, 0x00, 0x30, 0x75, 0x81, 0x2F, 0x80, 0xFE};
    example.resize(20, 0xFF);
    const Case cases[] = {
        {example,
         3,
         {{0, ":1000000002003075812F80FEFFFFFFFFFFFFFFFF23"},
          {1, ":04001000FFFFFFFFF0"},
          {2, ":00000001FF"}}},
        {std::vector<uint8_t>(2048, 0xFF),
         129,
         {{0, ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00"},
          {1, ":10001000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0"},
          {127, ":1007F000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF09"},
          {128, ":00000001FF"}}},
        {{}, 1, {{0, ":00000001FF"}}},
    };
    TempDir dir;
    // The header holds the moment of the save, so only its shape is checked.
    const std::regex header(R"(;Created by Vexo-Downloader : \d\d/\d\d/\d\d \d\d:\d\d:\d\d)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.size());
        THexFile image;
        image.SetSize(static_cast<uint16_t>(c.data.size()));
        for (size_t i = 0; i < c.data.size(); ++i) {
            image.SetByte(static_cast<uint16_t>(i), c.data[i]);
        }
        std::string path = dir.File("out.hex");
        EXPECT_TRUE(image.SaveToFile(path));
        std::vector<std::string> lines = SplitCrLf(ReadText(path));
        // lineCount leaves out the header line, hence the + 1.
        ASSERT_EQ(lines.size(), c.lineCount + 1);
        EXPECT_TRUE(std::regex_match(lines[0], header)) << lines[0];
        for (const auto& [index, text] : c.lines) EXPECT_EQ(lines[index + 1], text);
    }
}

// tm_mon counts from 0, so 2 prints as 03. tm_year counts from 1900 and only the year's last two
// digits are printed, so 107 gives 07. Every field is padded to two digits.
TEST(THexFileSave, HeaderDateIsDayMonthYearWithTheLocaleSeparators) {
    std::tm time{};
    time.tm_mday = 5;
    time.tm_mon = 2;
    time.tm_year = 107;
    time.tm_hour = 21;
    time.tm_min = 8;
    time.tm_sec = 7;
    EXPECT_EQ(THexFile::HeaderDateTime(time, '/', ':'), "05/03/07 21:08:07");
    EXPECT_EQ(THexFile::HeaderDateTime(time, '.', '.'), "05.03.07 21.08.07");

    // The save takes the moment and the separators from its calendar.
    TempDir dir;
    THexFile image;
    image.SetSize(0);
    // The fixed calendar gives the moment, '.' between date fields and '-' between time fields, so
    // the whole file can be compared. A size-0 image saves only the header and the end record.
    const files::testing::FixedCalendar calendar(time, '.', '-');
    ASSERT_TRUE(image.SaveToFile(dir.File("dated.hex"), calendar));
    EXPECT_EQ(ReadText(dir.File("dated.hex")),
              ";Created by Vexo-Downloader : 05.03.07 21-08-07\r\n:00000001FF\r\n");
}

// Random images of several sizes must load back byte for byte. Where srec_cat is installed, it
// must read the saved file with status 0 and no checksum complaint, and yield the same binary.
TEST(THexFileSave, RoundTripAndSrecCatReadsTheSameImage) {
    const bool srec = HaveSrecCat();
    TempDir dir;
    const uint16_t sizes[] = {20, 2048, 4096, 8192, 20480};
    for (uint16_t size : sizes) {
        SCOPED_TRACE(size);
        // Using the size as the seed gives each size its own reproducible bytes.
        std::vector<uint8_t> data = RandomBytes(size, size);
        THexFile image;
        image.SetSize(size);
        for (uint16_t i = 0; i < size; ++i) image.SetByte(i, data[i]);
        std::string path = dir.File("round.hex");
        ASSERT_TRUE(image.SaveToFile(path));

        THexFile loaded;
        loaded.SetSize(size);
        ASSERT_TRUE(loaded.LoadFromFile(path));
        EXPECT_EQ(Image(loaded), data);

        if (srec) {
            SrecResult peer = SrecImage(dir, path, size);
            EXPECT_EQ(peer.status, 0) << peer.messages;
            EXPECT_EQ(peer.messages.find("checksum"), std::string::npos) << peer.messages;
            EXPECT_EQ(peer.binary, data);
        }
    }
    // The skip comes after the loop so the round trip still runs without srec_cat; it only records
    // that the peer check was left out.
    if (!srec) GTEST_SKIP() << "srec_cat not installed; the peer check did not run";
}

// Saving over a file must keep its permission bits, and saving through a symbolic link must write
// the file the link names and keep the link.
TEST(THexFileSave, ReplacesAnExistingFileKeepingItsMode) {
#ifdef _WIN32
    GTEST_SKIP() << "file modes and symbolic links are POSIX";
#else
    TempDir dir;
    std::string path = dir.File("old.hex");
    WriteText(path, "old content");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    THexFile image;
    image.SetSize(16);
    image.Clear();
    ASSERT_TRUE(image.SaveToFile(path));
    // Sixteen bytes save as three lines: the header, one 16-byte record and the end record.
    EXPECT_EQ(SplitCrLf(ReadText(path)).size(), 3u);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // Saving through a symbolic link writes the file it names and keeps the link.
    fs::create_symlink(path, dir.File("link.hex"));
    image.Fill(0x00);
    ASSERT_TRUE(image.SaveToFile(dir.File("link.hex")));
    EXPECT_TRUE(fs::is_symlink(dir.File("link.hex")));
    THexFile loaded;
    loaded.SetSize(16);
    loaded.LoadFromFile(path);
    EXPECT_EQ(Image(loaded), std::vector<uint8_t>(16, 0x00));
    // Only old.hex and link.hex may remain; a leftover temporary file would make the count 3.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
#endif
}

// Every failed save must throw EInOutError naming the path. The file already there must keep its
// content, and no temporary file may stay behind.
TEST(THexFileSave, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    const std::string good = "a good file that must survive\r\n";
    std::string existing = dir.File("keep.hex");
    WriteText(existing, good);
    fs::create_directory(dir.File("folder"));
    WriteText(dir.File("folder/inside"), "x");

    THexFile image;
    image.SetSize(2048);
    image.Clear();

#ifndef _WIN32
    // A file-size limit makes the write fail part-way, as a full disk does.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Ignoring it
    // makes the write fail with EFBIG, whose message is "File too large".
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1000;
    // The 1000-byte limit is far below a 2048-byte image saved as text, so the write fails
    // part-way.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string writeError;
    try {
        image.SaveToFile(existing);
    } catch (const EInOutError& e) {
        writeError = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(writeError.find(existing), std::string::npos) << writeError;
    EXPECT_NE(writeError.find("File too large"), std::string::npos) << writeError;
#endif
    EXPECT_EQ(ReadText(existing), good);

    // A path under a folder that does not exist, and a path that is itself a directory, must both
    // fail; the directory and its file must survive.
    const std::string failing[] = {dir.File("no/such/folder/x.hex"), dir.File("folder")};
    for (const std::string& name : failing) {
        try {
            image.SaveToFile(name);
            ADD_FAILURE() << "saved " << name;
        } catch (const EInOutError& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ReadText(dir.File("folder/inside")), "x");
    // Any temporary file left by the failed saves would show up in this list next to the two
    // entries made here.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"folder", "keep.hex"}));
}

// Trace: a base of 0x0010 x 16 = 0x100 puts the byte 5 from address 0 at 0x100. The second load
// must start from base 0, put 6 at address 0 and, by clearing first, bring 0x100 back to 0xFF.
TEST(THexFileLoad, ABaseLastsUntilTheNextFileWhateverItsFirstLine) {
    // The first file puts 5 at 0x100 through a base of 0x10 x 16 (or dies after setting it);
    // the second puts 6 at its own address 0, behind a first line of every kind.
    const std::string withBase = Record(0, 2, {0x00, 0x10}) + "\r\n" + Record(0, 0, {5}) + "\r\n";
    // The second line's checksum field does not match its bytes. The load throws after the base is
    // set and the byte 5 is stored.
    const std::string diesAfterBase = Record(0, 2, {0x00, 0x10}) + "\r\n:0100000005FF\r\n";
    const std::string data = Record(0, 0, {6}) + "\r\n" + Record(0, 1, {}) + "\r\n";
    struct Case {
        const char* name;
        std::string first;
        std::string second;
    };
    const Case cases[] = {
        {"record first", withBase, data},
        {"comment first, as every saved file", withBase,
         ";Created by Vexo-Downloader : 01/02/26 10:11:12\r\n" + data},
        {"blank line first", withBase, "\r\n" + data},
        {"text without a colon first", withBase, "blink.hex\n" + data},
        {"after a file that failed past its base", diesAfterBase, "; saved\r\n" + data},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // Each case runs once through LoadFromText and once through LoadFromFile, each with a
        // fresh image.
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromFile ? " (file)" : " (text)"));
            THexFile image;
            image.SetSize(4096);
            const auto load = [&](const std::string& text) {
                if (!fromFile) return image.LoadFromText(text);
                WriteText(dir.File("load.hex"), text);
                return image.LoadFromFile(dir.File("load.hex"));
            };
            try {
                load(c.first);
            } catch (const EHexFile&) {  // the failing first file: its bytes so far stay
            }
            ASSERT_EQ(image.GetByte(0x100), 5) << "the first file's base was not in effect";
            ASSERT_TRUE(load(c.second));
            EXPECT_EQ(image.GetByte(0), 6);
            EXPECT_EQ(image.GetByte(0x100), 0xFF);
        }
    }
}

// srec_cat rewrites each SDCC packihx fixture in its own Intel HEX layout, opening with a linear
// base record of 0. Both files must load into the same 4096-byte image.
TEST(THexFileLoad, SrecCatOutputOfSdccProgramsLoadsAsTheirPackihxFile) {
    if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat not installed";
    TempDir dir;
    for (const char* name : {"blink", "echo", "crc"}) {
        SCOPED_TRACE(name);
        const std::string packihx = Fixture(std::string(name) + ".hex");
        const std::string rewritten = dir.File(std::string(name) + "-srec.hex");
        const std::string command =
            "srec_cat '" + packihx + "' -intel -o '" + rewritten + "' -intel 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // rfind with position 0 can only match at the start, so this checks for a prefix.
        ASSERT_EQ(ReadText(rewritten).rfind(":020000040000FA", 0), 0u)
            << "srec_cat no longer begins with a base record";
        THexFile mine;
        mine.SetSize(4096);
        ASSERT_TRUE(mine.LoadFromFile(packihx));
        THexFile theirs;
        theirs.SetSize(4096);
        ASSERT_TRUE(theirs.LoadFromFile(rewritten));
        EXPECT_EQ(Image(theirs), Image(mine));
    }
}

// Each SDCC fixture must load into 4096 bytes equal to the binary srec_cat makes of it, filled
// with 0xFF to 4096.
TEST(THexFileLoad, SdccOutputLoadsAsSrecCatReadsIt) {
    if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat not installed";
    TempDir dir;
    for (const char* name :
         {"blink.ihx", "blink.hex", "echo.ihx", "echo.hex", "crc.ihx", "crc.hex"}) {
        SCOPED_TRACE(name);
        THexFile image;
        image.SetSize(4096);
        ASSERT_TRUE(image.LoadFromFile(Fixture(name)));
        SrecResult peer = SrecImage(dir, Fixture(name), 4096);
        ASSERT_EQ(peer.status, 0) << peer.messages;
        EXPECT_EQ(Image(image), peer.binary);
        // A byte other than 0xFF at address 0 shows that program bytes were loaded at the start of
        // memory.
        EXPECT_NE(image.GetByte(0), 0xFF) << "no reset vector loaded";
    }
}

// Each path must be refused with "Cannot open file", the path and a reason, and the 0x42 bytes
// left in place. A reader that opened the FIFO would wait for a writer that never comes.
TEST(THexFileLoad, RefusesWhatIsNoImageFileBeforeReadingIt) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and /dev/zero are POSIX; files/ tests the Windows devices";
#else
    TempDir dir;
    fs::create_directory(dir.File("folder"));
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    WriteText(dir.File("huge.hex"), ":00000001FF\r\n");
    // 16 * 1024 * 1024 + 1 = 16777217 bytes, one past 16 MiB, which is the number the message
    // names. The added bytes are zeros.
    fs::resize_file(dir.File("huge.hex"), 16 * 1024 * 1024 + 1);
    const std::pair<std::string, std::string> cases[] = {
        {dir.File("fifo"), "not a regular file (a device, a pipe or a socket)"},
        {"/dev/zero", "not a regular file (a device, a pipe or a socket)"},
        {dir.File("huge.hex"), "larger than 16 MiB (16777217 bytes)"},
        {dir.File("folder"), "Is a directory"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        THexFile image;
        image.SetSize(16);
        image.Fill(0x42);
        try {
            image.LoadFromFile(name);
            ADD_FAILURE() << "loaded " << name;
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.what(), "Cannot open file \"" + name + "\": " + reason);
        }
        EXPECT_EQ(Image(image), std::vector<uint8_t>(16, 0x42));
    }
#endif
}

// A 255-byte name (251 'n' plus ".hex") must save. Saving through a link whose target does not yet
// exist must create that target and keep the link.
TEST(THexFileSave, LongNamesAndDanglingLinks) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links are POSIX";
#else
    TempDir dir;
    THexFile image;
    image.SetSize(16);
    image.Fill(0x5A);
    const std::string longName = dir.File(std::string(251, 'n') + ".hex");  // 255 bytes
    ASSERT_TRUE(image.SaveToFile(longName));
    // A relative link target resolves against the link's own folder, so made.hex is created inside
    // dir.
    fs::create_symlink("made.hex", dir.File("link.hex"));
    ASSERT_TRUE(image.SaveToFile(dir.File("link.hex")));
    EXPECT_TRUE(fs::is_symlink(dir.File("link.hex")));
    for (const std::string& name : {longName, dir.File("made.hex")}) {
        THexFile loaded;
        loaded.SetSize(16);
        ASSERT_TRUE(loaded.LoadFromFile(name));
        EXPECT_EQ(Image(loaded), std::vector<uint8_t>(16, 0x5A));
    }
    // The long file, the link and made.hex: three entries, so no temporary file was left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 3);
#endif
}
