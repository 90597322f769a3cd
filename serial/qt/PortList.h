// The serial ports of this machine, as the programs show and open them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "serial/core/PortNames.h"

namespace serial {

// The system's serial ports sorted as text ("COM10" before "COM2"), then `extra` (the
// programs' --port / --comN devices, which is how a pseudo-terminal is reached: the system
// list never holds one), each name once. A name is what QtSerialPort::Open takes and what
// the user sees: "COM3" on Windows, the device path such as "/dev/ttyUSB0" elsewhere.
// Qt reports no failure to read the system's list (an unreadable list comes back empty), so
// this never throws; callers that catch PortError for a list failure lose nothing.
std::vector<std::string> ListPorts(const std::vector<std::string>& extra = {});

// The devices behind the uploader's COM1..COM4, "" where there is none: on Windows the ports
// of those names; elsewhere the first four of the system's sorted list. An override
// (`--comN DEVICE`) takes its slot in both cases; see AssignComPorts for the remaining slots.
std::array<std::string, 4> ComPortsForUploader(const ComOverrides& overrides);

}  // namespace serial
