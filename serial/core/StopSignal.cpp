/*
 * Combines an atomic flag and a condition variable with an OS wake object: a non-blocking pipe on
 * POSIX, a manual-reset event on Windows. Request sets the flag once, makes the wake object ready
 * and notifies every waiter; Reset clears all three. WaitFor waits on the condition variable,
 * while ports poll the pipe or the event beside their own I/O.
 */
#include "serial/core/StopSignal.h"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <unistd.h>
#define VEXO_STOP_HAS_PIPE 1
#endif
#ifdef _WIN32
#include <windows.h>
#endif

namespace serial {

StopSignal::StopSignal() {
#ifdef VEXO_STOP_HAS_PIPE
    int fds[2];
    // If the pipe cannot be made, both descriptors stay -1 and WakeFd reports that none exists;
    // the flag and WaitFor still work.
    if (::pipe(fds) == 0) {
        for (int fd : fds) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
#endif
#ifdef _WIN32
    // Manual reset: it stays signalled for every wait until Reset, like the pipe's byte.
    wakeEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
#endif
}

StopSignal::~StopSignal() {
#ifdef VEXO_STOP_HAS_PIPE
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
#endif
#ifdef _WIN32
    if (wakeEvent_ != nullptr) ::CloseHandle(wakeEvent_);
#endif
}

void StopSignal::Request() {
    {
        std::lock_guard lock(mutex_);
        // Only the first Request after a Reset writes the byte and sets the event, so the pipe
        // holds at most one byte.
        if (requested_.exchange(true)) return;
#ifdef VEXO_STOP_HAS_PIPE
        // One byte keeps the pipe readable until Reset drains it.
        if (wakeWrite_ >= 0) {
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write(wakeWrite_, &byte, 1);
        }
#endif
#ifdef _WIN32
        if (wakeEvent_ != nullptr) ::SetEvent(wakeEvent_);
#endif
    }
    // Notifying after the lock is released still wakes every WaitFor, because each rechecks
    // `requested_` under the mutex.
    changed_.notify_all();
}

void StopSignal::Reset() {
    std::lock_guard lock(mutex_);
    requested_ = false;
#ifdef VEXO_STOP_HAS_PIPE
    if (wakeRead_ >= 0) {
        char drain[16];
        // Reads until the pipe is empty: read returns -1 with EAGAIN at that point, which ends the
        // loop.
        while (::read(wakeRead_, drain, sizeof drain) > 0) {
        }
    }
#endif
#ifdef _WIN32
    if (wakeEvent_ != nullptr) ::ResetEvent(wakeEvent_);
#endif
}

void StopSignal::ThrowIfRequested() const {
    if (Requested()) throw Interrupted();
}

bool StopSignal::WaitFor(std::chrono::nanoseconds duration) {
    std::unique_lock lock(mutex_);
    // The predicate returns true at once when a stop is already requested, so a request made
    // before the wait is never missed. The call returns false only on a time-out.
    return changed_.wait_for(lock, duration, [this] { return requested_.load(); });
}

}  // namespace serial
