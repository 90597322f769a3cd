// Test equipment for the downloader's window: dialogs and boxes that answer in place of a user,
// a socket in which the test swaps simulated boards, a port that can hold the worker at a
// chosen byte, and a fixture that runs TFrmMain on the offscreen platform against them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "boardsim/Board.h"
#include "downloader/app/UMain.h"
#include "downloader/tests/EngineFixture.h"
#include "serial/testing/MemoryPort.h"
#include "serial/testing/VirtualClock.h"

using namespace downloader;

namespace dlwin {

// What the window showed at the moment a box opened.
struct Moment {
    QString status;
    bool busy = false;
    bool waitCursor = false;
};

inline bool WaitCursorShown() {
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::WaitCursor;
}

// Answers the file dialogs from a queue (an empty answer cancels) and records every box.
class FakeDialogs : public IUserDialogs {
public:
    std::deque<std::optional<QString>> answers;
    std::vector<QFileDialog*> fileDialogs;
    QStringList messages;
    QStringList errors;
    QStringList notices;
    std::vector<Moment> atMessage;
    std::vector<Moment> atError;
    TFrmMain* frm = nullptr;

    std::optional<QString> RunFileDialog(QFileDialog& dialog) override {
        fileDialogs.push_back(&dialog);
        if (answers.empty()) return std::nullopt;
        std::optional<QString> answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void ShowMessage(QWidget*, const QString& text) override {
        messages.push_back(text);
        atMessage.push_back(Now());
    }
    void ShowError(QWidget*, const QString& text) override {
        errors.push_back(text);
        atError.push_back(Now());
    }
    void ShowNotice(QWidget*, const QString& text) override { notices.push_back(text); }

private:
    Moment Now() const {
        return {frm ? frm->pnlVerbose->text() : QString(), frm && frm->Busy(), WaitCursorShown()};
    }
};

// The one device behind the port "COM1": whichever board the test has put in, or none (a
// programmer that stopped answering). Touched only on the worker thread.
class ChipSocket : public serial::IDevice {
public:
    serial::IDevice* board = nullptr;

    void Receive(uint8_t byte, uint64_t atUs) override {
        if (board) board->Receive(byte, atUs);
    }
    std::optional<uint64_t> NextOutputAtUs() const override {
        return board ? board->NextOutputAtUs() : std::nullopt;
    }
    size_t Transmit(uint64_t untilUs, std::vector<uint8_t>& out) override {
        return board ? board->Transmit(untilUs, out) : 0;
    }
};

// Passes everything to an in-memory port, but once armed holds the writing (worker) thread at
// the given byte of the data phase until the test releases it.
class GatedPort : public serial::IPort {
public:
    explicit GatedPort(serial::VirtualClock& clock) : port_(clock) {}
    serial::MemoryPort& Inner() { return port_; }

    // Holds the write of the byte that follows the k-th byte written after a "w" command.
    void ArmAfterWriteByte(size_t k) {
        std::lock_guard lock(mutex_);
        armedAt_ = k;
    }
    bool WaitUntilHeld(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return held_; });
    }
    bool Held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    // Runs on the test thread while the worker is held, so the inner port may be touched.
    void WhileHeld(const std::function<void(serial::MemoryPort&)>& action) {
        std::lock_guard lock(mutex_);
        if (held_) action(port_);
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

    void Open(const std::string& name, const serial::LineSettings& settings) override {
        port_.Open(name, settings);
    }
    void Close() override { port_.Close(); }
    bool IsOpen() const override { return port_.IsOpen(); }
    void Write(const uint8_t* data, size_t count) override {
        for (size_t i = 0; i < count; ++i) {
            Hold(data[i]);
            port_.Write(data + i, 1);
        }
    }
    size_t BytesWaiting() override { return port_.BytesWaiting(); }
    size_t Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) override {
        return port_.Read(buffer, maxCount, timeoutMs);
    }
    void Flush(bool input, bool output) override { port_.Flush(input, output); }

private:
    void Hold(uint8_t byte) {
        std::unique_lock lock(mutex_);
        if (!armedAt_) return;
        if (!inData_) {
            inData_ = byte == 'w';
            return;
        }
        if (dataBytes_++ < *armedAt_) return;
        armedAt_.reset();
        held_ = true;
        changed_.notify_all();
        // A test that fails while the worker is held must not hang the suite.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return released_; });
        held_ = false;
    }

