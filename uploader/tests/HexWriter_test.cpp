// The read-back writer: record layout, the worked examples, round trips through THexRead and
// srec_cat, and a save that never destroys an existing file.
#include "uploader/core/HexWriter.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <random>

#include "files/testing/FixedCalendar.h"
#include "uploader/core/HexRead.h"
#include "uploader/tests/HexTestFiles.h"

using namespace uploader;

using namespace hextest;

namespace {

// Reads the written file and splits it on CR LF; a bare CR or LF, or text after the last CR LF,
// only records a non-fatal failure, so the lines are still returned for the checks that follow.
std::vector<std::string> WrittenLines(const std::string& path) {
    bool clean = false;
    std::vector<std::string> lines = SplitCrLf(ReadText(path), clean);
    EXPECT_TRUE(clean) << "a line break that is not CR LF";
    return lines;
}

// A 32-byte data record of all 0xFF at the given address. For address 0x0020 the byte sum is 0x20
// + 0x00 + 0x20 + 0x00 + 32 × 0xFF = 0x2020, whose low byte 0x20 gives the checksum 0x100 − 0x20 =
// E0.
std::string BlankRecord(unsigned address, const char* checksum) {
    char text[16];
    std::snprintf(text, sizeof text, ":20%04X00", address);
    return text + std::string(64, 'F') + checksum;
}

}  // namespace

TEST(WriteReadBackHex, WorkedExamplesByteForByte) {
    struct Case {
        std::vector<uint8_t> data;
        size_t records;
        std::vector<std::pair<size_t, std::string>> lines;  // index after the header, text
    };
    std::vector<uint8_t> example = {0x02, 0x00, 0x30, 0x75, 0x81, 0x2F, 0x80, 0xFE};
    // Eight code bytes padded with 0xFF to 40 bytes make one full 32-byte record and an 8-byte
    // record at 0x0020. Its checksum: 0x08 + 0x20 + 8 × 0xFF = 0x820, so 0x100 − 0x20 = E0.
    example.resize(40, 0xFF);
    const Case cases[] = {
        {example,
         2,
         {{0, ":2000000002003075812F80FEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF23"},
          {1, ":08002000FFFFFFFFFFFFFFFFE0"}}},
        {std::vector<uint8_t>(2048, 0xFF),
         64,
         {{0, BlankRecord(0x0000, "00")},
          {1, BlankRecord(0x0020, "E0")},
          {63, BlankRecord(0x07E0, "19")}}},
        {std::vector<uint8_t>(4096, 0xFF), 128, {{127, BlankRecord(0x0FE0, "11")}}},
        {std::vector<uint8_t>(8192, 0xFF), 256, {{255, BlankRecord(0x1FE0, "01")}}},
        {std::vector<uint8_t>(20480, 0xFF), 640, {{639, BlankRecord(0x4FE0, "D1")}}},
    };
    TempDir dir;
    // A fixed calendar: the header is exact on every machine, whatever its locale.
    const files::testing::FixedCalendar calendar(
        files::testing::FixedCalendar::Moment(2007, 3, 5, 21, 8, 7));
    const std::string header =
        ";This Hexfile was created by Vexo Uploader V3.1 on 03/05/07 21:08:07";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.size());
        std::string path = dir.File("read.hex");
        ASSERT_TRUE(
            WriteReadBackHex(path, c.data.data(), static_cast<uint32_t>(c.data.size()), calendar));
        std::vector<std::string> lines = WrittenLines(path);
        // Records are 32 bytes each, so 2048 / 32 = 64 and 20480 / 32 = 640. The single extra line
        // is the header, which leaves no room for an end record.
        ASSERT_EQ(lines.size(), c.records + 1);
        EXPECT_EQ(lines[0], header);
        for (const auto& [index, text] : c.lines) EXPECT_EQ(lines[index + 1], text);
        for (size_t i = 1; i < lines.size(); ++i) {
            // Characters 7 and 8 are the record type, after ':', two count digits and four address
            // digits. Index 0, the header, is skipped.
            ASSERT_EQ(lines[i].substr(7, 2), "00") << "not a data record: " << lines[i];
        }
    }
}

