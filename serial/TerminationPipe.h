// SIGTERM, SIGINT and SIGHUP as numbers on a self-pipe (POSIX), so that a program handles
// them where it chooses (a window's event loop, a watcher thread) and closes the way its Exit
// does instead of dying mid-transfer. The handlers stay installed while the object lives: a
// second signal while the first is handled comes the same way and never kills the process.
// One object at a time; the former handlers return with its end.
#pragma once

#include <vector>

namespace serial {

class TerminationPipe {
public:
    TerminationPipe();
    ~TerminationPipe();
    TerminationPipe(const TerminationPipe&) = delete;
    TerminationPipe& operator=(const TerminationPipe&) = delete;

    // Readable while signals are waiting to be taken, for an event loop's notifier; -1 when
    // the pipe could not be made (then no handler is installed).
    int ReadFd() const { return pipe_[0]; }
    // The signals received and not yet taken, oldest first; never waits.
    std::vector<int> Take();
    // Blocks in the OS until a signal comes or Cancel is called; what Take then gives (empty
    // after Cancel).
    std::vector<int> Wait();
    // Any thread: ends the current Wait and every later one.
    void Cancel();

private:
    int pipe_[2] = {-1, -1};
    int cancel_[2] = {-1, -1};
};

}  // namespace serial