    serial::MemoryPort port_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<size_t> armedAt_;
    bool inData_ = false;
    size_t dataBytes_ = 0;
    bool held_ = false;
    bool released_ = false;
};

using dltest::HexText;

inline std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 8) + 1);
    return bytes;
}

// A folder of its own for each test, with paths as the window's dialogs hand them back.
class TempDir {
public:
    QString File(const std::string& name) const { return QString::fromStdString(dir_.File(name)); }
    QString Write(const std::string& name, const std::string& text) const {
        return QString::fromStdString(dir_.Write(name, text));
    }
    const std::filesystem::path& Path() const { return dir_.Path(); }

private:
    dltest::TempDir dir_{"vexo-dlwin-"};
};

inline boardsim::Config BoardConfig(boardsim::Chip chip, std::vector<boardsim::Fault> faults = {},
                                    uint32_t size = 0) {
    boardsim::Config config;
    config.generation = boardsim::Generation::New;
    config.chip = chip;
    config.size = size;
    config.faults = std::move(faults);
    return config;
}

// TFrmMain on the offscreen platform with its timer stopped (tests tick by hand), one port
// "COM1" holding a ChipSocket, on a virtual clock that only the worker thread touches.
class WindowTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    std::vector<std::unique_ptr<boardsim::Board>> boards;  // used on the worker only
    ChipSocket socket;
    std::atomic<GatedPort*> port{nullptr};  // set on the worker when the link is made
    std::unique_ptr<TFrmMain> frm;
    // Set before SetUp: the window shows Qt's own dialogs and boxes instead of `dialogs`.
    bool realDialogs = false;

    void SetUp() override {
        frm = std::make_unique<TFrmMain>(
            [this](serial::StopSignal& stop) {
                TLink link;
                auto clock = std::make_unique<serial::VirtualClock>(&stop);
                auto gated = std::make_unique<GatedPort>(*clock);
                gated->Inner().AddDevice("COM1", &socket);
                port = gated.get();
                link.clock = std::move(clock);
                link.port = std::move(gated);
                link.lister = [] { return std::vector<std::string>{"COM1"}; };
                return link;
            },
            realDialogs ? nullptr : dialogs);
        dialogs->frm = frm.get();
        frm->Timer1->stop();
        frm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
    }

    void TearDown() override {
        if (GatedPort* gated = port.load()) gated->Release();
        frm.reset();
        ASSERT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor was left on";
    }

    // Runs f on the worker thread after everything posted so far and returns its result.
    template <class F>
    auto OnWorker(F f) {
        std::promise<decltype(f())> done;
        auto result = done.get_future();
        frm->PostToWorker([&] { done.set_value(f()); });
        return result.get();
    }

    // Puts a new board into the socket (none: the programmer falls silent).
    void Insert(std::optional<boardsim::Config> config) {
        OnWorker([&] {
            if (config) {
                boards.push_back(std::make_unique<boardsim::Board>(*config));
                socket.board = boards.back().get();
            } else {
                socket.board = nullptr;
            }
            return 0;
        });
    }
    boardsim::Board& CurrentBoard() { return *boards.back(); }

    // One tick of Timer1, waited for until the poll's outcome is on screen.
    void Tick() {
        QSignalSpy polled(frm.get(), &TFrmMain::PollFinished);
        frm->Timer1Timer();
        ASSERT_TRUE(polled.count() > 0 || polled.wait(5000)) << "no poll ran";
    }

    void Connect(const boardsim::Config& config) {
        Insert(config);
        Tick();
    }

    // Clicks a button the way a user does and waits until the workflow has ended.
    void ClickAndWait(QPushButton* button) {
        QSignalSpy finished(frm.get(), &TFrmMain::WorkflowFinished);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(finished.count() > 0 || finished.wait(10000)) << "the workflow did not end";
    }

    // Clicks a Code Memory item on its circle, where a user clicks.
    void ChooseMemSize(int index) {
        QRadioButton* item = frm->rdoMemSize->Item(index);
        QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(7, item->height() / 2));
        ASSERT_EQ(frm->rdoMemSize->ItemIndex(), index);
    }

    std::pair<int, int> ImageSizes() {
        return OnWorker([&] {
            TEngine& engine = frm->Worker().Programmer()->Engine();
            return std::pair<int, int>(engine.SourceImage().Size(), engine.ChipImage().Size());
        });
    }
};

}  // namespace dlwin
