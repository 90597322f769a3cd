// vexoprog's main() as a function, so that the gang benchmark can run the very same program
// with its own port decorator around every board's port.
#pragma once

#include <functional>
#include <memory>

#include "serial/Port.h"

namespace vexoprog {

// Takes a board's real port (ownership included) and returns the port the engine uses.
using PortWrapper = std::function<std::unique_ptr<serial::IPort>(std::unique_ptr<serial::IPort>)>;

// Returns the exit code.
int RunVexoprog(int argc, char** argv, const PortWrapper& wrap = {});

}  // namespace vexoprog
