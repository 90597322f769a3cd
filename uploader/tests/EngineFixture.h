// Shared test equipment for the engine: a view that records what the window would show, a
// board whose answers a test writes itself, HEX file helpers, and a fixture that owns the
// virtual clock, the in-memory port, a simulated older board, the engine and the window's adapter
// over it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boardsim/Board.h"
#include "serial/testing/MemoryPort.h"
#include "serial/testing/VirtualClock.h"
#include "uploader/app/WindowAdapter.h"
#include "uploader/core/Engine.h"
#include "uploader/tests/HexText.h"

using namespace uploader;

// Records every call; `events` keeps them in order as short texts ("log:...", "panel:...").
class RecordingView : public IView {
public:
    void AppendInformation(const std::string& line) override {
        lines.push_back(line);
        allLines.push_back(line);
        events.push_back("log:" + line);
    }
    void ClearInformation() override {
        lines.clear();
        events.push_back("clear");
    }
    void SetLinkPanel(const std::string& text) override {
        panel = text;
        panelHistory.push_back(text);
        events.push_back("panel:" + text);
    }
    void SetGaugeMaxValue(int value) override { gaugeMax = value; }
    void SetGaugeProgress(int value) override {
        gaugeProgress = value;
        maxProgress = std::max(maxProgress, value);
    }
    void SetGaugeColor(GaugeColor color) override {
        gaugeColor = color;
        events.push_back("colour:" + std::to_string(static_cast<int>(color)));
    }
    void SetGaugeVisible(bool visible) override {
        gaugeVisible = visible;
        events.push_back(visible ? "gauge:shown" : "gauge:hidden");
    }
    void SetSendReadEnabled(bool enabled) override { sendReadEnabled = enabled; }
    void SetMemoryGroupVisible(bool visible) override { memoryGroupVisible = visible; }
    void SetVerifyGroupVisible(bool visible) override { verifyGroupVisible = visible; }
    void ReleaseComButtons() override {
        ++releases;
        events.push_back("release");
    }
    void SetComButtonEnabled(int index, bool enabled) override {
        comEnabled.at(static_cast<size_t>(index - 1)) = enabled;
    }
    void SetTimer1Enabled(bool enabled) override {
        timerEnabled = enabled;
        events.push_back(enabled ? "timer:on" : "timer:off");
    }
    void SetComButtonDiagnosis(int index, const std::string& device, serial::OpenFailure reason,
                               const std::string& text) override {
        comDiagnosis.at(static_cast<size_t>(index - 1)) = {device, reason, text};
    }
    // The original's synchronous repaints: nothing a user sees (the window repaints by
    // itself), so no test holds the engine to them.
    void RepaintWindow() override {}
    void RepaintStatusBar() override {}
    void ShowSendError(const std::string& message) override {
        sendErrors.push_back(message);
        events.push_back("send-error:" + message);
    }
    void ShowApplicationError(const std::string& message) override {
        appErrors.push_back(message);
        events.push_back("app-error:" + message);
    }
    void ShowNotification(const std::string& message) override { notifications.push_back(message); }

    // The log lines appended since the given count of allLines.
    std::vector<std::string> LinesSince(size_t mark) const {
        return {allLines.begin() + static_cast<std::ptrdiff_t>(mark), allLines.end()};
    }

    std::vector<std::string> lines;     // what Information holds now
    std::vector<std::string> allLines;  // every line ever appended
    std::vector<std::string> events;
    std::string panel = "OFFLINE";
    std::vector<std::string> panelHistory;
    int gaugeMax = 0;
    int gaugeProgress = 0;
    int maxProgress = 0;
    std::optional<GaugeColor> gaugeColor;
    bool gaugeVisible = false;
    bool sendReadEnabled = false;
    bool memoryGroupVisible = false;
    bool verifyGroupVisible = false;
    int releases = 0;
    std::array<bool, 4> comEnabled{true, true, true, true};
    struct Diagnosis {
        std::string device;
        serial::OpenFailure reason = serial::OpenFailure::None;
        std::string text;
    };
    std::array<Diagnosis, 4> comDiagnosis{};
    bool timerEnabled = false;
    std::vector<std::string> sendErrors;
    std::vector<std::string> appErrors;
    std::vector<std::string> notifications;
};

