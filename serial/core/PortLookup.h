// Port names against a list of the system's ports (serial::SystemPorts() in the programs, a
// made-up list in tests): "usb:SERIAL" names, the scan list, the uploader's COM1..COM4 and
// the words shown beside a port. Plain logic; ResolvePortName (serial/SystemPort.h) is here.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "serial/SystemPort.h"
#include "serial/core/PortNames.h"

namespace serial {

// Whether a name picks an adapter by its serial number ("usb:SERIAL").
bool IsUsbName(const std::string& name);

// The system's ports sorted as text, then `extra` in the order given, each name once. A name
// is what SystemPort::Open takes and what the user sees: "COM3" on Windows, the device path
// such as "/dev/ttyUSB0" elsewhere. An extra "usb:SERIAL" stands for its adapter's device
// where one has that serial number and stays as given where none has (its open then says so).
std::vector<std::string> ListPorts(const std::vector<PortInfo>& system,
                                   const std::vector<std::string>& extra);

// The devices behind the uploader's COM1..COM4, "" where there is none: on Windows the ports
// of those names; elsewhere the first four of the system's sorted list. An override
// (`--comN DEVICE`, "usb:SERIAL" included) takes its slot in both cases; see AssignComPorts for
// the remaining slots, which skip the adapter a "usb:SERIAL" override stands for. `system` is
// not used on Windows.
std::array<std::string, 4> ComPortsForUploader(const ComOverrides& overrides,
                                               const std::vector<PortInfo>& system);

// The system's words for the port a name opens ("FT232R USB UART"), "" when it has none or
// is not listed. A "usb:SERIAL" name finds its adapter; "ttyUSB0" is "/dev/ttyUSB0".
std::string PortDescription(const std::string& name, const std::vector<PortInfo>& system);

}  // namespace serial
