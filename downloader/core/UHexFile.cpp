#include "downloader/core/UHexFile.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

namespace downloader {

namespace {

std::string Message(const char* format, unsigned long value) {
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string RangeMessage(unsigned target, unsigned size) {
    char text[96];
    std::snprintf(text, sizeof text, "Exceed Memory Size[Target:%X Size:%X]", target, size);
    return text;
}

std::string SystemError(const char* what, const std::string& fileName, int error) {
    return std::string(what) + " \"" + fileName + "\": " + std::strerror(error);
}

// Reads the hexadecimal field of `length` characters at 1-based `position`, cut at the end of
// the line. An empty field or any character that is not a hex digit fails the conversion.
unsigned HexField(std::string_view line, size_t position, size_t length, uint32_t lineNumber) {
    std::string_view field =
        position - 1 < line.size() ? line.substr(position - 1, length) : std::string_view();
    const std::optional<unsigned> value = HexValue(field);
    if (!value) throw EHexFile(Message("Invalid Data at Line:%lu", lineNumber));
    return *value;
}

// Cuts a byte stream into lines ending at LF or CR LF; the break is not part of the line and
// the text after the last LF is a line of its own.
class LineCutter {
public:
    template <class OnLine>
    void Feed(std::string_view chunk, OnLine&& onLine) {
        for (;;) {
            size_t lf = chunk.find('\n');
            if (lf == std::string_view::npos) {
                pending_.append(chunk);
                return;
            }
            if (pending_.empty()) {
                Emit(chunk.substr(0, lf), onLine);
            } else {
                pending_.append(chunk.substr(0, lf));
                Emit(pending_, onLine);
                pending_.clear();
            }
            chunk.remove_prefix(lf + 1);
        }
    }

    template <class OnLine>
    void Finish(OnLine&& onLine) {
        if (!pending_.empty()) Emit(pending_, onLine);
        pending_.clear();
    }

private:
    template <class OnLine>
    static void Emit(std::string_view line, OnLine& onLine) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        onLine(line);
    }

    std::string pending_;
};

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
    if (folder.empty()) folder = "/";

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

std::optional<unsigned> HexValue(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

void THexFile::SetSize(uint16_t newSize) {
    // resize() leaves the vector as it was when it throws.
    try {
        Data_.resize(newSize, 0x00);
    } catch (const std::exception&) {
        throw EHexFile(Message("Cannot set new memory size to %lu", newSize));
    }
    Size_ = newSize;
}

void THexFile::Fill(uint8_t value) { std::fill(Data_.begin(), Data_.end(), value); }

void THexFile::Clear() { Fill(0xFF); }

uint8_t THexFile::GetByte(uint16_t address) const {
    if (address >= Size_) throw EHexFile(RangeMessage(address, Size_));
    return Data_[address];
}

void THexFile::SetByte(uint16_t address, uint8_t value) {
    if (address >= Size_) throw EHexFile(RangeMessage(address, Size_));
    Data_[address] = value;
}

void THexFile::LoadLine(std::string_view line, uint32_t lineNumber) {
    if (line.empty() || line[0] != ':') return;

    uint8_t sum = 0;
    unsigned count = HexField(line, 2, 2, lineNumber);
    sum = static_cast<uint8_t>(sum + count);
    if (line.size() < 2 * count + 11) {
        throw EHexFile(Message("Incomplete data at Line:%lu", lineNumber));
    }
    unsigned address = HexField(line, 4, 4, lineNumber);
    sum = static_cast<uint8_t>(sum + (address >> 8) + (address & 0xFF));
    unsigned type = HexField(line, 8, 2, lineNumber);
    sum = static_cast<uint8_t>(sum + type);

    if (lineNumber == 1) Base_ = 0;  // a new file starts without a base
    // The record's data bytes, added to the sum.
    const auto field = [&](unsigned i) {
        const unsigned value = HexField(line, 10 + 2 * i, 2, lineNumber);
        sum = static_cast<uint8_t>(sum + value);
        return value;
    };

    unsigned checksum = 0;
    if (type == 0) {
        for (unsigned i = 0; i < count; ++i) {
            const unsigned value = field(i);
            // The offset wraps within its 64 KiB segment, as the record's address field does.
            const uint32_t full = Base_ + ((address + i) & 0xFFFFu);
            if (full >= Size_) throw EHexFile(RangeMessage(full, Size_));
            Data_[full] = static_cast<uint8_t>(value);
        }
        checksum = HexField(line, 10 + 2 * count, 2, lineNumber);
    } else if (type == 1) {
        // The end record takes its checksum from the first field whatever its count says.
        checksum = HexField(line, 10, 2, lineNumber);
    } else if (type == 2 || type == 4) {
        // Segment (x16) and linear (x65536) bases, as other tools write them (srec_cat and
        // objcopy begin with ":020000040000FA"). Only the two-byte form is a base.
        if (count != 2) throw EHexFile(Message("Non subport block type at line:%lu", lineNumber));
        const unsigned value = (field(0) << 8) | field(1);
        checksum = HexField(line, 14, 2, lineNumber);
        if (static_cast<uint8_t>(sum + checksum) != 0)
            throw EHexFile(Message("Checksum error at line:%lu", lineNumber));
        Base_ = type == 2 ? value * 16u : value << 16;
        return;
    } else if (type == 3 || type == 5) {
        // A start address: nothing for the chip's memory.
        for (unsigned i = 0; i < count; ++i) field(i);
        checksum = HexField(line, 10 + 2 * count, 2, lineNumber);
    } else {
        throw EHexFile(Message("Non subport block type at line:%lu", lineNumber));
    }
    if (static_cast<uint8_t>(sum + checksum) != 0) {
        throw EHexFile(Message("Checksum error at line:%lu", lineNumber));
    }
}

bool THexFile::LoadFromText(std::string_view text) {
    Clear();
    uint32_t lineNumber = 0;
    auto onLine = [&](std::string_view line) { LoadLine(line, ++lineNumber); };
    LineCutter cutter;
    cutter.Feed(text, onLine);
    cutter.Finish(onLine);
    return true;
}

bool THexFile::LoadFromFile(const std::string& fileName) {
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EInOutError(SystemError("Cannot open file", fileName, errno));
    FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        throw EInOutError(SystemError("Cannot open file", fileName, EISDIR));
    }

    Clear();
    uint32_t lineNumber = 0;
    auto onLine = [&](std::string_view line) { LoadLine(line, ++lineNumber); };
    LineCutter cutter;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw EInOutError(SystemError("Cannot read file", fileName, errno));
        }
        if (got == 0) break;
        cutter.Feed(std::string_view(buffer, static_cast<size_t>(got)), onLine);
    }
    cutter.Finish(onLine);
    return true;
}

