// The COM ports Windows knows: SetupAPI's serial devices (with the friendly name Device Manager
// shows and the USB identity from the instance id), and the registry's SERIALCOMM map for ports
// without a device node (Wine's mapped ports, some virtual port drivers).
#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "serial/SystemPort.h"
#include "serial/windows/Win32Support.h"

namespace serial {

namespace {

// The Ports device class and the COM port device interface (devguid.h, ntddser.h).
const GUID PortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// PortsClass is enumerated as a device class and ComPortInterface as a device interface, so each
// is passed to AddDevices with its own flags; SystemPorts asks for the interface first.
const GUID ComPortInterface = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// Asks once for the type and byte size, then reads into a buffer one wchar_t longer than the size,
// so the text ends in a null even if the stored value has none. It is then cut at its first null:
// "COM3" stored as 10 bytes gives 6 wchar_t, trimmed to 4. A missing, empty or non-REG_SZ value
// gives an empty string.
std::wstring RegistryText(HKEY key, const wchar_t* value) {
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ || size == 0) {
        return {};
    }
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()),
                           &size) != ERROR_SUCCESS) {
        return {};
    }
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

// The buffer size passed is 2 bytes short of the array, so its last wchar_t stays zero and the
// text always ends. A property too long for 512 characters, or not REG_SZ, gives an empty string.
std::wstring DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t buffer[512] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                             reinterpret_cast<BYTE*>(buffer), sizeof buffer - 2,
                                             nullptr) ||
        type != REG_SZ) {
        return {};
    }
    return buffer;
}

// Accepts "COM" in any letter case followed by at least one more character. "COM" alone is
// rejected, and the characters after it are not checked.
bool IsComName(const std::string& name) {
    return name.size() > 3 && (name[0] == 'C' || name[0] == 'c') &&
           (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm');
}

// Each device's PortName comes from its device registry key. Devices without that key, without a
// COM name, or whose name is already in `ports` are skipped, so the first source to list a port
// decides its entry.
void AddDevices(const GUID& guid, DWORD flags, std::map<std::string, PortInfo>& ports) {
    HDEVINFO set = ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        const std::string name = windows::Narrow(RegistryText(key, L"PortName"));
        ::RegCloseKey(key);
        if (!IsComName(name) || ports.count(name) != 0) continue;  // LPT1 is in the class too

        PortInfo info;
        info.name = name;
        std::wstring description = DeviceProperty(set, device, SPDRP_FRIENDLYNAME);
        // Device Manager's friendly name is preferred; the bare device description is used when it
        // is missing.
        if (description.empty()) description = DeviceProperty(set, device, SPDRP_DEVICEDESC);
        info.description = windows::Narrow(description);
        wchar_t instanceId[512] = {};
        // The length passed is one less than the array, so the id keeps a terminating null. If the
        // call fails, the port keeps no vendor, product or serial number.
        if (::SetupDiGetDeviceInstanceIdW(set, &device, instanceId, 511, nullptr)) {
            const auto identity = windows::ParseInstanceId(windows::Narrow(instanceId));
            info.vendorId = identity.vendorId;
            info.productId = identity.productId;
            info.serialNumber = identity.serialNumber;
        }
        ports.emplace(name, std::move(info));
    }
    ::SetupDiDestroyDeviceInfoList(set);
}

// Each value under SERIALCOMM holds a port name as its data. The value's own name is ignored, and
// these ports get no description or USB identity.
void AddSerialCommMap(std::map<std::string, PortInfo>& ports) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS) {
        return;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        DWORD nameLength = 256;
        wchar_t data[256] = {};
        // One wchar_t is held back from the data size so a value that fills the buffer still ends
        // in a null.
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) break;
        // A failed read of one value, such as a name or data too long for the buffers, skips that
        // value only. The loop ends on ERROR_NO_MORE_ITEMS.
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        const std::string name = windows::Narrow(data);
        if (IsComName(name) && ports.count(name) == 0)
            ports.emplace(name, PortInfo{name, "", {}, {}, ""});
    }
    ::RegCloseKey(key);
}

}  // namespace

std::vector<PortInfo> SystemPorts() {
    // Ordering is by plain string comparison, so COM10 comes before COM2.
    std::map<std::string, PortInfo> ports;  // ordered by name as text
    // Ports gathered before an exception stay in `ports` and are still returned.
    try {
        // The order matters, because a port already listed is not replaced. Interface entries win
        // over class entries, and both win over the bare SERIALCOMM names.
        AddDevices(ComPortInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, ports);
        AddDevices(PortsClass, DIGCF_PRESENT, ports);
        AddSerialCommMap(ports);
    } catch (...) {
        // A list the system will not give is an empty list, never a failure.
    }
    std::vector<PortInfo> list;
    list.reserve(ports.size());
    for (auto& [name, info] : ports) list.push_back(std::move(info));
    return list;
}

}  // namespace serial
