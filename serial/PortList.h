// The serial ports of this machine as the programs show and open them: the rules of
// serial/core/PortLookup.h on serial::SystemPorts(). No Qt.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "serial/SystemPort.h"
#include "serial/core/PortLookup.h"

namespace serial {

// The system's serial ports sorted as text ("COM10" before "COM2"), then `extra` (the
// programs' --port / --comN devices, which is how a pseudo-terminal is reached: the system
// list never holds one), each name once; see the overload on a given list. Never throws.
std::vector<std::string> ListPorts(const std::vector<std::string>& extra = {});

// The devices behind the uploader's COM1..COM4 on this machine; see the overload on a given
// list.
std::array<std::string, 4> ComPortsForUploader(const ComOverrides& overrides);

}  // namespace serial