TEST(WriteReadBackHex, RoundTripThroughTHexReadAndSrecCat) {
    const bool srec = HaveSrecCat();
    TempDir dir;
    for (uint32_t count : {40u, 2048u, 4096u, 20480u}) {
        SCOPED_TRACE(count);
        // The generator is seeded with the size, so each size gets data that repeats from run to
        // run.
        std::mt19937 random(count);
        std::vector<uint8_t> data(count);
        for (auto& b : data) b = static_cast<uint8_t>(random());
        data.back() = 0xFF;  // UsedMemory must count a trailing 0xFF byte too
        std::string path = dir.File("read.hex");
        ASSERT_TRUE(WriteReadBackHex(path, data.data(), count));

        THexRead hex;
        // The memory size is set to the written count, so the buffer compares equal in length and
        // content.
        hex.SetMemorySize(static_cast<uint16_t>(count));
        hex.SetHexFileName(path);
        ASSERT_TRUE(hex.LoadHexFile());
        EXPECT_EQ(hex.Buffer(), data);
        EXPECT_EQ(hex.UsedMemory(), count);

        if (srec) {
            // Filling to count makes the srec_cat image exactly count bytes long, so it can be
            // compared whole with data.
            SrecResult peer = SrecImage(dir, path, count);
            EXPECT_EQ(peer.status, 0) << peer.messages;
            EXPECT_EQ(peer.messages.find("checksum"), std::string::npos) << peer.messages;
            EXPECT_EQ(peer.binary, data);
        }
    }
    // The skip comes after the loop, so the THexRead checks still run and count when srec_cat is
    // absent.
    if (!srec) GTEST_SKIP() << "srec_cat not installed; the peer check did not run";
}

TEST(WriteReadBackHex, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    const std::string good = "a good file that must survive\r\n";
    std::string existing = dir.File("keep.hex");
    WriteText(existing, good);
    std::vector<uint8_t> data(2048, 0xFF);

#ifndef _WIN32
    // A file-size limit makes the write fail part-way, as a full disk does.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // With a soft size limit of 1000 bytes, the 65-line file cannot be written in full. Ignoring
    // SIGXFSZ turns the overrun into a write error instead of ending the process.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string writeError;
    try {
        // Only the exception matters here; the return value is not checked.
        WriteReadBackHex(existing, data.data(), 2048);
    } catch (const EInOutError& e) {
        writeError = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(writeError.find(existing), std::string::npos) << writeError;
    EXPECT_NE(writeError.find("File too large"), std::string::npos) << writeError;
#endif
    // The old content must be intact, whether or not the limited write ran.
    EXPECT_EQ(ReadText(existing), good);

    fs::create_directory(dir.File("folder"));
    // One name lies in a folder that does not exist; the other is itself a directory.
    const std::string failing[] = {dir.File("no/such/folder/x.hex"), dir.File("folder")};
    for (const std::string& name : failing) {
        try {
            WriteReadBackHex(name, data.data(), 2048);
            ADD_FAILURE() << "saved " << name;
        } catch (const EInOutError& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    // Only the folder and the original file remain, so the failed saves left no temporary file
    // behind.
    EXPECT_EQ(left, (std::vector<std::string>{"folder", "keep.hex"}));

    ASSERT_TRUE(WriteReadBackHex(existing, data.data(), 2048));
    // 2048 bytes make 64 records plus the header.
    EXPECT_EQ(WrittenLines(existing).size(), 65u);
}

TEST(WriteReadBackHex, LongNamesAndDanglingLinks) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links are POSIX";
#else
    TempDir dir;
    std::vector<uint8_t> data(64, 0x5A);
    const std::string longName = dir.File(std::string(251, 'n') + ".hex");  // 255 bytes
    ASSERT_TRUE(WriteReadBackHex(longName, data.data(), 64));
    // The link is dangling, and its target is resolved relative to the link's own folder.
    fs::create_symlink("made.hex", dir.File("link.hex"));
    ASSERT_TRUE(WriteReadBackHex(dir.File("link.hex"), data.data(), 64));
    // Saving through the link creates made.hex and keeps link.hex a link rather than replacing it
    // with a file.
    EXPECT_TRUE(fs::is_symlink(dir.File("link.hex")));
    for (const std::string& name : {longName, dir.File("made.hex")}) {
        THexRead hex;
        hex.SetMemorySize(64);
        hex.SetHexFileName(name);
        ASSERT_TRUE(hex.LoadHexFile());
        EXPECT_EQ(hex.Buffer(), data);
    }
    // The long-named file, the link and its target are the only three entries.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 3);
#endif
}
