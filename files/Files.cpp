/*
 * Builds the error texts that both platform branches share, and reads a whole file by appending
 * each chunk that ReadChunks hands on, so the same refusals and size limit apply to it.
 */
#include "files/Files.h"

namespace files {

std::string ErrorMessage(const char* what, const std::string& fileName, const std::string& reason) {
    return std::string(what) + " \"" + fileName + "\": " + reason;
}

std::string FolderReason() { return "Is a directory"; }

std::string NotRegularReason() { return "not a regular file (a device, a pipe or a socket)"; }

std::string TooLargeReason(std::uint64_t size, std::uint64_t maxSize) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    // A limit that is a whole number of MiB is written in MiB, any other in bytes: 16777216 gives
    // "16 MiB", 10 gives "10 bytes".
    std::string limit = maxSize % MiB == 0 ? std::to_string(maxSize / MiB) + " MiB"
                                           : std::to_string(maxSize) + " bytes";
    return "larger than " + limit + " (" + std::to_string(size) + " bytes)";
}

std::string ReadAll(const std::string& fileName, std::uint64_t maxSize) {
    std::string text;
    ReadChunks(
        fileName, [&text](std::string_view chunk) { text.append(chunk); }, maxSize);
    return text;
}

}  // namespace files
