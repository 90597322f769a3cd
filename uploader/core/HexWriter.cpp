#include "uploader/core/HexWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

namespace uploader {

namespace {

constexpr unsigned kRecordLength = 32;

std::string SystemError(const char* what, const std::string& fileName, int error) {
    return std::string(what) + " \"" + fileName + "\": " + std::strerror(error);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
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

// Replaces fileName with content so that a failure at any point leaves an existing file as it
// was: the text goes to a new file in the same folder, is flushed to the disk, and only then
// renamed over the target.
void SaveReplacing(const std::string& fileName, const std::string& content) {
    std::string target = fileName;
    struct stat old {};
    bool exists = ::lstat(fileName.c_str(), &old) == 0;
    if (exists && S_ISLNK(old.st_mode)) {
        // Write through a link to the file it names, as an in-place overwrite would.
        if (char* resolved = ::realpath(fileName.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
            exists = ::stat(target.c_str(), &old) == 0;
        }
    }

    // A file the user may not write stays protected, as it would with an in-place overwrite
    // (the rename only needs the folder to be writable).
    if (exists && ::access(target.c_str(), W_OK) != 0) {
        throw EInOutError(SystemError("Cannot create file", fileName, errno));
    }

    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
        temp = (slash == std::string::npos ? std::string() : folder) + "." + base + suffix + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw EInOutError(SystemError("Cannot create file", fileName, errno));

    FileDescriptor file(fd);
    auto fail = [&](const char* what, int error) {
        if (file.Get() >= 0) file.Close();
        ::unlink(temp.c_str());
        throw EInOutError(SystemError(what, fileName, error));
    };

    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t written = ::write(file.Get(), data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write file", errno);
        }
        if (written == 0) fail("Cannot write file", ENOSPC);
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (exists && S_ISREG(old.st_mode)) ::fchmod(file.Get(), old.st_mode & 07777);
    if (::fsync(file.Get()) != 0) fail("Cannot write file", errno);
    if (file.Close() != 0) fail("Cannot write file", errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) fail("Cannot write file", errno);

    // Make the rename itself durable; a folder that cannot be synced is no reason to fail.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace

bool WriteReadBackHex(const std::string& fileName, const uint8_t* data, uint32_t count) {
    if (count > 0x10000) throw std::invalid_argument("WriteReadBackHex: more than 64 KiB");
    if (data == nullptr && count > 0) throw std::invalid_argument("WriteReadBackHex: no data");

    // The user's short date and long time, as the platform's default date-and-time text.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[128];
    if (std::strftime(stamp, sizeof stamp, "%x %X", &local) == 0) stamp[0] = '\0';

    std::string text = ";This Hexfile was created by Vexo Uploader V3.1 on ";
    text += stamp;
    text += "\r\n";
    text.reserve(text.size() + (count / kRecordLength + 1) * (11 + 2 * kRecordLength + 2));

    static const char digits[] = "0123456789ABCDEF";
    auto putByte = [&](unsigned value) {
        text += digits[(value >> 4) & 0xF];
        text += digits[value & 0xF];
    };
    for (uint32_t start = 0; start < count; start += kRecordLength) {
        unsigned length = std::min<unsigned>(kRecordLength, count - start);
        unsigned sum = length + (start >> 8) + (start & 0xFF);
        text += ':';
        putByte(length);
        putByte(start >> 8);
        putByte(start & 0xFF);
        putByte(0);
        for (unsigned i = 0; i < length; ++i) {
            putByte(data[start + i]);
            sum += data[start + i];
        }
        putByte((0x100 - (sum & 0xFF)) & 0xFF);
        text += "\r\n";
    }

    SaveReplacing(fileName, text);
    return true;
}

}  // namespace uploader
