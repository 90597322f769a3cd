/*
 * Implements the benchmarks' shared helpers: CPU and wall seconds, bounded option parsing, a
 * runner that blocks until a body finishes on its own QThread and hands back its exception text,
 * one step line of a report, and a port and clock that pass every call through while adding up
 * traffic and pauses.
 */
#include "bench/common/BenchSupport.h"

#include <algorithm>

#include <QThread>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace bench {

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed separately; a microsecond sum above 1e6 still divides
    // correctly, e.g. 600000 + 700000 adds 1.3 s.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::optional<uint32_t> ParseNumber(const char* text, uint32_t low, uint32_t high) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // Rejects empty text, trailing characters and values outside [low, high], e.g. "12x" leaves
    // end at 'x'.
    if (end == text || *end != '\0' || value < low || value > high) return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::string Pacing(uint32_t baud) {
    return baud ? "paced at " + std::to_string(baud) + " baud" : "unpaced";
}

std::string RunOnWorkerThread(const std::function<void()>& body) {
    std::string failure;
    QThread* worker = QThread::create([&] {
        try {
            body();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    worker->start();
    // wait() must return before failure is read and the thread deleted, since the lambda writes
    // failure by reference.
    worker->wait();
    delete worker;
    return failure;
}

void PrintStep(const std::string& label, int labelWidth, double wallS, double limitS,
               uint64_t chars) {
    std::printf("    %-*s wall %8.3f s  limit %8.3f s  over %+7.3f s  (%llu chars)\n", labelWidth,
                ("\"" + label + "\"").c_str(), wallS, limitS, wallS - limitS,
                static_cast<unsigned long long>(chars));
}

void CountingPort::Write(const uint8_t* data, size_t count) {
    inner_.Write(data, count);
    sent += count;
}

size_t CountingPort::Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) {
    const size_t n = inner_.Read(buffer, maxCount, timeoutMs);
    received += n;
    return n;
}

void CountingPort::Flush(bool input, bool output) {
    // Waiting input is counted before Flush discards it; afterwards it could no longer be
    // measured.
    if (countFlushedInput_ && input && inner_.IsOpen()) received += inner_.BytesWaiting();
    inner_.Flush(input, output);
}

void CountingClock::Pause(std::chrono::milliseconds duration) {
    pausedMs += static_cast<uint64_t>(duration.count());
    inner_.Pause(duration);
}

}  // namespace bench
