// For tests of what wakes the GUI thread: runs its event loop, as the programs do, until a
// worker says it is done, and counts what woke it meanwhile (posted calls and timer events,
// except those of the loop's own check for the end).
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>

namespace gui::test {

struct LoopRun {
    std::chrono::steady_clock::duration took;
    int wakes = 0;
};

inline LoopRun RunEventLoopUntil(const std::atomic<bool>& done) {
    class WakeCounter : public QObject {
    public:
        explicit WakeCounter(const QObject* ignored) : ignored_(ignored) {}
        int wakes = 0;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (watched != ignored_ &&
                (event->type() == QEvent::MetaCall || event->type() == QEvent::Timer)) {
                ++wakes;
            }
            return false;
        }

    private:
        const QObject* ignored_;
    };

    QEventLoop loop;
    QTimer finished;
    QObject::connect(&finished, &QTimer::timeout, &loop, [&] {
        if (done.load()) loop.quit();
    });
    finished.start(5);
    WakeCounter counter(&finished);
    QCoreApplication::instance()->installEventFilter(&counter);
    const auto start = std::chrono::steady_clock::now();
    loop.exec();
    const auto took = std::chrono::steady_clock::now() - start;
    QCoreApplication::instance()->removeEventFilter(&counter);
    return {took, counter.wakes};
}

}  // namespace gui::test
