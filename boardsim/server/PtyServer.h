// The board (or a trace's replay) served on a pseudo-terminal: what the PC writes goes to the
// board, the board's answers go out when they are due, and the server sleeps in the OS in
// between.
#pragma once

#include <signal.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "boardsim/server/ByteLog.h"
#include "serial/testing/Device.h"

namespace boardsim {

// Microseconds on the monotonic clock.
uint64_t NowUs();

class PtyServer {
public:
    // Opens the terminal pair; ends the program when it cannot. afterInput runs each time what
    // the PC sent has been taken, before any answer goes out; false ends the run with exit
    // code 1.
    PtyServer(serial::IDevice& board, std::function<bool()> afterInput);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // The slave side's path, for the PC to open.
    const std::string& Path() const { return path_; }

    // Serves until stop turns non-zero; the stop signals are let through only while waiting,
    // with waitMask. Returns the exit code.
    int Run(const volatile sig_atomic_t& stop, const sigset_t& waitMask, ByteLog& log);

private:
    // Takes what the PC sent into the board; drops answers a flush of the PC's input
    // discarded. False when the line hung up.
    bool TakeInput(ByteLog& log);
    // Hands the board's due answer bytes to the terminal, as many as it takes.
    void SendDue(uint64_t now, ByteLog& log);
    // A fresh slave descriptor after a hang-up, and a pause before the next look.
    void Reopen(const sigset_t& waitMask, ByteLog& log);
    // Sleeps until the PC sends, the terminal has room again, or the next answer byte is
    // due. False when the wait itself failed.
    bool Wait(uint64_t now, const sigset_t& waitMask);

    serial::IDevice& board_;
    std::function<bool()> afterInput_;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    // Answer bytes that are due on the line but not yet taken by the terminal, which holds
    // only some 18 KB while the PC does not read.
    std::vector<uint8_t> pending_;
    size_t pendingAt_ = 0;
};

}  // namespace boardsim
