/*
 * Lists the system's serial ports through QSerialPortInfo, then either merges them with extra
 * devices or uses them to fill the uploader's four COM slots through the PortNames helpers.
 */
#include "serial/qt/PortList.h"

#include <QSerialPortInfo>

namespace serial {

namespace {

std::vector<std::string> SystemPorts() {
    std::vector<std::string> names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        // Windows opens a port by its COM name; elsewhere the device path is what opens.
        names.push_back(info.portName().toStdString());
#else
        names.push_back(info.systemLocation().toStdString());
#endif
    }
    return names;
}

}  // namespace

std::vector<std::string> ListPorts(const std::vector<std::string>& extra) {
    return MergePortNames(SystemPorts(), extra);
}

std::array<std::string, 4> ComPortsForUploader(const ComOverrides& overrides) {
#ifdef Q_OS_WIN
    return AssignComPorts(overrides, {}, ComNaming::Fixed);
#else
    return AssignComPorts(overrides, SystemPorts(), ComNaming::FromList);
#endif
}

}  // namespace serial
