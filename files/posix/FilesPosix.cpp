// The POSIX branch of files/: open, fstat, read, write, fsync, rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "files/Files.h"

namespace files {

namespace {

std::string Reason(int error) { return std::strerror(error); }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    // Closes now and reports the result: close() can be the first to see a failed write.
    int Close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

void RefuseUnlessRegular(const struct stat& info, const std::string& fileName,
                         std::uint64_t maxSize) {
    if (S_ISDIR(info.st_mode)) {
        throw FileError(ErrorMessage("Cannot open file", fileName, FolderReason()));
    }
    if (!S_ISREG(info.st_mode)) {
        throw FileError(ErrorMessage("Cannot open file", fileName, NotRegularReason()));
    }
    if (static_cast<std::uint64_t>(info.st_size) > maxSize) {
        throw FileError(
            ErrorMessage("Cannot open file", fileName,
                         TooLargeReason(static_cast<std::uint64_t>(info.st_size), maxSize)));
    }
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The path a save must write: the file at the end of a chain of symbolic links, whether it
// exists or not, so that a dangling link creates the file it names instead of being replaced.
std::string FollowLinks(const std::string& fileName) {
    std::string path = fileName;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::vector<char> link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size()) return path;
        std::string next(link.data(), static_cast<size_t>(length));
        path = next.front() == '/' || path.find('/') == std::string::npos
                   ? next
                   : FolderOf(path) + "/" + next;
    }
    throw FileError(ErrorMessage("Cannot create file", fileName, Reason(ELOOP)));
}

}  // namespace

void ReadChunks(const std::string& fileName, const ChunkSink& onChunk, std::uint64_t maxSize) {
    // stat before open: opening a device can have effects of its own (a serial port's lines),
    // and opening a FIFO for reading would wait for a writer.
    struct stat info {};
    if (::stat(fileName.c_str(), &info) != 0) {
        throw FileError(ErrorMessage("Cannot open file", fileName, Reason(errno)));
    }
    RefuseUnlessRegular(info, fileName, maxSize);
    // O_NONBLOCK closes the gap in which the name could be swapped for a FIFO after the stat.
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw FileError(ErrorMessage("Cannot open file", fileName, Reason(errno)));
    Descriptor file(fd);
    if (::fstat(fd, &info) != 0) {
        throw FileError(ErrorMessage("Cannot open file", fileName, Reason(errno)));
    }
    RefuseUnlessRegular(info, fileName, maxSize);

    std::vector<char> buffer(ReadChunkSize);
    std::uint64_t total = 0;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileError(ErrorMessage("Cannot read file", fileName, Reason(errno)));
        }
        if (got == 0) return;
        total += static_cast<std::uint64_t>(got);
        if (total > maxSize) {
            throw FileError(
                ErrorMessage("Cannot read file", fileName, TooLargeReason(total, maxSize)));
        }
        onChunk(std::string_view(buffer.data(), static_cast<size_t>(got)));
    }
}

void SaveReplacing(const std::string& fileName, std::string_view content) {
    const std::string target = FollowLinks(fileName);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        throw FileError(ErrorMessage("Cannot create file", fileName, FolderReason()));
    }
    // A file the user may not write stays protected, as it would with an in-place overwrite
    // (the rename only needs the folder to be writable).
    if (exists && ::access(target.c_str(), W_OK) != 0) {
        throw FileError(ErrorMessage("Cannot create file", fileName, Reason(errno)));
    }

    // A short temporary name: a target name near the 255-byte limit must still fit.
    const std::string folder = FolderOf(target);
    const std::string prefix = target.find('/') == std::string::npos ? "" : folder + "/";
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".vexo-%08x.tmp", static_cast<unsigned>(random()));
        temp = prefix + name;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw FileError(ErrorMessage("Cannot create file", fileName, Reason(errno)));

    Descriptor file(fd);
    auto fail = [&](int error) {
        if (file.Get() >= 0) file.Close();
        ::unlink(temp.c_str());
        throw FileError(ErrorMessage("Cannot write file", fileName, Reason(error)));
    };

    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t written = ::write(file.Get(), data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (written == 0) fail(ENOSPC);
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (exists && S_ISREG(old.st_mode)) ::fchmod(file.Get(), old.st_mode & 07777);
    if (::fsync(file.Get()) != 0) fail(errno);
    if (file.Close() != 0) fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) fail(errno);

    // Make the rename itself durable; a folder that cannot be synced is no reason to fail.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace files
