/*
 * Windows helpers for the port code: each conversion between UTF-8 and UTF-16 text,
 * FormatMessage's words for an error code, the sorting of CreateFile error codes into open
 * failures, and reading a USB vendor, product and serial number out of a device instance id.
 * ParseInstanceId splits the id on backslashes, picks the bus from the first part and uses the
 * file-local helpers Split, Upper and HexAfter to read the rest.
 */
#include "serial/windows/Win32Support.h"

#include <windows.h>

#include <cctype>
#include <vector>

namespace serial {

OpenFailure ClassifyWindowsOpenFailure(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
            return OpenFailure::NotFound;
        // Windows has no device permissions a user could change: a COM port that refuses
        // access is held by another program.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return OpenFailure::InUse;
        default:
            return OpenFailure::Other;
    }
}

namespace windows {

// Converts in two passes: the first call only measures, the second fills a string of that length.
// The length is passed explicitly, so no terminator is counted. If measuring fails and gives 0,
// the result is empty.
std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                          size, nullptr, nullptr);
    return narrow;
}

// FormatMessage allocates the buffer itself, and LocalFree releases it. Trailing line breaks,
// spaces and periods are removed, so "Access is denied.\r\n" becomes "Access is denied". A code
// with no message gives "system error 5"-style text.
std::string SystemText(unsigned long error) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    if (text.empty()) return "system error " + std::to_string(error);
    return Narrow(text);
}

namespace {

// Always returns at least one part. Empty text gives one empty part, and adjacent separators give
// an empty part between them: "USB\VID_0403&PID_6001\A12345" gives three parts.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The four hex digits after `key` ("VID_", "PID_") in text, where they are.
std::optional<uint16_t> HexAfter(const std::string& text, const std::string& key) {
    // Only the search uses the upper-cased copy, which has the same length, so `at` indexes `text`
    // directly. The bounds check requires all four digits to lie inside the text.
    const size_t at = Upper(text).find(key);
    if (at == std::string::npos || at + key.size() + 4 > text.size()) return std::nullopt;
    uint16_t value = 0;
    for (size_t i = at + key.size(); i < at + key.size() + 4; ++i) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        // Each digit shifts in four bits: "0403" gives 0x0403.
        value = static_cast<uint16_t>(value << 4 | digit);
    }
    return value;
}

}  // namespace

UsbIdentity ParseInstanceId(const std::string& instanceId) {
    UsbIdentity identity;
    const auto parts = Split(instanceId, '\\');
    if (parts.size() < 2) return identity;
    const std::string bus = Upper(parts[0]);
    if (bus == "USB") {
        identity.vendorId = HexAfter(parts[1], "VID_");
        identity.productId = HexAfter(parts[1], "PID_");
        // A third part with '&' in it is an id Windows made up, not the adapter's serial number,
        // so it is left empty.
        if (parts.size() >= 3 && !parts[2].empty() && parts[2].find('&') == std::string::npos) {
            identity.serialNumber = parts[2];
        }
    } else if (bus == "FTDIBUS") {
        const auto fields = Split(parts[1], '+');
        identity.vendorId = HexAfter(parts[1], "VID_");
        identity.productId = HexAfter(parts[1], "PID_");
        // The third '+' field loses its last character, the channel letter: "A12345A" gives
        // "A12345". A field of one character gives no serial number.
        if (fields.size() >= 3 && fields[2].size() > 1) {
            identity.serialNumber = fields[2].substr(0, fields[2].size() - 1);
        }
    }
    return identity;
}

}  // namespace windows
}  // namespace serial
