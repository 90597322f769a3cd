// boardsim: a programmer board on a pseudo-terminal, for the programs to open like a real port.
//
// The slave side's path is the first line on standard output. The board answers in real time
// (paced at --baud when asked) until SIGTERM, SIGINT or SIGHUP. With --replay the board is a
// recorded trace's: the exit code says whether the PC sent what the trace holds.
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "boardsim/Board.h"
#include "boardsim/Replay.h"
#include "boardsim/server/ByteLog.h"
#include "boardsim/server/Files.h"
#include "boardsim/server/Options.h"
#include "boardsim/server/PtyServer.h"

namespace {

volatile sig_atomic_t stopSignal = 0;
void OnStopSignal(int signal) { stopSignal = signal; }

// The stop signals are blocked except while waiting, so none slips between a check of the
// flag and the wait. Returns the mask to wait with.
sigset_t CatchStopSignals() {
    sigset_t stopSet, waitMask;
    sigemptyset(&stopSet);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSet, s);
    sigprocmask(SIG_BLOCK, &stopSet, &waitMask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&waitMask, s);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return waitMask;
}

boardsim::Board MakeBoard(const boardsim::Options& options) {
    std::optional<boardsim::Board> board;
    try {
        board.emplace(options.config);
    } catch (const std::invalid_argument& e) {
        boardsim::UsageError(e.what());
    }
    if (!options.image.empty()) {
        std::vector<uint8_t> image;
        const std::string error = boardsim::ReadImage(options.image, board->Flash().size(), image);
        if (!error.empty()) boardsim::UsageError(error);
        std::copy(image.begin(), image.end(), board->Flash().begin());
    }
    return std::move(*board);
}

std::unique_ptr<boardsim::Replay> MakeReplay(const boardsim::Options& options) {
    std::ifstream in(options.replay);
    if (!in) boardsim::Fail(boardsim::SystemError("cannot read " + options.replay));
    try {
        return std::make_unique<boardsim::Replay>(boardsim::ParseTrace(in), options.replayPaced);
    } catch (const std::invalid_argument& e) {
        boardsim::Fail(options.replay + ": " + e.what());
    }
}

// The server's way out of a replay that went wrong: the first differing byte, reported at once,
// or a trace the PC has not finished when the program is stopped.
bool ReplayGoesOn(const boardsim::Replay& replay) {
    if (replay.Divergence().empty()) return true;
    std::fprintf(stderr, "boardsim: replay: %s\n", replay.Divergence().c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const boardsim::Options options = boardsim::ParseOptions(argc, argv);
    std::unique_ptr<boardsim::Replay> replay;
    std::optional<boardsim::Board> board;
    std::optional<boardsim::FlashDump> dump;
    std::function<bool()> afterInput;
    if (!options.replay.empty()) {
        replay = MakeReplay(options);
        afterInput = [&replay] { return ReplayGoesOn(*replay); };
    } else {
        board.emplace(MakeBoard(options));
        dump.emplace(options.dump, *board);
        // Before the answer: whoever sees the answer finds the file current.
        afterInput = [&dump] {
            dump->WriteIfChanged();
            return true;
        };
    }
    boardsim::PtyServer server(replay ? static_cast<serial::IDevice&>(*replay) : *board,
                               afterInput);
    const sigset_t waitMask = CatchStopSignals();

    if (!options.link.empty()) boardsim::MakeLink(options.link, server.Path());
    std::printf("%s\n", server.Path().c_str());
    std::fflush(stdout);

#ifdef __linux__
    // Paced characters should leave when due, not up to the default 50 us slack later: at
    // 9600 baud every handshaked byte waits for one of these wake-ups.
    if (options.config.baud > 0) ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    boardsim::ByteLog log(options.log, boardsim::NowUs());
    int exitCode = server.Run(stopSignal, waitMask, log);

    if (dump) dump->Write();
    if (replay && exitCode == 0 && !replay->Complete()) {
        std::fprintf(stderr, "boardsim: replay: unfinished: %s\n", replay->Progress().c_str());
        exitCode = boardsim::RuntimeExitCode;
    }
    log.Flush();
    if (!options.link.empty()) boardsim::RemoveLink(options.link, server.Path());
    return exitCode;
}
