// bench_gang: N boards programmed by one `vexoprog write`, each with the same 4 KB image, against
// N boardsim programs paced at 9600 baud. Reports the wall time of N boards over that of one
// (the goal: no slower with 8 than with 1), vexoprog's CPU per board as a share of the wall
// time, and the PC's own part of each handshaked byte: from the moment the XON was read to the
// moment the data byte was handed to the OS, median and 99th percentile over every byte.
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "boardsim/process/BoardsimProcess.h"
#include "cli/app/Vexoprog.h"
#include "downloader/core/UHexFile.h"

namespace {

constexpr uint8_t XON = 0x11;

std::mutex samplesMutex;
std::vector<double> samplesUs;  // every board's handshake latencies of the current run

// Times the PC's share of each handshaked byte: a Read whose last byte is XON starts the clock,
// the next one-byte Write stops it once the port has handed the byte to the OS.
class HandshakeTimer : public serial::IPort {
public:
    explicit HandshakeTimer(std::unique_ptr<serial::IPort> inner) : inner_(std::move(inner)) {}
    ~HandshakeTimer() override {
        std::lock_guard<std::mutex> lock(samplesMutex);
        samplesUs.insert(samplesUs.end(), mine_.begin(), mine_.end());
    }
    void Open(const std::string& name, const serial::LineSettings& s) override {
        inner_->Open(name, s);
    }
    void Close() override { inner_->Close(); }
    bool IsOpen() const override { return inner_->IsOpen(); }
    void Write(const uint8_t* data, size_t count) override {
        inner_->Write(data, count);
        if (xonSeen_ && count == 1)
            mine_.push_back(
                std::chrono::duration<double, std::micro>(bench::Clock::now() - xonAt_).count());
        xonSeen_ = false;
    }
    size_t BytesWaiting() override { return inner_->BytesWaiting(); }
    size_t Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) override {
        const size_t n = inner_->Read(buffer, maxCount, timeoutMs);
        if (n > 0) {
            xonSeen_ = buffer[n - 1] == XON;
            if (xonSeen_) xonAt_ = bench::Clock::now();
        }
        return n;
    }
    void Flush(bool input, bool output) override { inner_->Flush(input, output); }

private:
    std::unique_ptr<serial::IPort> inner_;
    bool xonSeen_ = false;
    bench::Clock::time_point xonAt_;
    std::vector<double> mine_;
};

std::vector<int> ParseList(const char* text) {
    std::vector<int> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const auto n = bench::ParseNumber(item.c_str(), 1, 32);
        if (!n) return {};
        out.push_back(static_cast<int>(*n));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> counts{1, 2, 4, 8};
    uint32_t baud = 9600;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--boards" && i + 1 < argc) {
            counts = ParseList(argv[++i]);
        } else if (arg == "--baud" && i + 1 < argc) {
            const auto b = bench::ParseNumber(argv[++i], 0, 4000000);
            if (!b) counts.clear();
            baud = b.value_or(0);
        } else {
            counts.clear();
        }
        if (counts.empty()) {
            std::fprintf(stderr, "usage: bench_gang [--boards 1,2,4,8] [--baud 9600]\n");
            return 2;
        }
    }

    // 4096 bytes, none 0xFF, so that every byte is written.
    // Our own name: a second bench at the same time must not lose its image to ours.
    const std::string file =
        (std::filesystem::temp_directory_path() /
         ("bench_gang_image_" + std::to_string(QCoreApplication::applicationPid()) + ".hex"))
            .string();
    downloader::THexFile image;
    image.SetSize(4096);
    for (uint16_t a = 0; a < 4096; ++a) image.SetByte(a, static_cast<uint8_t>(a * 13 % 251));
    image.SaveToFile(file);

    std::printf("bench_gang: one vexoprog write of a 4096-byte image to N new boards (89C51), %s\n",
                bench::Pacing(baud).c_str());
    std::printf("%6s %9s %9s %12s %14s %12s %12s %8s\n", "boards", "wall s", "N/1", "cpu s",
                "cpu/board %", "hs med us", "hs p99 us", "exit");
    double wallOne = 0;
    for (const int n : counts) {
        std::vector<std::unique_ptr<boardsim::BoardsimProcess>> boards;
        std::vector<std::string> args{"vexoprog", "--quiet", "--board", "new"};
        for (int b = 0; b < n; ++b) {
            boards.push_back(std::make_unique<boardsim::BoardsimProcess>());
            const std::string path = boards.back()->Start(
                VEXO_BOARDSIM, {"--chip", "89C51", "--baud", QString::number(baud)});
            if (path.empty()) {
                std::fprintf(stderr, "boardsim: %s\n", boards.back()->Failure().c_str());
                return 1;
            }
            args.push_back("--port");
            args.push_back(path);
        }
        args.push_back("write");
        args.push_back(file);
        std::vector<char*> argvRun;
        for (auto& a : args) argvRun.push_back(a.data());

        samplesUs.clear();
        const double cpu0 = bench::CpuSeconds();
        const auto t0 = bench::Clock::now();
        const int code = vexoprog::RunVexoprog(
            static_cast<int>(argvRun.size()), argvRun.data(),
            [](std::unique_ptr<serial::IPort> port) -> std::unique_ptr<serial::IPort> {
                return std::make_unique<HandshakeTimer>(std::move(port));
            });
        const double wall = bench::Seconds(t0, bench::Clock::now());
        const double cpu = bench::CpuSeconds() - cpu0;
        if (n == counts.front()) wallOne = n == 1 ? wall : 0;
        for (auto& b : boards) b->Stop();

        char ratio[16] = "-";
        if (wallOne > 0) std::snprintf(ratio, sizeof ratio, "%.3f", wall / wallOne);
        std::printf("%6d %9.2f %9s %12.3f %14.2f %12.1f %12.1f %8d\n", n, wall, ratio, cpu,
                    100.0 * cpu / n / wall, bench::Percentile(samplesUs, 0.5),
                    bench::Percentile(samplesUs, 0.99), code);
        std::fflush(stdout);
    }
    std::remove(file.c_str());
    return 0;
}
