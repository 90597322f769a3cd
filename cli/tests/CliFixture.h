// Simulated boards on in-memory ports and virtual clocks, one per worker, and vexoprog's core
// run on them as main() runs it: the same RunBoards, the same Report.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boardsim/Board.h"
#include "cli/core/Options.h"
#include "cli/core/Run.h"
#include "serial/testing/MemoryPort.h"
#include "serial/testing/VirtualClock.h"

namespace vexoprog::testing {

// Intel HEX of an image, 16-byte data records, blank (all 0xFF) lines left out.
inline std::string HexText(const std::vector<uint8_t>& image, uint32_t base = 0) {
    std::string text;
    char line[64];
    for (size_t at = 0; at < image.size(); at += 16) {
        const size_t len = std::min<size_t>(16, image.size() - at);
        bool blank = true;
        for (size_t i = 0; i < len; ++i) blank = blank && image[at + i] == 0xFF;
        if (blank) continue;
        const auto address = static_cast<unsigned>(base + at);
        unsigned sum = static_cast<unsigned>(len + (address >> 8) + (address & 0xFF));
        std::snprintf(line, sizeof line, ":%02X%04X00", static_cast<unsigned>(len),
                      address & 0xFFFF);
        text += line;
        for (size_t i = 0; i < len; ++i) {
            std::snprintf(line, sizeof line, "%02X", image[at + i]);
            text += line;
            sum += image[at + i];
        }
        std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
    }
    return text + ":00000001FF\n";
}

inline std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
    return image;
}

class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("vexoprog-") + info->test_suite_name() + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ / name, std::ios::binary) << text;
        return File(name);
    }

private:
    std::filesystem::path path_;
};

// The in-memory port with what a real port built with a StopSignal does: every call after a
// stop request throws Interrupted. A trip can request the stop or pull the adapter out once a
// given number of bytes written or reads made has followed a given command byte.
class TestPort : public serial::IPort {
public:
    // endUs: where the clock stood when the port went away, so that a later run on the same
    // boards does not go back in time.
    TestPort(std::unique_ptr<serial::MemoryPort> inner, serial::VirtualClock& clock,
             serial::StopSignal& stop, std::atomic<uint64_t>& endUs)
        : inner_(std::move(inner)), clock_(clock), stop_(stop), endUs_(endUs) {}
    ~TestPort() override {
        uint64_t seen = endUs_.load();
        while (seen < clock_.NowUs() && !endUs_.compare_exchange_weak(seen, clock_.NowUs())) {
        }
    }

    // Act: the test's own action (a board falling silent).
    enum class Trip { None, Stop, Unplug, Act };
    void SetTrip(Trip trip, uint8_t command, size_t after, std::function<void()> action = {}) {
        trip_ = trip;
        command_ = command;
        after_ = after;
        action_ = std::move(action);
    }

    void Open(const std::string& name, const serial::LineSettings& s) override {
        stop_.ThrowIfRequested();
        inner_->Open(name, s);
    }
    void Close() override { inner_->Close(); }
    bool IsOpen() const override { return inner_->IsOpen(); }
    void Write(const uint8_t* data, size_t count) override {
        stop_.ThrowIfRequested();
        inner_->Write(data, count);
        for (size_t i = 0; i < count; ++i) Count(data[i]);
    }
    size_t BytesWaiting() override { return inner_->BytesWaiting(); }
    size_t Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) override {
        stop_.ThrowIfRequested();
        if (armed_) Step();
        stop_.ThrowIfRequested();
        return inner_->Read(buffer, maxCount, timeoutMs);
    }
    void Flush(bool input, bool output) override { inner_->Flush(input, output); }

private:
    void Count(uint8_t byte) {
        if (trip_ == Trip::None) return;
        if (!armed_) {
            armed_ = byte == command_;
            return;
        }
        Step();
    }
    void Step() {
        if (trip_ == Trip::None || ++seen_ < after_) return;
        if (trip_ == Trip::Stop) stop_.Request();
        if (trip_ == Trip::Unplug) inner_->Unplug();
        if (trip_ == Trip::Act && action_) action_();
        trip_ = Trip::None;
    }

    std::unique_ptr<serial::MemoryPort> inner_;
    serial::VirtualClock& clock_;
    serial::StopSignal& stop_;
    std::atomic<uint64_t>& endUs_;
    Trip trip_ = Trip::None;
    uint8_t command_ = 0;
    size_t after_ = 0;
    size_t seen_ = 0;
    bool armed_ = false;
    std::function<void()> action_;
};

