// The uploader's window under the offscreen platform, with the engine on its worker thread
// against boardsim on an in-memory line and a virtual clock: the one-second pauses of every
// exchange cost no real time. Dialogs and boxes answer through a fake seam.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "boardsim/Board.h"
#include "serial/testing/MemoryPort.h"
#include "serial/testing/VirtualClock.h"
#include "uploader/app/FrmMain.h"
#include "uploader/app/Program.h"
#include "uploader/tests/HexText.h"
#include "uploader/tests/qt/FakeDialogs.h"

using namespace uploader;

namespace {

using boardsim::Chip;

// A program of `size` bytes from address 0, 16 per record, and the bytes themselves.
std::vector<uint8_t> Program(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

std::string HexText(const std::vector<uint8_t>& bytes) { return ::HexText(0, bytes); }

QStringList Lines(const QPlainTextEdit* memo) {
    return memo->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

boardsim::Config OldBoard(Chip chip, std::vector<boardsim::Fault> faults = {}, uint32_t size = 0) {
    boardsim::Config config;
    config.generation = boardsim::Generation::Old;
    config.chip = chip;
    config.size = size;
    config.faults = std::move(faults);
    return config;
}

// The virtual clock, except that while `slow` is set every pause takes its time for real
// (and wakes on the stop request as the real clock does): an exchange the test can catch
// in the middle.
class RealPauseClock : public serial::VirtualClock {
public:
    using serial::VirtualClock::VirtualClock;
    void Pause(std::chrono::milliseconds duration) override {
        if (slow.load()) {
            ++realPauses;
            if (Stop()->WaitFor(duration)) throw serial::Interrupted();
        }
        serial::VirtualClock::Pause(duration);
    }
    std::atomic<bool> slow{false};
    std::atomic<int> realPauses{0};
};

// The in-memory port, refusing the names a test gives with the reason the real port reports.
class RefusingPort : public serial::MemoryPort {
public:
    RefusingPort(serial::VirtualClock& clock, std::map<std::string, serial::OpenFailure> refusals)
        : serial::MemoryPort(clock), refusals_(std::move(refusals)) {}
    void Open(const std::string& name, const serial::LineSettings& settings) override {
        auto it = refusals_.find(name);
        if (it != refusals_.end()) throw serial::PortOpenError(name, it->second, "system text");
        serial::MemoryPort::Open(name, settings);
    }

private:
    std::map<std::string, serial::OpenFailure> refusals_;
};

class UploaderWindow : public testing::Test {
protected:
    // COM1 reaches the board ("board"); "quiet" opens but nothing answers there.
    void Start(const boardsim::Config& config,
               std::array<std::string, 4> comPorts = {"board", "", "", ""}) {
        board_ = std::make_unique<boardsim::Board>(config);
        FrmMainSettings settings;
        settings.dialogs = realDialogs_ ? nullptr : &dialogs_;
        settings.timer1Interval = 5;
        settings.listPorts = [this] { return listedPorts_; };
        settings.link = [this, comPorts](serial::StopSignal& stop) {
            TLink link;
            auto clock = std::make_unique<RealPauseClock>(&stop);
            clock_ = clock.get();
            auto port = std::make_unique<RefusingPort>(*clock, refusals_);
            port->AddDevice("board", board_.get());
            port->AddDevice("quiet", nullptr);
            port->AddDevice("quiet2", nullptr);
            link.clock = std::move(clock);
            link.port = std::move(port);
            link.comPorts = comPorts;
            return link;
        };
        form_ = std::make_unique<TFrmMain>(std::move(settings));
        // Every text the link panel showed, to see passing states such as "ONLINE".
        QObject::connect(form_->StatusBar1, &TStatusBar::PanelTextChanged,
                         [this](int index, const QString& text) {
                             if (index == 1) linkPanelHistory_ << text;
                         });
        // Whether the gauge showed when each log line arrived.
        QObject::connect(form_->Information, &QPlainTextEdit::textChanged, [this] {
            const QStringList lines = Lines(form_->Information);
            if (!lines.isEmpty())
                gaugeAtLine_.emplace_back(lines.last(), form_->Gauge1->isVisible());
        });
        form_->show();
    }

    void TearDown() override { form_.reset(); }

    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    // Runs fn on the worker thread (where the engine and the board live) and waits for it.
    void OnWorker(std::function<void(TEngine&)> fn) {
        bool done = false;
        form_->RunOnWorker(std::move(fn), [&done] { done = true; });
        ASSERT_TRUE(WaitFor([&] { return done; }));
    }

    // Everything posted to the worker before has run and its view changes have arrived.
    void RoundTrip() {
        OnWorker([](TEngine&) {});
        QCoreApplication::sendPostedEvents();
    }

    // Waits until the board has been probed `count` more times, then makes a round trip: for
    // checking what later ticks did (or did not) do.
    void AfterProbes(size_t count) {
        auto probes = [this] {
            size_t n = 0;
            OnWorker([&](TEngine&) {
                const auto& received = board_->Received();
                n = static_cast<size_t>(std::count(received.begin(), received.end(), 13));
            });
            return n;
        };
        const size_t target = probes() + count;
        ASSERT_TRUE(WaitFor([&] { return probes() >= target; }));
        RoundTrip();
    }

    QString LinkPanel() const { return form_->StatusBar1->PanelText(1); }
    QStringList Log() const { return Lines(form_->Information); }

    // Presses Com 1 and waits until the board's chip is known.
    void Identify() {
        form_->BtnCom1->click();
        ASSERT_TRUE(WaitFor([&] { return LinkPanel().endsWith(QLatin1String("Found")); }))
            << LinkPanel().toStdString();
        ASSERT_TRUE(WaitFor([&] { return form_->BtnOpen->isEnabled(); }));
    }

    // Waits until the workflow has ended and its last line is in the log.
    void WaitForWorkflowEnd() {
        ASSERT_TRUE(WaitFor([&] { return !form_->WorkflowRunning(); }));
    }

    bool GaugeShownAt(const QString& line) const {
        for (const auto& [text, shown] : gaugeAtLine_) {
            if (text == line) return shown;
        }
        ADD_FAILURE() << "no log line " << line.toStdString();
        return false;
    }

    QString WriteFile(const QString& name, const std::string& text) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
        return path;
    }

    QTemporaryDir dir_;
    FakeDialogs dialogs_;
    std::unique_ptr<boardsim::Board> board_;
    std::unique_ptr<TFrmMain> form_;
    RealPauseClock* clock_ = nullptr;
    std::map<std::string, serial::OpenFailure>
        refusals_;  // set before Start  // made and used on the worker; slow is atomic
    std::vector<serial::PortInfo> listedPorts_;  // what the system lists; set before Start
    QStringList linkPanelHistory_;
    std::vector<std::pair<QString, bool>> gaugeAtLine_;
    bool realDialogs_ = false;  // set before Start: Qt's own dialogs and boxes, not dialogs_
};

TEST_F(UploaderWindow, StartsWithScannedComButtonsAndEverythingIdle) {
    // COM2 has no device, COM4's cannot be opened: the scan disables exactly those.
    Start(OldBoard(Chip::AT89C52), {"board", "", "quiet", "missing"});
    // No waiting: the scan's result is on the buttons before the window first shows.
    EXPECT_TRUE(form_->BtnCom1->isEnabled());
    EXPECT_FALSE(form_->BtnCom2->isEnabled());
    EXPECT_TRUE(form_->BtnCom3->isEnabled());
    EXPECT_FALSE(form_->BtnCom4->isEnabled());
    for (int tag = 1; tag <= 4; ++tag) EXPECT_FALSE(form_->ComButton(tag)->isChecked()) << tag;

    EXPECT_EQ(form_->windowTitle(), QStringLiteral("Vexo Uploader V3.1"));
    EXPECT_EQ(LinkPanel(), QStringLiteral("OFFLINE"));
    EXPECT_EQ(form_->StatusBar1->PanelText(0), QString());
    EXPECT_TRUE(form_->Information->toPlainText().isEmpty());
    EXPECT_TRUE(form_->Information->isReadOnly());
    EXPECT_FALSE(form_->BtnOpen->isEnabled());
    EXPECT_FALSE(form_->BtnRead->isEnabled());
    EXPECT_TRUE(form_->BtnExit->isEnabled());
    EXPECT_TRUE(form_->BtnCheckPort->isEnabled());
    EXPECT_FALSE(form_->rdgMemory->isVisible());
    EXPECT_FALSE(form_->GrpVerify->isVisible());
    EXPECT_FALSE(form_->Gauge1->isVisible());
    EXPECT_TRUE(form_->GroupBox1->isVisible());
    EXPECT_FALSE(form_->ChkLock->isChecked());
    EXPECT_FALSE(form_->ChkFastVerify->isChecked());
    EXPECT_EQ(form_->rdgMemory->ItemIndex(), 0);
    EXPECT_FALSE(form_->Timer1->isActive());
    EXPECT_EQ(form_->Gauge1->Progress(), 0);

    // Nothing goes on the line until a COM button is pressed.
    OnWorker([this](TEngine&) { EXPECT_TRUE(board_->Received().empty()); });
}

TEST_F(UploaderWindow, PlacesEveryControlAsDesigned) {
    Start(OldBoard(Chip::AT89C52));
    EXPECT_EQ(form_->ClientArea->size(), QSize(362, 284));
    EXPECT_EQ(form_->minimumSize(), form_->maximumSize());  // not resizable
    EXPECT_FALSE(form_->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form_->windowFlags() & Qt::WindowMaximizeButtonHint);
    struct Place {
        QWidget* control;
        QRect geometry;
        QString caption;
        QString hint;
    };
    const QString none;
    const std::vector<Place> places = {
        {form_->Panel1, {0, 0, 362, 53}, none, none},
        {form_->BtnOpen, {3, 3, 52, 47}, "Send", "Open Intel-Hex File"},
        {form_->BtnRead, {55, 3, 52, 47}, "Read", "Read the chip into an Intel-Hex File"},
        {form_->BtnExit, {107, 3, 52, 47}, "Exit", "exit programe"},
        {form_->Bevel1, {161, 4, 5, 45}, none, none},
        {form_->BtnCom1, {167, 3, 68, 24}, "Com 1", "Make a Connection from Com1"},
        {form_->BtnCom2, {235, 3, 68, 24}, "Com 2", "Make a Connection from Com2"},
        {form_->BtnCom3, {167, 27, 68, 24}, "Com 3", "Make a Connection from Com3"},
        {form_->BtnCom4, {235, 27, 68, 24}, "Com 4", "Make a Connection from Com4"},
        {form_->BtnCheckPort, {307, 3, 50, 48}, "Scan Port", "Find available port"},
        {form_->rdgMemory, {8, 8, 221, 41}, "Memory Size for 89C2051/4051", none},
        {form_->GrpVerify, {8, 8, 221, 41}, "&Verify Mode", none},
        {form_->GroupBox1, {232, 8, 93, 41}, "&Security", none},
        {form_->Information, {8, 52, 345, 125}, none, none},
        {form_->Gauge1, {9, 182, 344, 25}, none, none},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.control->objectName().toStdString());
        EXPECT_EQ(place.control->geometry(), place.geometry);
        if (auto* button = qobject_cast<QToolButton*>(place.control)) {
            EXPECT_EQ(button->text(), place.caption);
            EXPECT_TRUE(button->autoRaise());  // flat
        }
        if (auto* group = qobject_cast<QGroupBox*>(place.control)) {
            EXPECT_EQ(group->title(), place.caption);
        }
        EXPECT_EQ(place.control->statusTip(), place.hint);
        EXPECT_TRUE(place.control->toolTip().isEmpty());  // no pop-up hints anywhere
    }
    EXPECT_FALSE(form_->BtnRead->statusTip().isEmpty());
    EXPECT_EQ(form_->ChkLock->text(), QStringLiteral("Lock &Code"));
    EXPECT_EQ(form_->ChkFastVerify->text(), QStringLiteral("&Fast Verify"));
    EXPECT_EQ(form_->rdgMemory->Item(0)->text(), QStringLiteral("2048 Bytes"));
    EXPECT_EQ(form_->rdgMemory->Item(1)->text(), QStringLiteral("4096 Bytes"));
    // The status bar sits at the bottom of Panel2, 18 high, its hint panel 230 wide.
    EXPECT_EQ(form_->StatusBar1->height(), 18);
    EXPECT_EQ(form_->StatusBar1->geometry().bottom(), form_->Panel2->height() - 2);
    EXPECT_EQ(form_->StatusBar1->Panel(0)->x() + form_->StatusBar1->Panel(0)->width(), 228);
    EXPECT_EQ(form_->Timer1->interval(), 5);  // what this fixture asked for
}

TEST_F(UploaderWindow, ComButtonsFormOneGroupThatMayBeAllUp) {
    // Ports that open but never answer: the log holds only what the buttons do.
    Start(OldBoard(Chip::AT89C52), {"quiet", "quiet2", "", ""});
    form_->BtnCom1->click();
    EXPECT_TRUE(form_->BtnCom1->isChecked());
    ASSERT_TRUE(WaitFor([&] { return Log() == QStringList{"Connecting ..."}; }))
        << Log().join('|').toStdString();
    ASSERT_TRUE(WaitFor([&] { return form_->Timer1->isActive(); }));

    form_->BtnCom2->click();
    EXPECT_FALSE(form_->BtnCom1->isChecked());
    EXPECT_TRUE(form_->BtnCom2->isChecked());
    ASSERT_TRUE(WaitFor([&] { return Log().size() == 2; }));
    EXPECT_EQ(Log(), (QStringList{"Connecting ...", "Connecting ..."}));

    // Releasing the pressed button disconnects: the log is cleared and probing stops.
    form_->BtnCom2->click();
    EXPECT_FALSE(form_->BtnCom2->isChecked());
    ASSERT_TRUE(WaitFor([&] { return Log().isEmpty() && !form_->Timer1->isActive(); }));
    RoundTrip();
    EXPECT_FALSE(form_->Timer1->isActive());
    EXPECT_TRUE(Log().isEmpty());  // never online, so no "Connection Lost!!!"
    for (int tag = 1; tag <= 4; ++tag) EXPECT_FALSE(form_->ComButton(tag)->isChecked()) << tag;
    EXPECT_EQ(LinkPanel(), QStringLiteral("OFFLINE"));
}

TEST_F(UploaderWindow, AComClickMadeWhileTheWorkerIsBusyOutlivesAnEarlierRelease) {
    Start(OldBoard(Chip::AT89C52), {"quiet", "quiet2", "", ""});
    // Hold the worker, as a long exchange would, while the user scans and then picks COM2.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    form_->RunOnWorker([released](TEngine&) { released.wait(); });
    form_->BtnCheckPort->click();
    form_->BtnCom2->click();
    release.set_value();
    ASSERT_TRUE(WaitFor([&] { return Log() == QStringList{"Connecting ..."}; }));
    ASSERT_TRUE(WaitFor([&] { return form_->Timer1->isActive(); }));
    RoundTrip();
    // The scan ran first and released the buttons that were down then; COM2 came later and
    // its port is open now, so it stays down.
    EXPECT_TRUE(form_->BtnCom2->isChecked());
    OnWorker([](TEngine& engine) {
        EXPECT_TRUE(engine.CommPort.IsOpen());
        EXPECT_EQ(engine.CommPort.ComPort(), PortNumber::pnCOM2);
    });
}

TEST_F(UploaderWindow, GoesOnlineAndIdentifiesEachFamily) {
    struct Case {
        Chip chip;
        const char* panel;
        bool memoryGroup;
        bool verifyGroup;
        int memorySize;  // 0: not set by identification
    };
    const Case cases[] = {
        {Chip::AT89C2051, "2051/4051 Found", true, false, 0},
        {Chip::AT89C51, "89C51 Found", false, true, 4096},
        {Chip::AT89C52, "89C52 Found", false, true, 8192},
        {Chip::AT89C55, "89C55 Found", false, true, 20480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel);
        linkPanelHistory_.clear();
        Start(OldBoard(c.chip));
        Identify();
        EXPECT_EQ(LinkPanel(), QString::fromLatin1(c.panel));
        // "ONLINE" shows first, then the identification replaces it.
        ASSERT_GE(linkPanelHistory_.size(), 2);
        EXPECT_EQ(linkPanelHistory_.first(), QStringLiteral("ONLINE"));
        EXPECT_EQ(form_->rdgMemory->isVisible(), c.memoryGroup);
        EXPECT_EQ(form_->GrpVerify->isVisible(), c.verifyGroup);
        EXPECT_TRUE(form_->BtnOpen->isEnabled());
        EXPECT_TRUE(form_->BtnRead->isEnabled());
        EXPECT_EQ(Log(), (QStringList{"Connecting ...", "Identify your Chip..."}));
        if (c.memorySize != 0) {
            OnWorker(
                [&](TEngine& engine) { EXPECT_EQ(engine.HexRead1.MemorySize(), c.memorySize); });
        }
        // Once identified, the ticks only probe: no second identification line.
        AfterProbes(2);
        EXPECT_EQ(Log().count(QStringLiteral("Identify your Chip...")), 1);
        form_.reset();
    }
}

TEST_F(UploaderWindow, ReportsTheLostConnectionOnceAndRecovers) {
    Start(OldBoard(Chip::AT89C52));
    Identify();
    OnWorker([this](TEngine&) { board_->SetSilent(true); });
    ASSERT_TRUE(WaitFor([&] { return LinkPanel() == QStringLiteral("OFFLINE"); }));
    EXPECT_FALSE(form_->BtnOpen->isEnabled());
    EXPECT_FALSE(form_->BtnRead->isEnabled());
    EXPECT_FALSE(form_->GrpVerify->isVisible());
    EXPECT_FALSE(form_->rdgMemory->isVisible());
    EXPECT_TRUE(form_->BtnCom1->isChecked());  // still connected, still probing
    // Later failed probes add nothing.
    AfterProbes(2);
    EXPECT_EQ(Log().count(QStringLiteral("Connection Lost!!!")), 1);
    EXPECT_EQ(Log().last(), QStringLiteral("Connection Lost!!!"));

    OnWorker([this](TEngine&) { board_->SetSilent(false); });
    ASSERT_TRUE(WaitFor([&] { return LinkPanel() == QStringLiteral("89C52 Found"); }));
    EXPECT_TRUE(form_->BtnOpen->isEnabled());
}

TEST_F(UploaderWindow, ScanPortAndExitDisconnectAndClearTheLog) {
    Start(OldBoard(Chip::AT89C52));
    Identify();
    form_->BtnCheckPort->click();
    // The cleared log gets the line of the link that was online.
    ASSERT_TRUE(WaitFor([&] { return Log() == QStringList{"Connection Lost!!!"}; }))
        << Log().join('|').toStdString();
    EXPECT_FALSE(form_->BtnCom1->isChecked());
    EXPECT_TRUE(form_->BtnCom1->isEnabled());
    EXPECT_EQ(LinkPanel(), QStringLiteral("OFFLINE"));
    EXPECT_FALSE(form_->Timer1->isActive());
    EXPECT_FALSE(form_->BtnOpen->isEnabled());

    Identify();
    EXPECT_EQ(Log().last(), QStringLiteral("Identify your Chip..."));
    form_->BtnExit->click();
    ASSERT_TRUE(WaitFor([&] { return !form_->isVisible(); }));
    EXPECT_EQ(Log(), QStringList{"Connection Lost!!!"});
    EXPECT_FALSE(form_->BtnCom1->isChecked());
}

TEST_F(UploaderWindow, TheCloseBoxEndsWithoutDisconnecting) {
    Start(OldBoard(Chip::AT89C52));
    Identify();
    const QStringList log = Log();
    EXPECT_TRUE(form_->close());
    RoundTrip();
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(Log(), log);  // no Disconnect: the log is neither cleared nor told of a loss
    EXPECT_TRUE(form_->BtnCom1->isChecked());
    form_.reset();  // the port closes with the window
}

TEST_F(UploaderWindow, SendProgramsTheChipWithTheGaugeShownOnlyMeanwhile) {
    struct Case {
        const char* name;
        Chip chip;
        uint32_t boardSize;
        int memoryItem;
        bool lock;
        bool fastVerify;
        size_t fileSize;
        size_t sent;  // bytes the chip must hold afterwards
        QStringList tail;
    };
    const Case cases[] = {
        {"89C52",
         Chip::AT89C52,
         0,
         0,
         false,
         false,
         300,
         300,
         {"Filename : prog.hex   Used Memory : 300", "Erasing(1/10) ...", "Writing ...",
          "Verify ...", "Complete!"}},
        {"89C51 locked, fast verify",
         Chip::AT89C51,
         0,
         0,
         true,
         true,
         100,
         100,
         {"Filename : prog.hex   Used Memory : 100", "Erasing(1/10) ...", "Writing ...",
          "Verify ...", "Locking ...", "Complete!"}},
        // The whole chosen memory goes to a 2051/4051; the log shows what the file used.
        {"4051",
         Chip::AT89C2051,
         4096,
         1,
         false,
         false,
         100,
         4096,
         {"Filename : prog.hex   Used Memory : 100", "Erasing(1/10) ...", "Writing ...",
          "Verify ...", "Complete!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gaugeAtLine_.clear();
        Start(OldBoard(c.chip, {}, c.boardSize));
        Identify();
        const std::vector<uint8_t> program = Program(c.fileSize);
        dialogs_.openAnswer = WriteFile("prog.hex", HexText(program));
        form_->rdgMemory->SetItemIndex(c.memoryItem);
        form_->ChkLock->setChecked(c.lock);
        form_->ChkFastVerify->setChecked(c.fastVerify);

        form_->BtnOpen->click();
        EXPECT_TRUE(form_->WorkflowRunning());
        WaitForWorkflowEnd();
        const QStringList log = Log();
        ASSERT_GE(log.size(), c.tail.size());
        EXPECT_EQ(log.mid(log.size() - c.tail.size()), c.tail) << log.join('|').toStdString();
        EXPECT_TRUE(dialogs_.errorBoxes.isEmpty()) << dialogs_.errorBoxes.join('|').toStdString();

        EXPECT_FALSE(GaugeShownAt(QStringLiteral("Identify your Chip...")));
        EXPECT_TRUE(GaugeShownAt(c.tail.first()));
        EXPECT_TRUE(GaugeShownAt(QStringLiteral("Writing ...")));
        EXPECT_TRUE(GaugeShownAt(QStringLiteral("Complete!")));
        EXPECT_FALSE(form_->Gauge1->isVisible());
        EXPECT_EQ(form_->Gauge1->MaxValue(), static_cast<int>(c.sent));
        EXPECT_EQ(form_->Gauge1->ForeColor(), QColor(0, 128, 0));  // the verify phase's green
        // Probing resumes after the workflow.
        ASSERT_TRUE(WaitFor([&] { return form_->Timer1->isActive(); }));

        OnWorker([&](TEngine&) {
            const std::vector<uint8_t>& flash = board_->Flash();
            ASSERT_GE(flash.size(), c.sent);
            for (size_t i = 0; i < c.sent; ++i) {
                const uint8_t expected = i < program.size() ? program[i] : 0xFF;
                ASSERT_EQ(flash[i], expected) << "at " << i;
            }
            EXPECT_EQ(board_->Locked(), c.lock);
        });
        form_.reset();
    }
}

TEST_F(UploaderWindow, SendShowsItsErrorBoxForABadFileAndForATransferError) {
    std::string badChecksum = HexText(Program(32));
    badChecksum[badChecksum.find("\r\n") - 1] ^= 1;  // last checksum digit of the first line
    struct Case {
        const char* name;
        std::vector<boardsim::Fault> faults;
        std::string file;
        const char* message;  // null: whatever the HEX reader says
        bool sent;            // whether any chip operation started
    };
    const Case cases[] = {
        {"checksum error", {}, badChecksum, nullptr, false},
        {"wrong handshake",
         {{boardsim::FaultKind::WrongHandshake, 5}},
         HexText(Program(64)),
         "Communication Error!!!",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs_.errorBoxes.clear();
        gaugeAtLine_.clear();
        Start(OldBoard(Chip::AT89C52, c.faults));
        Identify();
        const int linesBefore = static_cast<int>(Log().size());
        dialogs_.openAnswer = WriteFile("prog.hex", c.file);
        form_->BtnOpen->click();
        WaitForWorkflowEnd();
        ASSERT_EQ(dialogs_.errorBoxes.size(), 1);
        if (c.message) {
            EXPECT_EQ(dialogs_.errorBoxes.first(), QString::fromLatin1(c.message));
        } else {
            EXPECT_FALSE(dialogs_.errorBoxes.first().isEmpty());
        }
        EXPECT_TRUE(dialogs_.applicationErrors.isEmpty());
        const QStringList added = Log().mid(linesBefore);
        if (c.sent) {
            EXPECT_EQ(added.last(), QStringLiteral("Writing ..."));  // the log keeps its lines
        } else {
            EXPECT_TRUE(added.isEmpty()) << added.join('|').toStdString();  // no "Filename"
            OnWorker([this](TEngine&) {
                const auto& received = board_->Received();
                EXPECT_EQ(std::count(received.begin(), received.end(), 's'), 0);
                EXPECT_EQ(std::count(received.begin(), received.end(), 'e'), 0);
            });
        }
        EXPECT_FALSE(form_->Gauge1->isVisible());
        ASSERT_TRUE(WaitFor([&] { return form_->Timer1->isActive(); }));
        form_.reset();
    }
}

TEST_F(UploaderWindow, BlocksOtherCommandsAndClosingWhileAWorkflowRuns) {
    Start(OldBoard(Chip::AT89C52, {{boardsim::FaultKind::WrongHandshake, 3}}));
    Identify();
    const QStringList logBefore = Log();
    dialogs_.openAnswer = WriteFile("prog.hex", HexText(Program(64)));
    // Send's error box holds the workflow half-way: the worker waits for it to close.
    bool checked = false;
    dialogs_.whileErrorBoxOpen = [&] {
        checked = true;
        EXPECT_TRUE(form_->WorkflowRunning());
        const int openCalls = dialogs_.openCalls;
        form_->BtnOpen->click();
        form_->BtnRead->click();
        EXPECT_EQ(dialogs_.openCalls, openCalls);
        EXPECT_EQ(dialogs_.saveCalls, 0);
        form_->BtnCom2->click();
        EXPECT_FALSE(form_->BtnCom2->isChecked());
        form_->BtnCom1->click();  // would release the port in use
        EXPECT_TRUE(form_->BtnCom1->isChecked());
        form_->BtnCheckPort->click();
        form_->BtnExit->click();
        EXPECT_FALSE(form_->close());
        EXPECT_TRUE(form_->isVisible());
        EXPECT_EQ(dialogs_.messages.size(), 1);  // the refusal
        // The window keeps handling events meanwhile.
        QCoreApplication::processEvents();
    };
    form_->BtnOpen->click();
    WaitForWorkflowEnd();
    ASSERT_TRUE(checked);
    EXPECT_EQ(dialogs_.errorBoxes, QStringList{"Communication Error!!!"});

    // None of the blocked clicks reached the link: still connected on COM1, still identified.
    RoundTrip();
    EXPECT_TRUE(form_->isVisible());
    EXPECT_TRUE(form_->BtnCom1->isChecked());
    EXPECT_FALSE(form_->BtnCom2->isChecked());
    EXPECT_EQ(LinkPanel(), QStringLiteral("89C52 Found"));
    EXPECT_EQ(Log().mid(0, logBefore.size()), logBefore);
    EXPECT_EQ(Log().count(QStringLiteral("Connecting ...")), 1);

    // Afterwards the window closes normally.
    dialogs_.messages.clear();
    EXPECT_TRUE(form_->close());
    EXPECT_TRUE(dialogs_.messages.isEmpty());
}

TEST_F(UploaderWindow, ReadSavesTheWholeChip) {
    Start(OldBoard(Chip::AT89C52));
    Identify();
    OnWorker([this](TEngine&) {
        auto& flash = board_->Flash();
        for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i ^ (i >> 8));
    });
    dialogs_.saveAnswer = dir_.filePath(QStringLiteral("chip.HEX"));
    const int linesBefore = static_cast<int>(Log().size());
    form_->BtnRead->click();
    EXPECT_TRUE(form_->WorkflowRunning());
    WaitForWorkflowEnd();
    EXPECT_EQ(Log().mid(linesBefore), (QStringList{"Reading...", "Saving...", "Complete!"}));
    EXPECT_TRUE(dialogs_.applicationErrors.isEmpty());
    EXPECT_TRUE(GaugeShownAt(QStringLiteral("Reading...")));
    EXPECT_TRUE(GaugeShownAt(QStringLiteral("Complete!")));
    EXPECT_FALSE(form_->Gauge1->isVisible());
    EXPECT_EQ(form_->Gauge1->MaxValue(), 8192);
    EXPECT_EQ(form_->Gauge1->Progress(), 8192);
    ASSERT_TRUE(WaitFor([&] { return form_->Timer1->isActive(); }));

    QFile file(dialogs_.saveAnswer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.first().startsWith(";This Hexfile was created by Vexo Uploader V3.1 on "));
    // 8192 bytes in 32-byte records; compare every data byte with the chip.
    std::vector<uint8_t> saved;
    for (const QByteArray& raw : lines.mid(1)) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty()) continue;
        ASSERT_EQ(line.at(0), ':');
        const int count = line.mid(1, 2).toInt(nullptr, 16);
        EXPECT_EQ(line.mid(3, 4).toInt(nullptr, 16), static_cast<int>(saved.size()));
        for (int i = 0; i < count; ++i) {
            saved.push_back(static_cast<uint8_t>(line.mid(9 + 2 * i, 2).toInt(nullptr, 16)));
        }
    }
    OnWorker([&](TEngine&) { EXPECT_EQ(saved, board_->Flash()); });
}

TEST_F(UploaderWindow, ReadLeavesItsErrorsToTheApplicationHandler) {
    struct Case {
        const char* name;
        std::vector<boardsim::Fault> faults;
        bool writable;
        QString message;
        QString lastLine;
    };
    const Case cases[] = {
        {"bad hex digit", {{boardsim::FaultKind::BadHexDigit, 10}}, true, QString(), "Reading..."},
        {"no answer to the counter",
         {{boardsim::FaultKind::NoAnswer, 0, 0, 's'}},
         true,
         "Communication Timeout!!!",
         "Identify your Chip..."},
        {"file cannot be written", {}, false, QString(), "Saving..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs_.applicationErrors.clear();
        gaugeAtLine_.clear();
        Start(OldBoard(Chip::AT89C51, c.faults));
        Identify();
        dialogs_.saveAnswer = c.writable ? dir_.filePath(QStringLiteral("out.HEX"))
                                         : dir_.filePath(QStringLiteral("no/such/dir/out.HEX"));
        form_->BtnRead->click();
        WaitForWorkflowEnd();
        ASSERT_EQ(dialogs_.applicationErrors.size(), 1);
        if (c.message.isEmpty()) {
            EXPECT_FALSE(dialogs_.applicationErrors.first().isEmpty());
        } else {
            EXPECT_EQ(dialogs_.applicationErrors.first(), c.message);
        }
        EXPECT_TRUE(dialogs_.errorBoxes.isEmpty());
        EXPECT_EQ(Log().last(), c.lastLine);
        EXPECT_FALSE(form_->Gauge1->isVisible());
        ASSERT_TRUE(WaitFor([&] { return form_->Timer1->isActive(); }));
        form_.reset();
    }
}

TEST_F(UploaderWindow, CancelledDialogsChangeNothingButRestartTheTimer) {
    Start(OldBoard(Chip::AT89C52));
    Identify();
    const QStringList logBefore = Log();
    dialogs_.openAnswer.clear();
    dialogs_.saveAnswer.clear();
    form_->BtnOpen->click();
    EXPECT_FALSE(form_->WorkflowRunning());
    form_->BtnRead->click();
    EXPECT_EQ(dialogs_.openCalls, 1);
    EXPECT_EQ(dialogs_.saveCalls, 1);
    ASSERT_TRUE(WaitFor([&] { return form_->Timer1->isActive(); }));
    RoundTrip();
    EXPECT_EQ(Log(), logBefore);
    EXPECT_FALSE(form_->Gauge1->isVisible());
    EXPECT_TRUE(dialogs_.errorBoxes.isEmpty());
    EXPECT_TRUE(dialogs_.applicationErrors.isEmpty());
    EXPECT_EQ(LinkPanel(), QStringLiteral("89C52 Found"));
}

TEST_F(UploaderWindow, ShowsTheHintOfTheControlUnderThePointerOnlyInTheHintPanel) {
    Start(OldBoard(Chip::AT89C52));
    auto enter = [](QWidget* widget) {
        QEnterEvent event(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(widget, &event);
    };
    auto leave = [](QWidget* widget) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(widget, &event);
    };
    enter(form_->BtnCheckPort);
    EXPECT_EQ(form_->StatusBar1->PanelText(0), QStringLiteral("Find available port (F5)"));
    enter(form_->BtnCom3);
    EXPECT_EQ(form_->StatusBar1->PanelText(0),
              QStringLiteral("Make a Connection from Com3 (Ctrl+3)"));
    // The disabled Send button still has its hint.
    enter(form_->BtnOpen);
    EXPECT_EQ(form_->StatusBar1->PanelText(0), QStringLiteral("Open Intel-Hex File (Ctrl+O)"));
    // The log has no hint: the panel empties.
    enter(form_->Information->viewport());
    EXPECT_EQ(form_->StatusBar1->PanelText(0), QString());
    enter(form_->BtnExit);
    EXPECT_EQ(form_->StatusBar1->PanelText(0), QStringLiteral("exit programe (Ctrl+Q)"));
    leave(form_->BtnExit);  // back over the toolbar, which has none
    EXPECT_EQ(form_->StatusBar1->PanelText(0), QString());
    // A tool tip event is swallowed: nothing pops up.
    QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), form_->BtnExit->mapToGlobal(QPoint(2, 2)));
    EXPECT_TRUE(QApplication::sendEvent(form_->BtnExit, &tip));
}