bool THexFile::SaveToFile(const std::string& fileName) const {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string text = ";Created by Vexo-Downloader : " +
                       HeaderDateTime(local, PatternSeparator(nl_langinfo(D_FMT), '/'),
                                      PatternSeparator(nl_langinfo(T_FMT), ':')) +
                       "\r\n";
    text.reserve(text.size() + (Size_ / RecordLength_ + 2) * (11 + 2 * RecordLength_ + 2));

    static const char digits[] = "0123456789ABCDEF";
    auto putByte = [&](unsigned value) {
        text += digits[(value >> 4) & 0xF];
        text += digits[value & 0xF];
    };
    for (unsigned start = 0; start < Size_; start += RecordLength_) {
        unsigned count = std::min<unsigned>(RecordLength_, Size_ - start);
        unsigned sum = count + (start >> 8) + (start & 0xFF);
        text += ':';
        putByte(count);
        putByte(start >> 8);
        putByte(start & 0xFF);
        putByte(0);
        for (unsigned i = 0; i < count; ++i) {
            putByte(Data_[start + i]);
            sum += Data_[start + i];
        }
        putByte((0x100 - (sum & 0xFF)) & 0xFF);
        text += "\r\n";
    }
    text += ":00000001FF\r\n";

    SaveReplacing(fileName, text);
    return true;
}

std::string THexFile::HeaderDateTime(const std::tm& time, char dateSeparator, char timeSeparator) {
    char text[64];
    std::snprintf(text, sizeof text, "%02d%c%02d%c%02d %02d%c%02d%c%02d", time.tm_mday,
                  dateSeparator, time.tm_mon + 1, dateSeparator, time.tm_year % 100, time.tm_hour,
                  timeSeparator, time.tm_min, timeSeparator, time.tm_sec);
    return text;
}

char THexFile::PatternSeparator(const char* pattern, char fallback) {
    if (pattern == nullptr) return fallback;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (*p == '%') {
            // Skip the conversion: flags, width, the E/O modifier and its letter.
            ++p;
            while (*p != '\0' && std::strchr("_-0^#123456789EO", *p) != nullptr) ++p;
            if (*p == '\0') break;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x21 && c < 0x7F && !std::isalnum(c)) return *p;
        return fallback;
    }
    return fallback;
}

}  // namespace downloader