class CliTest : public ::testing::Test {
protected:
    boardsim::Board& AddBoard(const std::string& name, boardsim::Generation generation,
                              boardsim::Chip chip = boardsim::Chip::AT89C52, uint32_t size = 0,
                              std::vector<boardsim::Fault> faults = {}, uint32_t baud = 0) {
        boardsim::Config config;
        config.baud = baud;
        config.generation = generation;
        config.chip = chip;
        config.size = size;
        config.faults = std::move(faults);
        names_.push_back(name);
        boards_.push_back(std::make_unique<boardsim::Board>(config));
        return *boards_.back();
    }
    void SetTrip(TestPort::Trip trip, uint8_t command, size_t after,
                 std::function<void()> action = {}) {
        trips_.push_back({trip, command, after, std::move(action)});
    }

    // Runs vexoprog with these arguments; the exit code, reports, stdout and stderr are kept.
    int Run(const std::vector<std::string>& args, const std::string& defaultPort = "") {
        const ParseResult parsed = ParseArguments(args, defaultPort);
        EXPECT_EQ(parsed.kind, ParseResult::Kind::Run) << parsed.error;
        options_ = parsed.options;
        Environment env;
        env.stop = stop_.get();
        env.systemPorts = [this] { return names_; };
        if (!portInfo_.empty()) env.portInfo = [this] { return portInfo_; };
        env.runner = [](const std::vector<std::function<void()>>& jobs) {
            std::vector<std::thread> threads;
            for (const auto& job : jobs) threads.emplace_back(job);
            for (auto& t : threads) t.join();
        };
        env.link = [this](size_t, serial::StopSignal& stop) {
            Link link;
            auto clock = std::make_unique<serial::VirtualClock>(&stop);
            clock->AdvanceToUs(endUs_.load());
            auto memory = std::make_unique<serial::MemoryPort>(*clock);
            for (size_t i = 0; i < names_.size(); ++i)
                memory->AddDevice(names_[i], boards_[i].get());
            auto port = std::make_unique<TestPort>(std::move(memory), *clock, stop, endUs_);
            link.clock = std::move(clock);
            link.port = std::move(port);
            return link;
        };
        // Every worker makes its link on its own thread; a trip applies to every port.
        auto inner = env.link;
        if (!trips_.empty()) {
            env.link = [this, inner](size_t board, serial::StopSignal& stop) {
                Link link = inner(board, stop);
                auto* port = static_cast<TestPort*>(link.port.get());
                for (const auto& t : trips_) port->SetTrip(t.trip, t.command, t.after, t.action);
                return link;
            };
        }
        env.input = &in_;
        env.output = &data_;
        if (descriptors_) env.reserveDescriptors = descriptors_;
        ProgressPrinter printer(err_, ProgressPrinter::Mode::Lines);
        reports_ = RunBoards(options_, env, printer);
        return Report(options_, reports_, out_);
    }

    std::vector<std::string> Args(std::vector<std::string> args, const std::string& port = "A") {
        args.insert(args.begin(), {"--port", port});
        return args;
    }

    // Whether the board ever got one of these command bytes from the PC.
    static bool GotAny(const boardsim::Board& board, const std::string& commands) {
        for (const uint8_t b : board.Received())
            if (commands.find(static_cast<char>(b)) != std::string::npos) return true;
        return false;
    }

    // A new one stands for a new process, after a run that was stopped.
    void NewProcess() { stop_ = std::make_unique<serial::StopSignal>(); }

    std::unique_ptr<serial::StopSignal> stop_ = std::make_unique<serial::StopSignal>();
    std::atomic<uint64_t> endUs_{0};
    TempDir dir_;
    std::vector<std::string> names_;
    std::vector<std::unique_ptr<boardsim::Board>> boards_;
    std::vector<serial::PortInfo> portInfo_;  // the system's words for the ports, if any
    struct TripSpec {
        TestPort::Trip trip;
        uint8_t command;
        size_t after;
        std::function<void()> action;
    };
    std::vector<TripSpec> trips_;
    Options options_;
    std::vector<BoardReport> reports_;
    std::ostringstream out_;
    std::ostringstream err_;
    std::istringstream in_;                           // standard input, for FILE "-"
    std::ostringstream data_;                         // standard output of read -
    std::function<std::string(size_t)> descriptors_;  // the descriptor check, if any
};

}  // namespace vexoprog::testing
