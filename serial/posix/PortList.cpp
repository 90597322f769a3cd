// The system's serial ports on Linux, read from sysfs: what needs no open of any device.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "serial/SystemPort.h"
#include "serial/posix/Posix.h"

namespace serial {

namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute, "" when there is none.
std::string Attribute(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

std::optional<uint16_t> HexId(const fs::path& path) {
    const std::string text = Attribute(path);
    if (text.empty() || text.size() > 4) return std::nullopt;
    try {
        size_t used = 0;
        const unsigned long value = std::stoul(text, &used, 16);
        if (used != text.size()) return std::nullopt;
        return static_cast<uint16_t>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Fills in what the USB device above a tty tells: ttyUSBn sits below its interface, ttyACMn is
// the interface's own child; the device with idVendor is one level above the interface.
void AddUsbDetails(const fs::path& device, PortInfo& info) {
    std::error_code error;
    fs::path at = fs::canonical(device, error);
    if (error) return;
    fs::path interface;
    for (int level = 0; level < 4 && !at.empty() && at != at.root_path(); ++level) {
        if (fs::exists(at / "idVendor", error)) {
            info.vendorId = HexId(at / "idVendor");
            info.productId = HexId(at / "idProduct");
            info.serialNumber = Attribute(at / "serial");
            std::string name = Attribute(at / "product");
            if (name.empty() && !interface.empty()) name = Attribute(interface / "interface");
            info.description = name;
            return;
        }
        if (fs::exists(at / "bInterfaceNumber", error)) interface = at;
        at = at.parent_path();
    }
}

}  // namespace

namespace posix {

std::vector<PortInfo> ListTtyPorts(const std::string& classTty, const std::string& devDir) {
    std::vector<PortInfo> ports;
    std::error_code error;
    for (fs::directory_iterator it(classTty, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path entry = it->path();
        std::error_code missing;
        if (!fs::exists(entry / "device" / "driver", missing)) continue;
        // serial-core names every possible UART (ttyS0..ttyS31); type 0 means no chip.
        if (fs::exists(entry / "type", missing) && Attribute(entry / "type") == "0") continue;
        PortInfo info;
        info.name = devDir + "/" + entry.filename().string();
        AddUsbDetails(entry / "device", info);
        ports.push_back(std::move(info));
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
    return ports;
}

}  // namespace posix

std::vector<PortInfo> SystemPorts() {
#ifdef __linux__
    return posix::ListTtyPorts("/sys/class/tty", "/dev");
#else
    return {};
#endif
}

}  // namespace serial
