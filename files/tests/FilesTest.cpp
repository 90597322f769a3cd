// files/: the reading limits (checked before anything is read) and the atomic save (a failure
// never costs the old file; long names, links and protected files).
#include "files/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "files/testing/TempDir.h"

#ifdef _WIN32
// Returns from the test as skipped, so nothing after it runs on Windows.
#define VEXO_POSIX_ONLY() GTEST_SKIP() << "POSIX file types, links or limits; not on Windows"
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#define VEXO_POSIX_ONLY() (void)0
#endif

namespace fs = std::filesystem;
using files::testing::TempDir;

namespace {

// Binary mode keeps "\r\n" byte for byte, on Windows too.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Binary mode, so the text compares exactly with what was saved.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sorted, so comparisons do not depend on the order in which the folder is listed.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The message of the FileError that fn throws, or "" when it throws none.
template <class Fn>
std::string ErrorOf(Fn&& fn) {
    try {
        fn();
    } catch (const files::FileError& e) {
        // Only FileError is caught; any other exception passes through and fails the test.
        return e.what();
    }
    return "";
}

}  // namespace

TEST(FilesRead, ReadsTheWholeFileInChunksInOrder) {
    TempDir dir;
    std::string text;
    // The text grows past three full chunks plus 17 bytes, so reading it needs at least four
    // chunks.
    for (int i = 0; text.size() < 3 * files::ReadChunkSize + 17; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
    }
    WriteText(dir.File("in.hex"), text);
    std::string got;
    size_t chunks = 0;
    files::ReadChunks(dir.File("in.hex"), [&](std::string_view chunk) {
        EXPECT_LE(chunk.size(), files::ReadChunkSize);
        got.append(chunk);
        ++chunks;
    });
    EXPECT_EQ(got, text);
    EXPECT_GE(chunks, 4u);
    EXPECT_EQ(files::ReadAll(dir.File("in.hex")), text);
}

TEST(FilesRead, RefusesWhatIsNoFileOrTooLargeBeforeReadingIt) {
    TempDir dir;
    fs::create_directory(dir.File("folder"));
    // Sparse files: the size is there, the disk blocks are not.
    {
        std::ofstream(dir.File("limit.bin"), std::ios::binary).put('x');
        std::ofstream(dir.File("over.bin"), std::ios::binary).put('x');
    }
    // After the streams are closed, each file is extended to an exact size: limit.bin is exactly
    // MaxReadSize, and over.bin is one byte more, 16777217 in its message.
    fs::resize_file(dir.File("limit.bin"), files::MaxReadSize);
    fs::resize_file(dir.File("over.bin"), files::MaxReadSize + 1);

    struct Case {
        const char* name;
        std::string path;
        std::uint64_t maxSize;
        std::string error;  // "" when the file reads
    };
    // A case with a platform reason (missing, NUL) names only the start of the message, up to ":
    // ".
    std::vector<Case> cases = {
        {"16 MiB reads", dir.File("limit.bin"), files::MaxReadSize, ""},
        {"16 MiB + 1", dir.File("over.bin"), files::MaxReadSize,
         "Cannot open file \"" + dir.File("over.bin") + "\": larger than 16 MiB (16777217 bytes)"},
        {"folder", dir.File("folder"), files::MaxReadSize,
         "Cannot open file \"" + dir.File("folder") + "\": Is a directory"},
        {"missing", dir.File("missing.hex"), files::MaxReadSize,
         "Cannot open file \"" + dir.File("missing.hex") + "\": "},
#ifndef _WIN32
        {"FIFO without a writer", dir.File("fifo"), files::MaxReadSize,
         "Cannot open file \"" + dir.File("fifo") +
             "\": not a regular file (a device, a pipe or a socket)"},
        {"/dev/zero", "/dev/zero", files::MaxReadSize,
         "Cannot open file \"/dev/zero\": not a regular file (a device, a pipe or a socket)"},
        // A file whose size says 0 but that reads on (as /proc files do) stops at the limit.
        {"grows past the limit", "/proc/self/maps", 10,
         "Cannot read file \"/proc/self/maps\": larger than 10 bytes ("},
#else
        // Refused with the system's own reason ("Bad device type" under Wine).
        {"NUL device", "NUL", files::MaxReadSize, "Cannot open file \"NUL\": "},
#endif
    };
#ifndef _WIN32
    // The FIFO has no writer, so opening it for reading would wait; the stat before the open
    // refuses it first.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t bytes = 0;
        std::string error = ErrorOf([&] {
            files::ReadChunks(
                c.path, [&](std::string_view chunk) { bytes += chunk.size(); }, c.maxSize);
        });
        if (c.error.empty()) {
            EXPECT_EQ(error, "");
            // Only limit.bin reads, and it is exactly its limit long.
            EXPECT_EQ(bytes, c.maxSize);
        } else {
            // Compares only the start, since the system's reason or the size read so far follows.
            EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
            // Refused before a byte was handed on, except the file that lied about its size.
            if (c.maxSize == files::MaxReadSize) {
                EXPECT_EQ(bytes, 0u);
            }
            // No case hands on more than its limit, because the total is checked before each chunk
            // is passed on.
            EXPECT_LE(bytes, c.maxSize);
        }
    }
}

TEST(FilesSave, CreatesAndReplacesLeavingNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.File("out.hex");
    files::SaveReplacing(path, "first\r\n");
    EXPECT_EQ(ReadText(path), "first\r\n");
    files::SaveReplacing(path, std::string(100000, 'x'));
    EXPECT_EQ(ReadText(path), std::string(100000, 'x'));
    // Empty content writes nothing but still replaces the file with an empty one.
    files::SaveReplacing(path, "");
    EXPECT_EQ(ReadText(path), "");
    // The temporary file was renamed over the target each time, so only the target is left.
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.hex"});
}

