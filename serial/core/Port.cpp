/*
 * Turns an OpenFailure into the user's words and builds PortOpenError's message from them. Explain
 * picks the text for both what() and Explanation(), so the two always carry the same explanation.
 */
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
    // None and Other have no words of their own and give an empty string here.
    return {};
}

std::string DescribeOpenFailure(OpenFailure reason, const std::string& systemText) {
    // For None and Other the system's own text stands in: Other with "I/O error" gives "I/O
    // error".
    if (reason == OpenFailure::Other || reason == OpenFailure::None) return systemText;
    return DescribeOpenFailure(reason);
}

namespace {

std::string Explain(const std::string& device, OpenFailure reason, const std::string& text) {
    // "does not exist" would say nothing about an adapter picked by its serial number.
    if (reason == OpenFailure::NotFound && device.rfind("usb:", 0) == 0 && !text.empty()) {
        return text;
    }
    return DescribeOpenFailure(reason, text);
}

}  // namespace

// The base class is built first, so device and text are read by Explain before they move into the
// members. Explain then runs again on those members with the same values.
PortOpenError::PortOpenError(std::string device, OpenFailure reason, std::string text)
    : PortError("Cannot open " + device + ": " + Explain(device, reason, text)),
      device_(std::move(device)),
      reason_(reason),
      text_(std::move(text)),
      explanation_(Explain(device_, reason_, text_)) {}

}  // namespace serial
