// What the Windows port and port list share: text conversions, the system's words for an
// error, and the readings of system names that tests check without a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "serial/Port.h"

namespace serial {

// Why CreateFile refused a COM port, from GetLastError's code.
OpenFailure ClassifyWindowsOpenFailure(unsigned long error);

namespace windows {

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
// FormatMessage's text for a system error code, without the trailing line break.
std::string SystemText(unsigned long error);

// What a device instance id tells about a USB adapter.
struct UsbIdentity {
    std::optional<uint16_t> vendorId;
    std::optional<uint16_t> productId;
    std::string serialNumber;
};
// Reads "USB\VID_0403&PID_6001\A12345" (the USB bus: the last part is the adapter's serial
// number unless Windows made one up, which has '&' in it) and FTDI's own bus,
// "FTDIBUS\VID_0403+PID_6001+A12345A\0000" (the serial number with the channel letter after it).
UsbIdentity ParseInstanceId(const std::string& instanceId);

}  // namespace windows
}  // namespace serial
