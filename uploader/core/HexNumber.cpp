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

namespace {

// The field as the message shows it: a byte that is not printable (a NUL from a noisy line
// would end the message text there) appears as \xHH.
std::string Printable(std::string_view field) {
    std::string text;
    for (const char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            static constexpr char Digits[] = "0123456789ABCDEF";
            text += "\\x";
            text += Digits[byte >> 4];
            text += Digits[byte & 0x0F];
        }
    }
    return text;
}

}  // namespace

std::string NotANumber(std::string_view field) {
    return "'$" + Printable(field) + "' is not a valid integer value";
}

unsigned HexNumber(std::string_view field) {
    unsigned value = 0;
    if (!ParseHex(field, value)) throw Exception(NotANumber(field));
    return value;
}

}  // namespace uploader
