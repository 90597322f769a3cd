// Closing the window and the termination signals: a close ends whatever the worker waits for
// at once and releases the port; a signal during a workflow breaks it off and reports it; an
// interruption never shows an error box.
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include <csignal>

#include "downloader/tests/qt/WindowFixture.h"
#include "serial/core/SteadyClock.h"

using namespace downloader;

namespace dlwin {
namespace {

// A programmer whose chip never answers "p": the CR gets a banner at once, every other wait
// blocks for real (as a serial port does) until its time-out or a stop request.
class SilentChipPort : public serial::IPort {
public:
    explicit SilentChipPort(serial::StopSignal& stop, std::atomic<int>& state)
        : stop_(stop), state_(state) {}
    ~SilentChipPort() override { state_ = Closed; }

    enum { Idle, WaitingForP, Closed };

    void Open(const std::string&, const serial::LineSettings&) override { open_ = true; }
    void Close() override {
        open_ = false;
        state_ = Closed;
    }
    bool IsOpen() const override { return open_; }
    void Write(const uint8_t* data, size_t count) override {
        for (size_t i = 0; i < count; ++i) {
            if (data[i] == '\r') input_ += "\r\nVexo 89C51\r\n>";
            if (data[i] == 'p') state_ = WaitingForP;
        }
    }
    size_t BytesWaiting() override { return input_.size(); }
    size_t Read(uint8_t* buffer, size_t maxCount, uint32_t timeoutMs) override {
        if (input_.empty() && timeoutMs > 0 && stop_.WaitFor(std::chrono::milliseconds(timeoutMs)))
            throw serial::Interrupted();
        const size_t n = std::min(maxCount, input_.size());
        std::copy_n(input_.begin(), n, buffer);
        input_.erase(0, n);
        return n;
    }
    void Flush(bool input, bool) override {
        if (input) input_.clear();
    }

private:
    serial::StopSignal& stop_;
    std::atomic<int>& state_;
    bool open_ = false;
    std::string input_;
};

TEST(ClosingTest, CloseDuringThePWaitReleasesThePortAtOnce) {
    auto dialogs = std::make_shared<FakeDialogs>();
    std::atomic<int> state{SilentChipPort::Idle};
    auto frm = std::make_unique<TFrmMain>(
        [&state](serial::StopSignal& stop) {
            TLink link;
            link.clock = std::make_unique<serial::SteadyClock>(&stop);
            link.port = std::make_unique<SilentChipPort>(stop, state);
            link.lister = [] { return std::vector<std::string>{"COM1"}; };
            return link;
        },
        dialogs);
    frm->Timer1->stop();
    frm->show();
    frm->Timer1Timer();
    // The worker now waits up to 30 s for the chip's answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state == SilentChipPort::WaitingForP; }, 5000));

    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(frm->close());
    frm.reset();  // joins the worker, as the program's exit does
    EXPECT_LT(timer.elapsed(), 500);
    EXPECT_EQ(state, SilentChipPort::Closed);
    EXPECT_TRUE(dialogs->errors.isEmpty()) << dialogs->errors.join(";").toStdString();
}

class TerminationTest : public WindowTest {
protected:
    TempDir dir;
};

TEST_F(TerminationTest, ASignalWithoutWorkflowClosesTheWindow) {
    Connect(BoardConfig(boardsim::Chip::AT89C51));
    frm->TerminationRequested(SIGTERM, QStringLiteral("SIGTERM"));
    EXPECT_FALSE(frm->isVisible());
    EXPECT_TRUE(frm->Worker().StopRequested());
    EXPECT_TRUE(dialogs->errors.isEmpty());
}

TEST_F(TerminationTest, ASignalBreaksTheWorkflowOffAndReportsIt) {
    Connect(BoardConfig(boardsim::Chip::AT89C52));
    port.load()->ArmAfterWriteByte(100);
    dialogs->answers.push_back(dir.Write("image.hex", HexText(Pattern(600))));
    QSignalSpy terminated(frm.get(), &TFrmMain::Terminated);
    QSignalSpy finished(frm.get(), &TFrmMain::WorkflowFinished);
    QTest::mouseClick(frm->btnSend, Qt::LeftButton);
    ASSERT_TRUE(port.load()->WaitUntilHeld(std::chrono::seconds(5)));

    // A close stays refused; the signal is not.
    EXPECT_FALSE(frm->close());
    frm->TerminationRequested(SIGTERM, QStringLiteral("SIGTERM"));
    frm->TerminationRequested(SIGINT, QStringLiteral("SIGINT"));  // changes nothing
    port.load()->Release();
    ASSERT_TRUE(terminated.count() > 0 || terminated.wait(5000));
    ASSERT_EQ(terminated.count(), 1);
    EXPECT_EQ(terminated[0][0].toInt(), 128 + SIGTERM);
    EXPECT_EQ(terminated[0][1].toString().toStdString(),
              "downloader: SIGTERM: Send interrupted at \"Writing... [600 Bytes]\"; the chip "
              "may hold part of the file: send it again");
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(frm->WorkflowRunning());
    EXPECT_TRUE(dialogs->errors.isEmpty()) << dialogs->errors.join(";").toStdString();
    EXPECT_FALSE(WaitCursorShown());
}

}  // namespace
}  // namespace dlwin
