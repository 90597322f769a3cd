// Intel HEX text for test inputs, written once for every uploader test: one record with its
// checksum, and a whole file of data records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One record (no line break) with its checksum.
inline std::string HexRecord(unsigned address, unsigned type, const std::vector<uint8_t>& data) {
    char text[16];
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address,
                  type);
    std::string line = text;
    for (uint8_t b : data) {
        std::snprintf(text, sizeof text, "%02X", b);
        line += text;
        sum += b;
    }
    std::snprintf(text, sizeof text, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

// Data records of 16 bytes from the given address, each line ending in CR LF, and the end
// record.
inline std::string HexText(uint16_t address, const std::vector<uint8_t>& bytes) {
    std::string text;
    for (size_t at = 0; at < bytes.size(); at += 16) {
        const size_t n = bytes.size() - at < 16 ? bytes.size() - at : 16;
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
        text += HexRecord(static_cast<uint16_t>(address + at), 0,
                          std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(n))) +
                "\r\n";
    }
    return text + ":00000001FF\r\n";
}
