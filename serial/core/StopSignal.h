// A stop request that cuts every wait short: a window closing, Exit, or a SIGTERM handled
// through the event loop raises it from any thread; the port's blocking wait and the clock's
// pause of the worker wake at once and throw serial::Interrupted, so nothing waits out a
// time-out on the way out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace serial {

// Thrown by a wait that was cut short by a stop request. Not a PortError: the line is fine,
// the user (or the system) asked to stop.
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("Interrupted") {}
};

class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Any thread. Wakes every current and later wait until Reset.
    void Request();
    void Reset();
    bool Requested() const { return requested_.load(); }
    // Throws Interrupted when a stop has been requested.
    void ThrowIfRequested() const;

    // Blocks in the OS for the given time or until a stop is requested; true when requested.
    bool WaitFor(std::chrono::nanoseconds duration);

    // POSIX: a descriptor that is readable while a stop is requested, to poll() beside a
    // port's own descriptor. -1 where there is none.
    int WakeFd() const { return wakeRead_; }
    // Windows: a manual-reset event (a HANDLE) that is signalled while a stop is requested, to
    // wait on beside a port's own I/O events. nullptr where there is none.
    void* WakeEvent() const { return wakeEvent_; }

private:
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    void* wakeEvent_ = nullptr;
};

}  // namespace serial