TEST_F(UploaderWindow, ShowsTheHexReadersNoticeAsABox) {
    Start(OldBoard(Chip::AT89C52));
    OnWorker([](TEngine& engine) {
        engine.HexRead1.SetMemorySize(2048);
        engine.HexRead1.SetAddress(5000);
    });
    EXPECT_EQ(dialogs_.messages, QStringList{"New Address was exceed memorysize"});
}

}  // namespace

// ---- Stops: Exit, Scan Port, a released COM button and closing do not wait for a probe.

enum class StopBy { Exit, ScanPort, ReleaseCom, CloseBox };

struct StopCase {
    const char* name;
    StopBy by;
};

class UploaderWindowStop : public UploaderWindow, public testing::WithParamInterface<StopCase> {};

TEST_P(UploaderWindowStop, CutsTheRunningProbeShort) {
    Start(OldBoard(Chip::AT89C52));
    Identify();
    // From now on every exchange begins with a real one-second pause: catch a probe in it.
    clock_->slow = true;
    const int before = clock_->realPauses.load();
    ASSERT_TRUE(WaitFor([&] { return clock_->realPauses.load() > before; }));

    const auto start = std::chrono::steady_clock::now();
    auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    switch (GetParam().by) {
        case StopBy::Exit:
            form_->BtnExit->click();
            ASSERT_TRUE(WaitFor([&] { return !form_->isVisible(); }));
            break;
        case StopBy::ScanPort:
            form_->BtnCheckPort->click();
            ASSERT_TRUE(WaitFor([&] { return LinkPanel() == QStringLiteral("OFFLINE"); }));
            break;
        case StopBy::ReleaseCom:
            form_->BtnCom1->click();
            ASSERT_TRUE(WaitFor([&] { return LinkPanel() == QStringLiteral("OFFLINE"); }));
            break;
        case StopBy::CloseBox:
            EXPECT_TRUE(form_->close());
            form_.reset();  // the worker has ended and the port is closed
            break;
    }
    EXPECT_LT(elapsedMs(), 500) << "waited for the probe";
    EXPECT_TRUE(dialogs_.errorBoxes.isEmpty());
    EXPECT_TRUE(dialogs_.applicationErrors.isEmpty());
    if (form_) {
        EXPECT_FALSE(form_->BtnOpen->isEnabled());
        EXPECT_FALSE(form_->BtnCom1->isChecked());
        // The link works again after the stop: the next press finds the board.
        if (GetParam().by != StopBy::Exit) {
            clock_->slow = false;
            Identify();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, UploaderWindowStop,
                         testing::Values(StopCase{"Exit", StopBy::Exit},
                                         StopCase{"ScanPort", StopBy::ScanPort},
                                         StopCase{"ReleaseCom", StopBy::ReleaseCom},
                                         StopCase{"CloseBox", StopBy::CloseBox}),
                         [](const auto& row) { return std::string(row.param.name); });

// A signal with no workflow running closes the window as the close box does, exit code 0.
TEST_F(UploaderWindow, SignalWhileIdleClosesTheWindow) {
    Start(OldBoard(Chip::AT89C52));
    Identify();
    clock_->slow = true;
    testing::internal::CaptureStderr();
    form_->Terminate(SIGHUP);
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(form_->ExitCode(), 0);
}

// A signal during a Send breaks it off at once, says so on stderr and sets exit code 1; no
// error box.
TEST_F(UploaderWindow, SignalDuringSendBreaksItOff) {
    Start(OldBoard(Chip::AT89C52));
    Identify();
    dialogs_.openAnswer = WriteFile(QStringLiteral("p.hex"), HexText(Program(2000)));
    clock_->slow = true;
    const int before = clock_->realPauses.load();
    form_->BtnOpen->click();
    ASSERT_TRUE(WaitFor([&] { return clock_->realPauses.load() > before; }));
    ASSERT_TRUE(form_->WorkflowRunning());

    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    form_->Terminate(SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return !form_->isVisible(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("SIGTERM"), std::string::npos) << said;
    EXPECT_NE(said.find("the Send was interrupted"), std::string::npos) << said;
    EXPECT_EQ(form_->ExitCode(), 1);
    EXPECT_FALSE(form_->WorkflowRunning());
    EXPECT_TRUE(dialogs_.errorBoxes.isEmpty());
    EXPECT_TRUE(dialogs_.applicationErrors.isEmpty());
}

// A termination signal while one of Qt's own dialogs or boxes is open, nested or not: the
// program's run (RunWindow, as main runs it) ends within half a second. A real SIGTERM to this
// process; the dialogs answered from a timer as a user would.
enum class SignalStage {
    FileDialog,    // the file dialog of Send or Read is open
    Overwrite,     // the save dialog's "already exists" question is open over it
    SendErrorBox,  // Send's box about a damaged file is open; the worker waits for it
};

struct SignalCase {
    const char* name;
    SignalStage stage;
    bool send;  // Send's button, else Read's
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class UploaderSignalInDialog : public UploaderWindow,
                               public testing::WithParamInterface<SignalCase> {};

TEST_P(UploaderSignalInDialog, EndsTheProgramWithinHalfASecond) {
    const SignalCase& c = GetParam();
    realDialogs_ = true;
    Start(OldBoard(Chip::AT89C52));
    Identify();
    const QString existing = WriteFile(QStringLiteral("old.HEX"), "kept\r\n");
    std::string damaged = HexText(Program(32));
    damaged[damaged.find("\r\n") - 1] ^= 1;  // the first line's checksum
    const QString damagedFile = WriteFile(QStringLiteral("damaged.hex"), damaged);

    QElapsedTimer sinceSignal;
    bool accepting = false;
    QTimer user;
    user.setInterval(10);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (sinceSignal.isValid()) return;
        QWidget* modal = QApplication::activeModalWidget();
        auto* fileDialog = qobject_cast<QFileDialog*>(modal);
        const bool box = qobject_cast<QMessageBox*>(modal) != nullptr;
        const bool answerFile = c.stage != SignalStage::FileDialog;
        if (fileDialog && answerFile) {
            if (accepting) return;
            accepting = true;
            // Typed into the name field as a user does (selectFile leaves a field that has
            // the focus alone). Accepting may open a box with its own event loop: from a
            // timer of its own.
            QTimer::singleShot(0, fileDialog, [&, fileDialog] {
                auto* name = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(name, nullptr);
                name->setText(c.stage == SignalStage::Overwrite ? existing : damagedFile);
                static_cast<QDialog*>(fileDialog)->accept();  // public there
                accepting = false;
            });
            return;
        }
        if ((fileDialog && !answerFile) || box) {
            sinceSignal.start();
            ::kill(::getpid(), SIGTERM);
        }
    });
    user.start();
    QToolButton* button = c.send ? form_->BtnOpen : form_->BtnRead;
    QTimer::singleShot(0, button, [button] { button->click(); });
    // A program that does not end would hang the suite: it is ended after 3 s, with -1.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    watchdog.start(3000);

    testing::internal::CaptureStderr();
    const int exitCode = RunWindow(*form_);
    const qint64 elapsed = sinceSignal.isValid() ? sinceSignal.elapsed() : -1;
    const std::string said = testing::internal::GetCapturedStderr();
    watchdog.stop();
    user.stop();

    ASSERT_TRUE(sinceSignal.isValid()) << "the dialog never opened";
    // Nothing had been sent to the chip when the signal came: a plain close, as today.
    EXPECT_EQ(exitCode, 0) << said;
    // (The platform plugin may write warnings of its own.)
    EXPECT_EQ(said.find("uploader:"), std::string::npos) << said;
    EXPECT_LT(elapsed, 500);
    EXPECT_FALSE(form_->isVisible());
    for (QWidget* window : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(qobject_cast<QDialog*>(window) && window->isVisible())
            << window->metaObject()->className() << " still open";
    }
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("kept\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, UploaderSignalInDialog,
    testing::Values(SignalCase{"SendOpenDialog", SignalStage::FileDialog, true},
                    SignalCase{"ReadSaveDialog", SignalStage::FileDialog, false},
                    SignalCase{"ReadOverwriteQuestion", SignalStage::Overwrite, false},
                    SignalCase{"SendErrorBox", SignalStage::SendErrorBox, true}),
    [](const auto& row) { return std::string(row.param.name); });

// A disabled COM button's hint names its device and why it cannot be opened; the first
// permission failure of the run is printed on stderr, once.
TEST_F(UploaderWindow, DisabledComButtonsSayWhy) {
    refusals_ = {{"denied", serial::OpenFailure::PermissionDenied},
                 {"busy", serial::OpenFailure::InUse}};
    testing::internal::CaptureStderr();
    Start(OldBoard(Chip::AT89C52), {"board", "denied", "busy", ""});
    form_->BtnCheckPort->click();  // a second scan finds the same
    OnWorker([](TEngine&) {});
    const std::string said = testing::internal::GetCapturedStderr();

    const QString dialout = QStringLiteral(
        "permission denied: add your user to the 'dialout' group, then log in again");
    struct Row {
        QToolButton* button;
        bool enabled;
        QString hint;
    };
    const Row rows[] = {
        {form_->BtnCom1, true, QStringLiteral("Make a Connection from Com1")},
        {form_->BtnCom2, false, QStringLiteral("Make a Connection from Com2 - denied: ") + dialout},
        {form_->BtnCom3, false,
         QStringLiteral("Make a Connection from Com3 - busy: in use by another program")},
        {form_->BtnCom4, false, QStringLiteral("Make a Connection from Com4")},  // no device
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.button->objectName().toStdString());
        EXPECT_EQ(row.button->isEnabled(), row.enabled);
        EXPECT_EQ(row.button->statusTip().left(row.hint.size()), row.hint);
    }
    // The hint panel shows it when the pointer rests on the disabled button.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(form_->BtnCom2, &enter);
    EXPECT_TRUE(form_->StatusBar1->PanelText(0).contains(dialout));
    // ... whole, at the window's own size: wrapped, every line inside the panel, and the
    // panel inside the window.
    ASSERT_EQ(form_->size(), QSize(TFrmMain::ClientWidth, TFrmMain::ClientHeight));
    QLabel* hint = form_->StatusBar1->Panel(0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(hint->text(), form_->StatusBar1->PanelText(0));
    const QRect room = hint->contentsRect();
    const QRect needed = hint->fontMetrics().boundingRect(
        QRect(0, 0, room.width(), 1000), Qt::AlignCenter | Qt::TextWordWrap, hint->text());
    EXPECT_LE(needed.width(), room.width());
    EXPECT_LE(needed.height(), room.height()) << "the reason is cut";
    const QRect inWindow(hint->mapTo(form_.get(), QPoint(0, 0)), hint->size());
    EXPECT_TRUE(form_->rect().contains(inWindow)) << inWindow.x() << "," << inWindow.y();
    // Pointing elsewhere puts the bar back to its one line.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(form_->BtnCom2, &leave);
    QApplication::sendEvent(form_->Information->viewport(), &enter);
    EXPECT_EQ(form_->StatusBar1->height(), 18);

    const std::string line = "uploader: cannot open denied: " + dialout.toStdString() + "\n";
    EXPECT_EQ(said, line);
}

// The menu of a Com button lists the system's ports; the one picked stands behind the button
// for the run, which goes down and probes the board there, also when it was disabled.
TEST_F(UploaderWindow, TheComMenuPutsThePickedPortBehindTheButton) {
    listedPorts_ = {{"board", "Simulated board (board)", 0x0403, 0x6001, "A1"},
                    {"quiet", "", std::nullopt, std::nullopt, ""}};
    Start(OldBoard(Chip::AT89C52), {"quiet", "", "", ""});
    ASSERT_FALSE(form_->BtnCom2->isEnabled()) << "no device behind Com 2";

    // The context menu, as a right click on the button gives it.
    const auto openMenu = [this](QToolButton* button) -> QMenu* {
        const QPoint at = button->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, button->mapToGlobal(at));
        QApplication::sendEvent(button, &event);
        QMenu* menu = form_->ComPortMenu()->OpenMenu();
        if (menu == nullptr || !QTest::qWaitForWindowExposed(menu)) return nullptr;
        return menu;
    };
    const auto entries = [](QMenu* menu) {
        QStringList texts;
        for (const QAction* action : menu->actions()) {
            texts << action->text() + (action->isChecked() ? QStringLiteral(" *") : QString());
        }
        return texts;
    };

    QMenu* menu = openMenu(form_->BtnCom1);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu), (QStringList{"board - Simulated board (board)", "quiet *"}));
    menu->close();

    menu = openMenu(form_->BtnCom2);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu), (QStringList{"board - Simulated board (board)", "quiet"}));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions()[0]).center());

    ASSERT_TRUE(WaitFor([&] { return LinkPanel().endsWith(QLatin1String("Found")); }))
        << LinkPanel().toStdString();
    EXPECT_TRUE(form_->BtnCom2->isEnabled());
    EXPECT_TRUE(form_->BtnCom2->isChecked());
    EXPECT_FALSE(form_->BtnCom1->isChecked());
    OnWorker([this](TEngine& engine) {
        EXPECT_EQ(engine.CommPort.ComPort(), PortNumber::pnCOM2);
        EXPECT_TRUE(engine.CommPort.IsOpen());
        EXPECT_FALSE(board_->Received().empty()) << "the board was probed";
    });
    menu = openMenu(form_->BtnCom2);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu), (QStringList{"board - Simulated board (board) *", "quiet"}));
    menu->close();

    // A plain click stays a click: it releases the button, and the next one connects to the
    // picked port again.
    form_->BtnCom2->click();
    ASSERT_TRUE(WaitFor([&] { return LinkPanel() == QStringLiteral("OFFLINE"); }));
    form_->BtnCom2->click();
    ASSERT_TRUE(WaitFor([&] { return LinkPanel().endsWith(QLatin1String("Found")); }))
        << LinkPanel().toStdString();
}

