/*
 * Turns a block of bytes into Intel HEX text and saves it under the given name. The text is a
 * one-line header with the calendar's date and time, then data records of at most 32 bytes at
 * 16-bit addresses. The file write's error is rethrown as EInOutError.
 */
#include "uploader/core/HexWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "files/Files.h"

namespace uploader {

namespace {

constexpr unsigned BytesPerRecord = 32;

}  // namespace

bool WriteReadBackHex(const std::string& fileName, const uint8_t* data, uint32_t count,
                      const files::ICalendar& calendar) {
    // Record addresses have 16 bits, so exactly 65536 bytes is still accepted: the last record
    // starts at 0xFFE0.
    if (count > 0x10000) throw std::invalid_argument("WriteReadBackHex: more than 64 KiB");
    if (data == nullptr && count > 0) throw std::invalid_argument("WriteReadBackHex: no data");

    // The user's short date and long time, as the platform's default date-and-time text.
    std::string text = ";This Hexfile was created by Vexo Uploader V3.1 on ";
    text += calendar.DateTimeText(calendar.Now());
    text += "\r\n";
    // Each record takes 11 characters (colon, length, address, type and checksum digits), plus two
    // per data byte and two for CR LF.
    text.reserve(text.size() + (count / BytesPerRecord + 1) * (11 + 2 * BytesPerRecord + 2));

    static const char digits[] = "0123456789ABCDEF";
    auto putByte = [&](unsigned value) {
        text += digits[(value >> 4) & 0xF];
        text += digits[value & 0xF];
    };
    for (uint32_t start = 0; start < count; start += BytesPerRecord) {
        unsigned length = std::min<unsigned>(BytesPerRecord, count - start);
        // The checksum is the two's complement of the low byte of the sum of length, address
        // bytes, type and data. For 2 bytes 01 02 at address 0 the sum is 5, giving
        // ":020000000102FB".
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

    try {
        files::SaveReplacing(fileName, text);
    } catch (const files::FileError& e) {
        throw EInOutError(e.what());
    }
    return true;
}

}  // namespace uploader
