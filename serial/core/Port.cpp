#include "serial/Port.h"

#include <utility>

namespace serial {

std::string DescribeOpenFailure(OpenFailure reason) {
    switch (reason) {
        case OpenFailure::PermissionDenied:
            return "permission denied: add your user to the 'dialout' group, then log in again";
        case OpenFailure::InUse:
            return "in use by another program";
        case OpenFailure::NotFound:
            return "does not exist";
        case OpenFailure::None:
        case OpenFailure::Other:
            break;
    }
    return {};
}

std::string DescribeOpenFailure(OpenFailure reason, const std::string& systemText) {
    if (reason == OpenFailure::Other || reason == OpenFailure::None) return systemText;
    return DescribeOpenFailure(reason);
}

PortOpenError::PortOpenError(std::string device, OpenFailure reason, std::string text)
    : PortError("Cannot open " + device + ": " + DescribeOpenFailure(reason, text)),
      device_(std::move(device)),
      reason_(reason),
      text_(std::move(text)) {}

}  // namespace serial
