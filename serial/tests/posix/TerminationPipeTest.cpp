/*
 * Checks the signal pipe. While an object lives, SIGTERM, SIGINT and SIGHUP are caught instead of
 * ending the process. Take drains the numbers raised so far, in order. Wait blocks a thread until
 * a signal arrives or Cancel is called. The destructor puts back the handlers that were there
 * before.
 */
#include "serial/TerminationPipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>
#include <vector>

namespace serial {
namespace {

using namespace std::chrono_literals;

TEST(TerminationPipe, EachSignalIsTakenInOrderAndTheProcessLivesOn) {
    TerminationPipe pipe;
    ASSERT_GE(pipe.ReadFd(), 0);
    EXPECT_TRUE(pipe.Take().empty());
    // std::raise runs the handler on this thread before it returns, so all three are recorded
    // before Take; under the default action SIGTERM would end the test binary here.
    for (int number : {SIGTERM, SIGINT, SIGHUP}) ASSERT_EQ(std::raise(number), 0);
    EXPECT_EQ(pipe.Take(), (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
    EXPECT_TRUE(pipe.Take().empty()) << "taken once";
}

// vexoprog's watcher: a thread asleep in Wait wakes for a signal from anywhere, and Cancel
// ends it at the end of the run.
TEST(TerminationPipe, AWaitingThreadWakesForASignalAndForCancel) {
    TerminationPipe pipe;
    auto waited = std::async(std::launch::async, [&pipe] { return pipe.Wait(); });
    // Nothing has been raised yet, so after 100 ms the thread must still be inside Wait.
    EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout) << "Wait returned unasked";
    ASSERT_EQ(std::raise(SIGTERM), 0);
    ASSERT_EQ(waited.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(waited.get(), std::vector<int>{SIGTERM});

    // The same object serves a second Wait after the first has returned; Cancel yields an empty
    // list, which tells a cancel from a signal.
    auto cancelled = std::async(std::launch::async, [&pipe] { return pipe.Wait(); });
    EXPECT_EQ(cancelled.wait_for(100ms), std::future_status::timeout);
    pipe.Cancel();
    ASSERT_EQ(cancelled.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(cancelled.get().empty());
}

TEST(TerminationPipe, TheFormerHandlersReturnWithTheObject) {
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction before {};
        ::sigaction(number, nullptr, &before);
        {
            // The inner scope runs the destructor before the after-check reads the handler again.
            TerminationPipe pipe;
            struct sigaction during {};
            ::sigaction(number, nullptr, &during);
            EXPECT_NE(during.sa_handler, before.sa_handler) << number;
        }
        struct sigaction after {};
        ::sigaction(number, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << number;
    }
}

}  // namespace
}  // namespace serial
