// The control bytes of the programmer board's line, as both board generations and the board
// simulator use them: CR ends a command, LF the newer board's byte count, and XON / XOFF
// frame each byte of a write (the port runs without flow control, so they arrive as data).
#pragma once

#include <cstdint>

namespace serial {

inline constexpr uint8_t CR = 0x0D;
inline constexpr uint8_t LF = 0x0A;
inline constexpr uint8_t XON = 0x11;
inline constexpr uint8_t XOFF = 0x13;

}  // namespace serial
