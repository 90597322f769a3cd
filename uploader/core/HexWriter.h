// The uploader's read-back writer: the bytes read from a chip as an Intel HEX file of 32-byte
// data records after a one-line header, without an end record.
#pragma once

#include <cstdint>
#include <string>

#include "files/Calendar.h"
#include "uploader/core/HexRead.h"

namespace uploader {

// Writes data[0 .. count) as records of 32 bytes (the last one shorter when count is not a
// multiple of 32), every line ending in CR LF. Returns true; a file that cannot be created or
// written throws EInOutError and leaves an existing file of that name as it was.
// count is at most 65536: record addresses have 16 bits. The header's date and time are the
// calendar's moment in its user's short date and long time.
bool WriteReadBackHex(const std::string& fileName, const uint8_t* data, uint32_t count,
                      const files::ICalendar& calendar = files::SystemCalendar());

}  // namespace uploader
