#include "boardsim/server/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "boardsim/server/Options.h"

namespace boardsim {

std::string WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& data) {
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return SystemError("cannot write " + temp);
    std::string error;
    size_t done = 0;
    while (error.empty() && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? SystemError("cannot write " + temp) : "cannot write " + temp;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    if (error.empty() && ::fsync(fd) != 0) error = SystemError("cannot write " + temp);
    if (::close(fd) != 0 && error.empty()) error = SystemError("cannot write " + temp);
    if (error.empty() && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = SystemError("cannot replace " + path);
    }
    if (!error.empty()) ::unlink(temp.c_str());
    return error;
}

std::string ReadImage(const std::string& path, size_t maxSize, std::vector<uint8_t>& data) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SystemError("cannot read image " + path);
    struct stat st {};
    std::string error;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "image " + path + " is not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > maxSize) {
        error = "image " + path + " holds " + std::to_string(st.st_size) +
                " bytes, more than the chip's " + std::to_string(maxSize);
    } else {
        data.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (error.empty() && done < data.size()) {
            const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = SystemError("cannot read image " + path);
            } else {
                done += static_cast<size_t>(n);
            }
        }
    }
    ::close(fd);
    return error;
}

FlashDump::FlashDump(const std::string& path, Board& board) : path_(path), board_(board) {
    if (!path_.empty()) board_.SetFlashObserver([this] { due_ = true; });
}

void FlashDump::WriteIfChanged() {
    if (!due_) return;
    due_ = false;
    const std::string error = WriteFileAtomically(path_, board_.Flash());
    if (!error.empty()) std::fprintf(stderr, "boardsim: %s\n", error.c_str());
}

void FlashDump::Write() {
    due_ = !path_.empty();
    WriteIfChanged();
}

void MakeLink(const std::string& link, const std::string& target) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        Fail("--link " + link + " exists and is not a symbolic link");
    }
    const std::string temp = link + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0) {
        Fail(SystemError("cannot make link " + link));
    }
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        const std::string message = SystemError("cannot make link " + link);
        ::unlink(temp.c_str());
        Fail(message);
    }
}

void RemoveLink(const std::string& link, const std::string& target) {
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n >= 0 && std::string(buffer, static_cast<size_t>(n)) == target) ::unlink(link.c_str());
}

}  // namespace boardsim
