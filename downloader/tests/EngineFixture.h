// Test equipment for the downloader core and the window's operations on it: a view that
// records what the window would show, a device that answers from a script, a HEX file writer,
// and a fixture that owns them with the programmer on an in-memory port on a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boardsim/Board.h"
#include "downloader/app/WindowOperations.h"
#include "downloader/core/Engine.h"
#include "downloader/core/Programmer.h"
#include "serial/core/StopSignal.h"
#include "serial/testing/MemoryPort.h"
#include "serial/testing/VirtualClock.h"

using namespace downloader;

namespace dltest {

// Records every call of the window's view. Statuses and the coarse events go into `events` in
// order ("S:text", "PaintStatus", "PaintWindow", "Range:a-b", "Msg:x", "Cursor+", "Cursor-",
// "Error:text"); per-byte progress positions are kept apart so the log stays readable.
class RecordingView : public IWindowView {
public:
    std::vector<std::string> events;
    std::vector<std::string> statuses;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::string status;
    std::string hint;  // the status line's tooltip
    int position = 0;
    int positionCount = 0;
    int positionPaints = 0;  // PaintWindow right after a position: the per-byte repaints
    int rangeMin = 0;
    int rangeMax = 100;
    int cursorDepth = 0;
    int cursorBegins = 0;
    // Hooks to act at a chosen moment (pull the adapter, send a tick from a message box).
    std::function<void(const std::string&)> onStatus;
    std::function<void(const std::string&)> onMessage;

    void SetStatus(const std::string& text) override {
        status = text;
        statuses.push_back(text);
        events.push_back("S:" + text);
        lastWasPosition_ = false;
        if (onStatus) onStatus(text);
    }
    void PaintStatus() override {
        events.push_back("PaintStatus");
        lastWasPosition_ = false;
    }
    void PaintWindow() override {
        if (lastWasPosition_)
            ++positionPaints;
        else
            events.push_back("PaintWindow");
        lastWasPosition_ = false;
    }
    void SetProgressRange(int minimum, int maximum) override {
        rangeMin = minimum;
        rangeMax = maximum;
        events.push_back("Range:" + std::to_string(minimum) + "-" + std::to_string(maximum));
        lastWasPosition_ = false;
    }
    void SetProgressPosition(int value) override {
        position = value;
        ++positionCount;
        lastWasPosition_ = true;
    }
    void ShowMessage(const std::string& text) override {
        messages.push_back(text);
        events.push_back("Msg:" + text);
        lastWasPosition_ = false;
        if (onMessage) onMessage(text);
    }
    void BeginWaitCursor() override {
        ++cursorDepth;
        ++cursorBegins;
        events.push_back("Cursor+");
    }
    void EndWaitCursor() override {
        --cursorDepth;
        events.push_back("Cursor-");
    }
    void ShowError(const std::string& text) override {
        errors.push_back(text);
        events.push_back("Error:" + text);
    }

    void SetStatusHint(const std::string& text) override { hint = text; }
    void Warn(const std::string& text) override { warnings.push_back(text); }

private:
    bool lastWasPosition_ = false;
};

// What the engine alone reports, for tests of the engine without the window's operations.
class EngineEvents : public IView {
public:
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::string hint;

    void SetProgressRange(int, int) override {}
    void SetProgressPosition(int) override {}
    void PaintWindow() override {}
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void SetStatusHint(const std::string& text) override { hint = text; }
    void Warn(const std::string& text) override { warnings.push_back(text); }
};

// A device that answers each received byte with a scripted text, complete one character time
// (about 1 ms) after the byte. Answers for a byte are used in order; the last one repeats.
class ScriptedDevice : public serial::IDevice {
public:
    std::map<uint8_t, std::deque<std::string>> answers;
    std::vector<uint8_t> received;

    void Answer(char command, std::vector<std::string> texts) {
        answers[static_cast<uint8_t>(command)] = {texts.begin(), texts.end()};
    }