TEST(FilesSave, NamesUpToTheLongestAFolderTakes) {
    TempDir dir;
    // 241 bytes was the longest the old temporary name ("." + name + 14 bytes) allowed.
    for (size_t length : {5u, 200u, 241u, 242u, 250u, 255u}) {
        SCOPED_TRACE(length);
        // length - 4 letters plus ".hex" makes the whole name exactly length bytes long.
        const std::string name = std::string(length - 4, 'n') + ".hex";
        const std::string path = dir.File(name);
        // Each name is saved twice, once creating and once replacing, and the folder must then
        // hold that one name.
        ASSERT_EQ(ErrorOf([&] { files::SaveReplacing(path, "old"); }), "");
        ASSERT_EQ(ErrorOf([&] { files::SaveReplacing(path, name); }), "");
        EXPECT_EQ(ReadText(path), name);
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{name});
        fs::remove(path);
    }
}

TEST(FilesSave, FailuresLeaveTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    const std::string good = "a good file that must survive\r\n";
    const std::string existing = dir.File("keep.hex");
    WriteText(existing, good);
    fs::create_directory(dir.File("folder"));
    WriteText(dir.File("folder/inside"), "x");

    // A missing folder fails when the temporary file is created; a folder as the target is refused
    // before that. Both report "Cannot create file".
    const std::string failing[] = {dir.File("no/such/folder/x.hex"), dir.File("folder")};
    for (const std::string& name : failing) {
        SCOPED_TRACE(name);
        std::string error = ErrorOf([&] { files::SaveReplacing(name, "new"); });
        // rfind at position 0 returning 0 means the message starts with this text.
        EXPECT_EQ(error.rfind("Cannot create file \"" + name + "\": ", 0), 0u) << error;
    }
    EXPECT_EQ(ReadText(dir.File("folder/inside")), "x");
    EXPECT_EQ(Names(dir.File("folder")), std::vector<std::string>{"inside"});
    EXPECT_EQ(ReadText(existing), good);
    // Neither failure left a temporary file or touched keep.hex.
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"folder", "keep.hex"}));
}

TEST(FilesSave, AWriteThatFailsHalfWayLeavesTheOldFile) {
    VEXO_POSIX_ONLY();
#ifndef _WIN32
    TempDir dir;
    const std::string good = "a good file that must survive\r\n";
    const std::string existing = dir.File("keep.hex");
    WriteText(existing, good);
    // A file-size limit makes the write fail part-way, as a full disk does.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, going past RLIMIT_FSIZE makes write fail with EFBIG instead of ending
    // the process; strerror gives "File too large".
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // 1000 bytes is well below the 5000 to be written, so the write of the temporary file fails
    // part-way.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error = ErrorOf([&] { files::SaveReplacing(existing, std::string(5000, 'x')); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(error, "Cannot write file \"" + existing + "\": File too large");
    EXPECT_EQ(ReadText(existing), good);
    // The failure path removed the temporary file.
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"keep.hex"});
#endif
}

TEST(FilesSave, LinksAreFollowedAndStay) {
    VEXO_POSIX_ONLY();
    TempDir dir;
    fs::create_directory(dir.File("sub"));
    WriteText(dir.File("sub/real.hex"), "old");
    fs::create_symlink("real.hex", dir.File("sub/link.hex"));   // relative, beside its target
    fs::create_symlink("sub/link.hex", dir.File("chain.hex"));  // a link to a link
    fs::create_symlink("sub/new.hex", dir.File("dangling.hex"));

    struct Case {
        const char* link;
        const char* written;
    };
    // chain.hex goes through sub/link.hex, whose relative target is resolved in sub, not in the
    // top folder.
    const Case cases[] = {
        {"sub/link.hex", "sub/real.hex"},
        {"chain.hex", "sub/real.hex"},
        {"dangling.hex", "sub/new.hex"},  // creates the file the link names
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string content = std::string("through ") + c.link;
        ASSERT_EQ(ErrorOf([&] { files::SaveReplacing(dir.File(c.link), content); }), "");
        // The save wrote through the link, and the link is still a link.
        EXPECT_TRUE(fs::is_symlink(dir.File(c.link)));
        EXPECT_EQ(ReadText(dir.File(c.written)), content);
    }
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"chain.hex", "dangling.hex", "sub"}));
    // new.hex exists only because the dangling link named it.
    EXPECT_EQ(Names(dir.File("sub")),
              (std::vector<std::string>{"link.hex", "new.hex", "real.hex"}));
}

TEST(FilesSave, KeepsTheMode) {
    VEXO_POSIX_ONLY();
#ifndef _WIN32
    TempDir dir;
    const std::string path = dir.File("mode.hex");
    WriteText(path, "old");
    // 0640 is not what a new file would get; the save copies the old mode onto the temporary file.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    files::SaveReplacing(path, "new");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadText(path), "new");
#endif
}

TEST(FilesSave, ProtectsAReadOnlyFile) {
    TempDir dir;
    const std::string path = dir.File("locked.hex");
    WriteText(path, "old");
    // On Windows this sets the read-only attribute.
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Opening for append checks whether this user can still write the file. If it can, write
    // permission is given back and the test is skipped.
    if (std::ofstream(path, std::ios::app)) {
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
        GTEST_SKIP() << "this user may write a read-only file (root), as an overwrite could";
    }
    std::string error = ErrorOf([&] { files::SaveReplacing(path, "newer"); });
    // The refusal comes from the access check, before a temporary file is made.
    EXPECT_EQ(error.rfind("Cannot create file \"" + path + "\": ", 0), 0u) << error;
    EXPECT_EQ(ReadText(path), "old");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"locked.hex"});
    // Gives the write permission back before TempDir removes the folder.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
}
