// What tests/traces/run-case hands a window's trace case (the TraceCase tests of both windows'
// test programs) in the environment: the port boardsim serves, the button to click, the file to
// give its dialog, the boxes to tick, what the window must show, and where to record the trace.
#pragma once

#include <cstdlib>
#include <string>

namespace tracecase {

struct WindowCase {
    std::string port;     // VEXO_TRACE_PORT; empty when not run by run-case
    std::string action;   // VEXO_TRACE_ACTION: send or read
    std::string file;     // VEXO_TRACE_FILE
    std::string options;  // VEXO_TRACE_OPTIONS: lock fast-verify 4k
    std::string chip;     // VEXO_TRACE_CHIP; with the status, empty while recording
    std::string status;   // VEXO_TRACE_STATUS
    std::string record;   // VEXO_TRACE_RECORD: the --trace file, or empty

    static WindowCase FromEnvironment() {
        auto env = [](const char* name) {
            const char* value = std::getenv(name);
            return std::string(value != nullptr ? value : "");
        };
        return {env("VEXO_TRACE_PORT"),    env("VEXO_TRACE_ACTION"), env("VEXO_TRACE_FILE"),
                env("VEXO_TRACE_OPTIONS"), env("VEXO_TRACE_CHIP"),   env("VEXO_TRACE_STATUS"),
                env("VEXO_TRACE_RECORD")};
    }
    bool Has(const std::string& option) const {
        return (" " + options + " ").find(" " + option + " ") != std::string::npos;
    }
    bool Send() const { return action == "send"; }
    bool Valid() const { return action == "send" || action == "read"; }
    // Recording: the case takes what the window shows.
    bool Recording() const { return status.empty(); }
};

}  // namespace tracecase