// With no port on the system the menu says so instead of opening empty.
TEST_F(UploaderWindow, TheComMenuSaysWhenThereAreNoPorts) {
    Start(OldBoard(Chip::AT89C52));
    form_->ComPortMenu()->Popup(3, form_->BtnCom3->mapToGlobal(QPoint(2, 2)));
    QMenu* menu = form_->ComPortMenu()->OpenMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("No serial ports found"));
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    menu->close();
}

// The toolbar from the keyboard: each key does what a click on its button does.
TEST_F(UploaderWindow, ToolbarShortcuts) {
    Start(OldBoard(Chip::AT89C52));
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    auto key = [&](int k, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
        QTest::keyClick(form_.get(), static_cast<Qt::Key>(k), modifiers);
    };
    key(Qt::Key_1);
    ASSERT_TRUE(WaitFor([&] { return LinkPanel() == QStringLiteral("89C52 Found"); }));
    EXPECT_TRUE(form_->BtnCom1->isChecked());
    ASSERT_TRUE(WaitFor([&] { return form_->BtnOpen->isEnabled(); }));
    key(Qt::Key_O);  // cancelled dialog
    ASSERT_TRUE(WaitFor([&] { return dialogs_.openCalls == 1; }));
    key(Qt::Key_R);
    ASSERT_TRUE(WaitFor([&] { return dialogs_.saveCalls == 1; }));
    key(Qt::Key_F5, Qt::NoModifier);
    ASSERT_TRUE(WaitFor([&] { return !form_->BtnCom1->isChecked(); }));
    ASSERT_TRUE(WaitFor([&] { return LinkPanel() == QStringLiteral("OFFLINE"); }));
    key(Qt::Key_Q);
    ASSERT_TRUE(WaitFor([&] { return !form_->isVisible(); }));
}

