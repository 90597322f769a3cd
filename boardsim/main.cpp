// boardsim: a programmer board on a pseudo-terminal, for the programs to open like a real port.
//
// The slave side's path is the first line on standard output. The board answers in real time
// (paced at --baud when asked) until SIGTERM, SIGINT or SIGHUP.
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

#include "boardsim/Board.h"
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

}  // namespace

int main(int argc, char** argv) {
    const boardsim::Options options = boardsim::ParseOptions(argc, argv);
    boardsim::Board board = MakeBoard(options);
    boardsim::FlashDump dump(options.dump, board);
    boardsim::PtyServer server(board, dump);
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
    const int exitCode = server.Run(stopSignal, waitMask, log);

    dump.Write();
    log.Flush();
    if (!options.link.empty()) boardsim::RemoveLink(options.link, server.Path());
    return exitCode;
}
