#include "uploader/core/HexNumber.h"

#include <string>

#include "uploader/core/HexRead.h"

namespace uploader {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool ParseHex(std::string_view field, unsigned& value) {
    if (field.empty()) return false;
    value = 0;
    for (char c : field) {
        const int digit = HexDigit(c);
        if (digit < 0) return false;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return true;
}

unsigned HexNumber(std::string_view field) {
    unsigned value = 0;
    if (!ParseHex(field, value)) {
        throw Exception("'$" + std::string(field) + "' is not a valid integer value");
    }
    return value;
}

}  // namespace uploader