// Each file dialog starts in the folder of the file chosen last in this run.
TEST(UploaderDialogs, StartInTheFolderOfTheLastChoice) {
    QTemporaryDir first;
    QTemporaryDir second;
    const QString file = first.filePath(QStringLiteral("p.hex"));
    QFile(file).open(QIODevice::WriteOnly);
    TQtDialogs dialogs;
    QStringList startedIn;
    auto answer = [&startedIn](const QString& choice) {
        QTimer::singleShot(0, [&startedIn, choice] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            startedIn << dialog->directory().absolutePath();
            if (choice.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(choice);
                static_cast<QDialog*>(dialog)->accept();
            }
        });
    };
    QWidget parent;
    answer(file);
    EXPECT_EQ(dialogs.OpenDialog1Execute(&parent), file);
    answer(second.filePath(QStringLiteral("out.HEX")));
    EXPECT_EQ(dialogs.SaveDialog1Execute(&parent), second.filePath(QStringLiteral("out.HEX")));
    answer(QString());  // cancelled: the folder stays
    EXPECT_EQ(dialogs.OpenDialog1Execute(&parent), QString());
    ASSERT_EQ(startedIn.size(), 3);
    EXPECT_EQ(startedIn[1], QDir(first.path()).absolutePath());
    EXPECT_EQ(startedIn[2], QDir(second.path()).absolutePath());
}
