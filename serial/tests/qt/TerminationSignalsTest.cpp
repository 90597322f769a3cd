/*
 * Checks that SIGTERM, SIGINT and SIGHUP raised in the process come out as Received emissions on a
 * Qt event loop. Collect runs a local loop to gather them, so each test raises first and collects
 * after.
 */
#include "serial/qt/TerminationSignals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <vector>

namespace serial {
namespace {

// Runs the event loop until `count` signals came or five seconds passed.
std::vector<int> Collect(TerminationSignals& termination, size_t count,
                         const std::function<void(int)>& onEach = {}) {
    std::vector<int> got;
    QEventLoop loop;
    QObject::connect(&termination, &TerminationSignals::Received, &loop, [&](int number) {
        got.push_back(number);
        if (onEach) onEach(number);
        if (got.size() >= count) loop.quit();
    });
    // If a signal never comes, this timer ends the loop with fewer numbers, so the test fails
    // instead of hanging.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    return got;
}

TEST(TerminationSignals, EachSignalArrivesOnTheEventLoopAndTheProcessLivesOn) {
    TerminationSignals termination;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        // The signal is raised before Collect connects, so it must wait until the loop runs.
        ASSERT_EQ(std::raise(number), 0);
        EXPECT_EQ(Collect(termination, 1), std::vector<int>{number}) << number;
    }
}

TEST(TerminationSignals, ASecondSignalWhileTheFirstIsHandledComesTheSameWay) {
    TerminationSignals termination;
    ASSERT_EQ(std::raise(SIGTERM), 0);
    bool raisedAgain = false;
    // SIGTERM is raised again from inside the first emission, so a count of 2 is reached only if
    // that second signal also arrives.
    const auto got = Collect(termination, 2, [&raisedAgain](int) {
        if (!raisedAgain) {
            raisedAgain = true;
            std::raise(SIGTERM);
        }
    });
    EXPECT_EQ(got, (std::vector<int>{SIGTERM, SIGTERM}));
}

TEST(TerminationSignals, Names) {
    EXPECT_STREQ(TerminationSignals::Name(SIGTERM), "SIGTERM");
    EXPECT_STREQ(TerminationSignals::Name(SIGINT), "SIGINT");
    EXPECT_STREQ(TerminationSignals::Name(SIGHUP), "SIGHUP");
    EXPECT_STREQ(TerminationSignals::Name(SIGUSR1), "signal");
}

}  // namespace
}  // namespace serial
