#include "downloader/core/UHexFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "files/Files.h"
#include "files/LineCutter.h"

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

// Reads the hexadecimal field of `length` characters at 1-based `position`, cut at the end of
// the line. An empty field or any character that is not a hex digit fails the conversion.
unsigned HexField(std::string_view line, size_t position, size_t length, uint32_t lineNumber) {
    std::string_view field =
        position - 1 < line.size() ? line.substr(position - 1, length) : std::string_view();
    const std::optional<unsigned> value = HexValue(field);
    if (!value) throw EHexFile(Message("Invalid Data at Line:%lu", lineNumber));
    return *value;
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
    Base_ = 0;  // each file starts without a base, whatever its first line
    uint32_t lineNumber = 0;
    auto onLine = [&](std::string_view line) { LoadLine(line, ++lineNumber); };
    files::LineCutter::Cut(text, onLine);
    return true;
}

bool THexFile::LoadFromFile(const std::string& fileName) {
    uint32_t lineNumber = 0;
    auto onLine = [&](std::string_view line) { LoadLine(line, ++lineNumber); };
    files::LineCutter cutter;
    bool cleared = false;
    try {
        files::ReadChunks(fileName, [&](std::string_view chunk) {
            // The image is cleared once the file is known to be readable, so that a file that
            // cannot be opened leaves it as it was.
            if (!cleared) {
                Clear();
                Base_ = 0;  // each file starts without a base, whatever its first line
            }
            cleared = true;
            cutter.Feed(chunk, onLine);
        });
    } catch (const files::FileError& e) {
        throw EInOutError(e.what());
    }
    if (!cleared) Clear();
    cutter.Finish(onLine);
    return true;
}

bool THexFile::SaveToFile(const std::string& fileName, const files::ICalendar& calendar) const {
    std::string text =
        ";Created by Vexo-Downloader : " +
        HeaderDateTime(calendar.Now(), calendar.DateSeparator(), calendar.TimeSeparator()) + "\r\n";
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

    try {
        files::SaveReplacing(fileName, text);
    } catch (const files::FileError& e) {
        throw EInOutError(e.what());
    }
    return true;
}

std::string THexFile::HeaderDateTime(const std::tm& time, char dateSeparator, char timeSeparator) {
    char text[64];
    std::snprintf(text, sizeof text, "%02d%c%02d%c%02d %02d%c%02d%c%02d", time.tm_mday,
                  dateSeparator, time.tm_mon + 1, dateSeparator, time.tm_year % 100, time.tm_hour,
                  timeSeparator, time.tm_min, timeSeparator, time.tm_sec);
    return text;
}

}  // namespace downloader