    void Receive(uint8_t byte, uint64_t atUs) override {
        received.push_back(byte);
        auto it = answers.find(byte);
        if (it == answers.end() || it->second.empty()) return;
        const std::string text = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
        for (const char c : text) out_.push_back({atUs + 1000, static_cast<uint8_t>(c)});
    }
    std::optional<uint64_t> NextOutputAtUs() const override {
        if (out_.empty()) return std::nullopt;
        return out_.front().first;
    }
    size_t Transmit(uint64_t untilUs, std::vector<uint8_t>& out) override {
        size_t n = 0;
        while (!out_.empty() && out_.front().first <= untilUs) {
            out.push_back(out_.front().second);
            out_.pop_front();
            ++n;
        }
        return n;
    }
    std::string ReceivedText() const { return {received.begin(), received.end()}; }

private:
    std::deque<std::pair<uint64_t, uint8_t>> out_;
};

// Writes an image as Intel HEX data records (16 bytes each, 0xFF runs skipped) and an end record.
inline std::string HexText(const std::vector<uint8_t>& image) {
    std::string text;
    char line[64];
    for (size_t base = 0; base < image.size(); base += 16) {
        const size_t len = std::min<size_t>(16, image.size() - base);
        bool blank = true;
        for (size_t i = 0; i < len; ++i) blank = blank && image[base + i] == 0xFF;
        if (blank) continue;
        unsigned sum = static_cast<unsigned>(len + (base >> 8) + (base & 0xFF));
        std::snprintf(line, sizeof line, ":%02X%04X00", static_cast<unsigned>(len),
                      static_cast<unsigned>(base));
        text += line;
        for (size_t i = 0; i < len; ++i) {
            std::snprintf(line, sizeof line, "%02X", image[base + i]);
            text += line;
            sum += image[base + i];
        }
        std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
    }
    return text + ":00000001FF\n";
}

// The number of data bytes in the records of a HEX file.
inline size_t HexDataBytes(const std::string& path) {
    std::ifstream in(path);
    size_t total = 0;
    for (std::string line; std::getline(in, line);)
        if (line.size() >= 9 && line[0] == ':' && line.compare(7, 2, "00") == 0)
            total += std::stoul(line.substr(1, 2), nullptr, 16);
    return total;
}

// A folder of its own for each test, removed afterwards.
class TempDir {
public:
    // Each test binary has its own prefix, so that equal test names never share a folder.
    explicit TempDir(const std::string& prefix = "vexo-dl-") {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name =
            prefix + (info ? info->test_suite_name() : "x") + "-" + (info ? info->name() : "y");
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
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Owns the clock, the in-memory port, the boards, the view, and the programmer under test
// with the window's operations on it: what its engine reports reaches the view as the
// window's texts.
class EngineTest : public ::testing::Test {
protected:
    // Never requested unless a test asks for a stop; the port takes it from the clock.
    serial::StopSignal stop;
    serial::VirtualClock clock{&stop};
    serial::MemoryPort port{clock};
    std::vector<std::string> ports;
    RecordingView view;
    std::vector<std::unique_ptr<boardsim::Board>> boards;
    TProgrammer programmer{port, clock, [this] { return ports; }};
    TEngine& engine = programmer.Engine();
    TWindowOperations operations{programmer, view};

    boardsim::Board& AddBoard(const std::string& name, boardsim::Chip chip,
                              std::vector<boardsim::Fault> faults = {}, uint32_t size = 0) {
        boardsim::Config config;
        config.generation = boardsim::Generation::New;
        config.chip = chip;
        config.size = size;
        config.faults = std::move(faults);
        boards.push_back(std::make_unique<boardsim::Board>(config));
        port.AddDevice(name, boards.back().get());
        ports.push_back(name);
        return *boards.back();
    }

    // A board found and identified on "COM1" by one tick, its images sized as the window has them.
    boardsim::Board& Connect(boardsim::Chip chip, std::vector<boardsim::Fault> faults = {},
                             uint32_t size = 0, int memSizeIndex = 0) {
        boardsim::Board& board = AddBoard("COM1", chip, std::move(faults), size);
        EXPECT_TRUE(operations.Timer1Timer(memSizeIndex));
        view.events.clear();
        view.statuses.clear();
        return board;
    }

    std::string Sent(size_t from = 0) const {
        const auto& w = port.Written();
        return {w.begin() + static_cast<std::ptrdiff_t>(from), w.end()};
    }
};

inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 0) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    return bytes;
}

}  // namespace dltest
