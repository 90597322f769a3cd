// The POSIX port's pieces that tests reach without a device: how an open's errno reads for
// the user, the lock file's name, and the Linux port list read from any sysfs tree.
#pragma once

#include <string>
#include <vector>

#include "serial/Port.h"
#include "serial/SystemPort.h"

namespace serial::posix {

// What an open(2) or lock failure's errno means for the user. EBUSY is a port held by another
// program (TIOCEXCL); EACCES and EPERM are the device's rights.
OpenFailure ClassifyOpenError(int error);

// Where lock files go: the first writable of /run/lock, /var/lock and /tmp; "" when none is.
std::string LockDirectory();

// The UUCP-style lock file for a device path in lockDir: "/dev/ttyUSB0" is "LCK..ttyUSB0",
// "/dev/pts/5" is "LCK..pts_5" (the names other serial programs on Linux use, Qt's among them).
std::string LockFilePath(const std::string& lockDir, const std::string& device);

// The tty devices under classTty ("/sys/class/tty") that have a driver, as devDir + "/" +
// name, sorted as text. A serial-core port whose UART type is 0 (no chip behind the name, as
// most of ttyS0..ttyS31 are) is left out. USB adapters bring their product (or interface)
// name, ids and serial number from the USB device above them.
std::vector<PortInfo> ListTtyPorts(const std::string& classTty, const std::string& devDir);

}  // namespace serial::posix
