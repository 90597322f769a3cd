// How the programs name their ports: the list the downloader scans and the uploader's
// COM1..COM4. Plain logic on names, so it can be tested without a system port list.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace serial {

// The system's ports sorted as text (byte order: "COM10" before "COM2"), then the caller's
// extra names in the order given. A name appears once, even when an extra name spells a
// system port differently ("ttyUSB0" and "/dev/ttyUSB0" on POSIX).
std::vector<std::string> MergePortNames(std::vector<std::string> systemPorts,
                                        const std::vector<std::string>& extra);

// The device behind the uploader's COM1..COM4 buttons, "" where there is none.
enum class ComNaming {
    Fixed,     // the slots are the ports named "COM1".."COM4" (Windows)
    FromList,  // the slots take the system's ports in sorted order (elsewhere)
};
using ComOverrides = std::array<std::optional<std::string>, 4>;

// An override (`--comN DEVICE`) always wins its slot. With FromList the remaining slots take
// the sorted system ports in order, skipping those an override already names, so that naming
// a simulator on COM1 does not hide a real adapter.
std::array<std::string, 4> AssignComPorts(const ComOverrides& overrides,
                                          std::vector<std::string> systemPorts, ComNaming naming);

// The device path a name opens: on POSIX a bare name means /dev/NAME; "usb:SERIAL" stays as
// it is (the adapter with that serial number, found when the port opens).
std::string DeviceKey(const std::string& name);

}  // namespace serial