// A board whose every answer the test gives: the handler sees each byte from the PC and
// returns the text to send back, which leaves after `delayMs` (0: at once).
class ScriptedDevice : public serial::IDevice {
public:
    using Handler = std::function<std::string(uint8_t byte)>;

    explicit ScriptedDevice(Handler handler) : handler_(std::move(handler)) {}
    // Answers from a table: command byte -> answer (bytes without an entry get nothing).
    explicit ScriptedDevice(std::map<uint8_t, std::string> answers)
        : handler_([answers](uint8_t byte) {
              auto it = answers.find(byte);
              return it == answers.end() ? std::string() : it->second;
          }) {}

    void Receive(uint8_t byte, uint64_t atUs) override {
        received.push_back(byte);
        receivedAtUs.push_back(atUs);
        Say(handler_(byte), atUs + uint64_t{delayMs} * 1000);
    }
    // Queues text to leave at the given moment (after anything queued before).
    void Say(const std::string& text, uint64_t atUs) {
        for (char c : text) out_.push_back({static_cast<uint8_t>(c), atUs});
    }
    std::optional<uint64_t> NextOutputAtUs() const override {
        if (out_.empty()) return std::nullopt;
        return out_.front().second;
    }
    size_t Transmit(uint64_t untilUs, std::vector<uint8_t>& out) override {
        size_t n = 0;
        while (!out_.empty() && out_.front().second <= untilUs) {
            out.push_back(out_.front().first);
            out_.pop_front();
            ++n;
        }
        return n;
    }

    uint32_t delayMs = 0;
    std::vector<uint8_t> received;
    std::vector<uint64_t> receivedAtUs;

private:
    Handler handler_;
    std::deque<std::pair<uint8_t, uint64_t>> out_;
};

// The older boards' answers, for scripted devices that change only one of them.
namespace answers {
inline const std::string Banner2051 = "\r\n89C2051/4051 Programmer V1\r\n>";
inline const std::string Banner89C5x = "\r\n89C51/52/55 Programmer V2\r\n>";
inline std::string ChipCode(const std::string& code, char blank = '0') {
    return "\n" + code + blank + "," + blank + " ok\r\n>";
}
}  // namespace answers

// The older board with the given chip and faults.
boardsim::Config OldBoardConfig(boardsim::Chip chip, uint32_t size = 0,
                                std::vector<boardsim::Fault> faults = {});

// Writes text to a fresh file in the test's temporary folder and returns its path.
std::string WriteTempFile(const std::string& name, const std::string& text);
std::vector<uint8_t> Pattern(size_t count, uint32_t seed);

constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

// COM1 and COM3 lead to devices the test attaches; COM2 has none (cannot be opened).
class EngineTest : public ::testing::Test {
protected:
    static constexpr const char* Com1 = "/dev/ttyTEST1";
    static constexpr const char* Com2 = "/dev/ttyTEST2";
    static constexpr const char* Com3 = "/dev/ttyTEST3";
    static constexpr const char* Com4 = "/dev/ttyTEST4";

    // The older board with the given chip on COM1.
    boardsim::Board& UseBoard(boardsim::Chip chip, uint32_t size = 0,
                              std::vector<boardsim::Fault> faults = {});
    // A scripted board on COM1.
    ScriptedDevice& UseScript(ScriptedDevice::Handler handler);
    ScriptedDevice& UseScript(std::map<uint8_t, std::string> table);

    // Presses COM1 and runs ticks until the target is identified (at most a few).
    void ConnectAndIdentify();
    // Loads an image straight into HexRead1 through a temporary HEX file.
    void LoadImage(const std::vector<uint8_t>& bytes, uint16_t address = 0);
    uint64_t Now() { return clock.NowMs(); }

    serial::StopSignal stop;  // shared by the clock and the port, as in the program
    serial::VirtualClock clock{&stop};
    serial::MemoryPort port{clock};
    RecordingView view;
    TEngine engine{port, clock, view, {Com1, Com2, Com3, Com4}};
    // The window's Send and Read; the engine's lines, panel and gauge reach the view through it
    // in the window's texts, whether a test calls the engine or the adapter.
    TWindowAdapter window{engine, view};
    std::unique_ptr<boardsim::Board> board;
    std::unique_ptr<ScriptedDevice> script;
};
