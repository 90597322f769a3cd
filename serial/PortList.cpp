/*
 * Ties the list rules to this machine by feeding serial::SystemPorts() into the overloads that
 * take a given list.
 */
#include "serial/PortList.h"

namespace serial {

std::vector<std::string> ListPorts(const std::vector<std::string>& extra) {
    return ListPorts(SystemPorts(), extra);
}

std::array<std::string, 4> ComPortsForUploader(const ComOverrides& overrides) {
#ifdef _WIN32
    // On Windows the system list is not consulted: the rule overload gets an empty list.
    return ComPortsForUploader(overrides, {});
#else
    return ComPortsForUploader(overrides, SystemPorts());
#endif
}

}  // namespace serial
