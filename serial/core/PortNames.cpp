/*
 * Turns port names into device keys and builds two lists of names from them: the merged scan list
 * and the uploader's four slots. Both compare names through Contains, which matches by DeviceKey,
 * so on POSIX a bare name and its /dev path count as the same port.
 */
#include "serial/core/PortNames.h"

#include <algorithm>

namespace serial {

std::string DeviceKey(const std::string& name) {
#ifdef _WIN32
    return name;
#else
    // "usb:SERIAL" names an adapter, not a file under /dev.
    if (name.empty() || name.find('/') != std::string::npos || name.rfind("usb:", 0) == 0) {
        return name;
    }
    return "/dev/" + name;
#endif
}

namespace {

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    const std::string key = DeviceKey(name);
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& other) { return DeviceKey(other) == key; });
}

}  // namespace

std::vector<std::string> MergePortNames(std::vector<std::string> systemPorts,
                                        const std::vector<std::string>& extra) {
    std::sort(systemPorts.begin(), systemPorts.end());
    std::vector<std::string> result;
    for (const auto& name : systemPorts) {
        // Empty names are dropped. Of two names with the same key the first is kept, and since
        // system ports come first, a system port's spelling wins over an extra's.
        if (!name.empty() && !Contains(result, name)) result.push_back(name);
    }
    for (const auto& name : extra) {
        if (!name.empty() && !Contains(result, name)) result.push_back(name);
    }
    return result;
}

std::array<std::string, 4> AssignComPorts(const ComOverrides& overrides,
                                          std::vector<std::string> systemPorts, ComNaming naming) {
    std::array<std::string, 4> slots;
    std::vector<std::string> named;
    for (size_t i = 0; i < slots.size(); ++i) {
        // An override holding an empty string counts as no override, so its slot is filled like
        // any free one.
        if (overrides[i] && !overrides[i]->empty()) {
            slots[i] = *overrides[i];
            // Names taken by overrides go into `named` so that the list fill below skips those
            // devices.
            named.push_back(*overrides[i]);
        }
    }
    if (naming == ComNaming::Fixed) {
        for (size_t i = 0; i < slots.size(); ++i) {
            // With COM2 overridden, for example, the slots become COM1, the override, COM3 and
            // COM4.
            if (slots[i].empty()) slots[i] = "COM" + std::to_string(i + 1);
        }
        return slots;
    }
    std::sort(systemPorts.begin(), systemPorts.end());
    auto next = systemPorts.begin();
    for (auto& slot : slots) {
        if (!slot.empty()) continue;
        while (next != systemPorts.end() && (next->empty() || Contains(named, *next))) ++next;
        if (next == systemPorts.end()) break;
        slot = *next++;
        // Each port taken is added to `named`, so a duplicate later in the list is not handed out
        // again.
        named.push_back(slot);
    }
    return slots;
}

}  // namespace serial
