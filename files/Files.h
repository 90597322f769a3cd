// Portable file helpers both programs use: the size-limited reading of a file the user picked
// and the atomic save. Plain C++; the POSIX and Windows code lives in posix/ and windows/.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace files {

// A file that cannot be opened, read, created or written. The message is the text the user
// sees: "<what> \"<name>\": <reason>".
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest file a reader accepts. A HEX image of the biggest chip is well under 100 KiB;
// anything near this size is not an image, and /dev/zero would otherwise be read forever.
inline constexpr std::uint64_t MaxReadSize = 16u * 1024 * 1024;
// The size of the pieces ReadChunks hands on.
inline constexpr std::size_t ReadChunkSize = 64 * 1024;

using ChunkSink = std::function<void(std::string_view chunk)>;

// Reads the file in pieces of at most ReadChunkSize bytes and hands each to onChunk, in order.
// Before reading anything it refuses a file that is not a regular file (a folder, a device, a
// pipe: opening one never blocks) or is larger than maxSize, and a file that grows past
// maxSize while it is read. Throws FileError "Cannot open file ..." or "Cannot read file ...";
// exceptions from onChunk pass through.
void ReadChunks(const std::string& fileName, const ChunkSink& onChunk,
                std::uint64_t maxSize = MaxReadSize);

// The whole file as text, under the same rules as ReadChunks.
std::string ReadAll(const std::string& fileName, std::uint64_t maxSize = MaxReadSize);

// Replaces fileName with content so that a failure at any point leaves an existing file as it
// was: the text goes to a temporary file in the target's folder, every write is checked, the
// file is flushed to the disk and only then moved over the target (and the folder flushed).
// A symbolic link is followed, also when it dangles: the file it names is written and the link
// stays. An existing file the user may not write stays protected; its permissions carry over.
// Throws FileError "Cannot create file ..." or "Cannot write file ...".
void SaveReplacing(const std::string& fileName, std::string_view content);

// The messages, shared by both platform branches.
std::string ErrorMessage(const char* what, const std::string& fileName, const std::string& reason);
std::string FolderReason();
std::string NotRegularReason();
std::string TooLargeReason(std::uint64_t size, std::uint64_t maxSize);

}  // namespace files
