// Hexadecimal fields as the uploader reads them, from HEX files and from the board's answers:
// digits only, no sign or prefix. A field that is not a number gives the number parser's own
// message, which the user sees ("'$GF' is not a valid integer value").
#pragma once

#include <string>
#include <string_view>

namespace uploader {

// 0 to 15, or -1 for a character that is not a hexadecimal digit.
int HexDigit(char c);
// False for an empty field or one with a character that is not a digit.
bool ParseHex(std::string_view field, unsigned& value);
// The value of a field, or Exception with the conversion message.
unsigned HexNumber(std::string_view field);
// The conversion message for a field that is not a number.
std::string NotANumber(std::string_view field);

}  // namespace uploader
