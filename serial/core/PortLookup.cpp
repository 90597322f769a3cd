/*
 * Matches port names against a list of the system's ports. A "usb:SERIAL" name is looked up by
 * serial number: FindUsb gives nullptr when no listed port or more than one has that number, and
 * ResolvePortName throws PortOpenError in those cases. Other names are compared through DeviceKey.
 * ListPorts, ComPortsForUploader and PortDescription build on these lookups, and leave the merging
 * and the slot filling to MergePortNames and AssignComPorts.
 */
#include "serial/core/PortLookup.h"

#include <algorithm>

namespace serial {

namespace {

constexpr const char* UsbPrefix = "usb:";

std::vector<std::string> Names(const std::vector<PortInfo>& ports) {
    std::vector<std::string> names;
    for (const auto& port : ports) names.push_back(port.name);
    return names;
}

// The listed adapter a "usb:SERIAL" name stands for; nullptr when none or several have it.
const PortInfo* FindUsb(const std::string& name, const std::vector<PortInfo>& ports) {
    if (!IsUsbName(name)) return nullptr;
    // The serial number is what follows the four-character prefix: "usb:XYZ" gives "XYZ", and a
    // bare "usb:" gives "", which the loop below never matches.
    const std::string serialNumber = name.substr(std::char_traits<char>::length(UsbPrefix));
    const PortInfo* found = nullptr;
    for (const auto& port : ports) {
        if (serialNumber.empty() || port.serialNumber != serialNumber) continue;
        // A second port with the same number makes the name ambiguous, so it is treated as naming
        // none.
        if (found) return nullptr;
        found = &port;
    }
    return found;
}

// A user's name for a port as the system list spells it, when the list holds it.
const PortInfo* FindListed(const std::string& name, const std::vector<PortInfo>& ports) {
    // DeviceKey makes both spellings agree: on POSIX "ttyUSB0" and "/dev/ttyUSB0" both key to
    // "/dev/ttyUSB0". On Windows the names must match exactly.
    if (IsUsbName(name)) return FindUsb(name, ports);
    const std::string key = DeviceKey(name);
    for (const auto& port : ports) {
        if (DeviceKey(port.name) == key) return &port;
    }
    return nullptr;
}

}  // namespace

bool IsUsbName(const std::string& name) { return name.rfind(UsbPrefix, 0) == 0; }

std::string ResolvePortName(const std::string& name, const std::vector<PortInfo>& ports) {
    // Non-usb names are returned unchanged and are not checked against the list; the open itself
    // finds out whether they exist.
    if (!IsUsbName(name)) return name;
    const std::string serialNumber = name.substr(std::char_traits<char>::length(UsbPrefix));
    std::vector<std::string> matches;
    for (const auto& port : ports) {
        // An empty serial number matches no port, so "usb:" ends in the NotFound error below.
        if (!serialNumber.empty() && port.serialNumber == serialNumber)
            matches.push_back(port.name);
    }
    if (matches.empty()) {
        throw PortOpenError(name, OpenFailure::NotFound,
                            "no adapter with serial number " + serialNumber);
    }
    if (matches.size() > 1) {
        // Clones of one adapter sometimes share a serial number: opening either could reach
        // the wrong board.
        std::string list;
        // Joins the matching port names with ", ", for example "COM3, COM7".
        for (const auto& match : matches) list += (list.empty() ? "" : ", ") + match;
        throw PortOpenError(
            name, OpenFailure::Other,
            "more than one adapter has serial number " + serialNumber + ": " + list);
    }
    return matches.front();
}

std::vector<std::string> ListPorts(const std::vector<PortInfo>& system,
                                   const std::vector<std::string>& extra) {
    std::vector<std::string> named;
    for (const auto& name : extra) {
        const PortInfo* usb = FindUsb(name, system);
        // A usb name with no match, or with several, stays as typed, so a later open of it reports
        // why.
        named.push_back(usb ? usb->name : name);
    }
    // MergePortNames drops an extra whose DeviceKey equals a system port, so a resolved adapter is
    // not listed twice.
    return MergePortNames(Names(system), named);
}

std::array<std::string, 4> ComPortsForUploader(
    const ComOverrides& overrides, [[maybe_unused]] const std::vector<PortInfo>& system) {
#ifdef _WIN32
    // On Windows the slots are the fixed names COM1..COM4, so the system list plays no part.
    return AssignComPorts(overrides, {}, ComNaming::Fixed);
#else
    // An adapter a "usb:" override picks keeps that override's slot only.
    std::vector<std::string> free;
    for (const auto& port : system) {
        const bool taken = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
            // A pointer comparison is enough because FindUsb returns the address of an element of
            // this same `system` vector.
            return o && FindUsb(*o, system) == &port;
        });
        // A port that a usb override resolved to stays out of the free list, so it cannot fill a
        // second slot.
        if (!taken) free.push_back(port.name);
    }
    return AssignComPorts(overrides, free, ComNaming::FromList);
#endif
}

std::string PortDescription(const std::string& name, const std::vector<PortInfo>& system) {
    const PortInfo* port = FindListed(name, system);
    // The result is empty both when the port is unlisted and when the system gave it no
    // description.
    return port ? port->description : std::string();
}

}  // namespace serial
