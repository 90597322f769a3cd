#include "uploader/app/FrmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QKeySequence>
#include <QMetaObject>
#include <iostream>

#include "serial/PortList.h"
#include "serial/SystemPort.h"
#include "serial/core/SteadyClock.h"
#include "serial/core/TracingPort.h"
#include "serial/qt/TerminationSignals.h"
#include "uploader/app/Artwork.h"
#include "uploader/app/SpeedButton.h"
#include "uploader/app/ViewBridge.h"

namespace uploader {

namespace {

const char* const TagProperty = "Tag";

QFont WindowFont() {
    QFont font;
    // The classic dialog face where it exists, otherwise the nearest plain sans-serif.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arial"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

// "/dev/ttyUSB0 (FT232R USB UART)": the device with the system's words for it, if any.
std::string DeviceLabel(const std::string& device) {
    const std::string description = serial::PortDescription(device, serial::SystemPorts());
    return description.empty() ? device : device + " (" + description + ")";
}

}  // namespace

LinkFactory SystemLink(const serial::ComOverrides& overrides, std::ostream* trace) {
    return [overrides, trace](serial::StopSignal& stop) {
        TLink link;
        link.port = std::make_unique<serial::SystemPort>(&stop);
        if (trace != nullptr) {
            link.traced = std::move(link.port);
            link.port = std::make_unique<serial::TracingPort>(*link.traced, *trace);
        }
        link.clock = std::make_unique<serial::SteadyClock>(&stop);
        link.comPorts = serial::ComPortsForUploader(overrides);
        return link;
    };
}

// ---- TRadioGroup ----

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns,
                         QWidget* parent)
    : QGroupBox(caption, parent), columns_(std::max(1, columns)) {
    for (int i = 0; i < items.size(); ++i) {
        auto* item = new QRadioButton(items[i], this);
        group_.addButton(item, i);
        items_.push_back(item);
    }
    Arrange();
}

int TRadioGroup::ItemIndex() const { return group_.checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
    if (QAbstractButton* item = group_.button(index)) item->setChecked(true);
}

QRadioButton* TRadioGroup::Item(int index) const { return items_.at(static_cast<size_t>(index)); }

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    Arrange();
}

void TRadioGroup::Arrange() {
    // Items fill the columns top to bottom below the caption, as the classic radio group does.
    const int rows = (static_cast<int>(items_.size()) + columns_ - 1) / columns_;
    const int top = 15;
    const int left = 8;
    const int columnWidth = (width() - 2 * left) / columns_;
    const int rowHeight = rows > 0 ? std::max(16, (height() - top - 4) / rows) : 16;
    for (size_t i = 0; i < items_.size(); ++i) {
        const int column = static_cast<int>(i) / rows;
        const int row = static_cast<int>(i) % rows;
        items_[i]->setGeometry(left + column * columnWidth, top + row * rowHeight, columnWidth - 2,
                               rowHeight);
    }
}

// ---- TFrmMain ----

TFrmMain::TFrmMain(FrmMainSettings settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      settings_(std::move(settings)) {
    setWindowIcon(QIcon(QStringLiteral(":/icons/vexo-uploader.png")));
    if (!settings_.link) settings_.link = SystemLink({});
    if (settings_.dialogs) {
        dialogs_ = settings_.dialogs;
    } else {
        ownDialogs_ = std::make_unique<TQtDialogs>();
        dialogs_ = ownDialogs_.get();
    }
    view_ = std::make_unique<TViewBridge>(static_cast<IViewTarget&>(*this));
    workerContext_ = new QObject;
    workerContext_->moveToThread(&worker_);
    worker_.setObjectName(QStringLiteral("uploader link"));

    CreateControls();
    view_->WatchProgress(*Gauge1, [this] { return Gauge1->ShownSpan(); });
    FormCreate();
}

TFrmMain::~TFrmMain() {
    Timer1->stop();
    // A box the worker waits for can no longer be shown; a running exchange is cut short
    // (at most a probe: closing is refused while a workflow runs) and the queue is dropped.
    stop_.Request();
    view_->Shutdown();
    worker_.quit();
    worker_.wait();
    delete workerContext_;
    // The thread has ended, so the engine and its port may go from here; the port closes.
    adapter_.reset();
    engine_.reset();
    link_.port.reset();
    link_.traced.reset();
    link_.clock.reset();
}

void TFrmMain::CreateControls() {
    setWindowTitle(QStringLiteral("Vexo Uploader V3.1"));
    setFont(WindowFont());
    // The title is the window manager's own bar: a painted caption below it would be a second
    // one, and a frameless window would lose what every desktop gives its windows (snapping,
    // the keyboard's window menu, the theme's buttons). Fixed size, no minimise or maximise.
    setFixedSize(ClientWidth, ClientHeight);
    ClientArea = new QWidget(this);
    ClientArea->setGeometry(0, 0, ClientWidth, ClientHeight);

    // Toolbar.
    Panel1 = new QFrame(ClientArea);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);
    Panel1->setGeometry(0, 0, ClientWidth, 53);

    BtnOpen = MakeToolButton(QStringLiteral("Send"), QStringLiteral("Open Intel-Hex File"),
                             artwork::OpenFolderIcon(), QRect(3, 3, 52, 47));
    BtnOpen->setObjectName(QStringLiteral("BtnOpen"));
    BtnRead = MakeToolButton(QStringLiteral("Read"),
                             QStringLiteral("Read the chip into an Intel-Hex File"),
                             artwork::FloppyIcon(), QRect(55, 3, 52, 47));
    BtnRead->setObjectName(QStringLiteral("BtnRead"));
    BtnExit = MakeToolButton(QStringLiteral("Exit"), QStringLiteral("exit programe"),
                             artwork::RedCrossIcon(), QRect(107, 3, 52, 47));
    BtnExit->setObjectName(QStringLiteral("BtnExit"));
    BtnOpen->setEnabled(false);
    BtnRead->setEnabled(false);

    Bevel1 = new QFrame(Panel1);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::VLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(161, 4, 5, 45);

    BtnCom1 = MakeComButton(1, QRect(167, 3, 68, 24));
    BtnCom2 = MakeComButton(2, QRect(235, 3, 68, 24));
    BtnCom3 = MakeComButton(3, QRect(167, 27, 68, 24));
    BtnCom4 = MakeComButton(4, QRect(235, 27, 68, 24));

    comPortMenu_ = new TComPortMenu(
        {BtnCom1, BtnCom2, BtnCom3, BtnCom4},
        settings_.listPorts ? settings_.listPorts : PortLister(serial::SystemPorts),
        [this](int tag, const std::string& device) { ComPortChosen(tag, device); });

    BtnCheckPort =
        MakeToolButton(QStringLiteral("Scan Port"), QStringLiteral("Find available port"),
                       artwork::BinocularsIcon(), QRect(307, 3, 50, 48));
    BtnCheckPort->setObjectName(QStringLiteral("BtnCheckPort"));

    // The toolbar from the keyboard; the hint panel names each key.
    BtnOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    BtnRead->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    BtnExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    BtnCheckPort->setShortcut(QKeySequence(Qt::Key_F5));
    for (int tag = 1; tag <= 4; ++tag) {
        ComButton(tag)->setShortcut(QKeySequence(Qt::CTRL | (Qt::Key_0 + tag)));
    }

    connect(BtnOpen, &QToolButton::clicked, this, [this] { BtnOpenClick(); });
    connect(BtnRead, &QToolButton::clicked, this, [this] { BtnReadClick(); });
    connect(BtnExit, &QToolButton::clicked, this, [this] { BtnExitClick(); });
    connect(BtnCheckPort, &QToolButton::clicked, this, [this] { BtnCheckPortClick(); });

    // Client area.
    Panel2 = new QFrame(ClientArea);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameShape(QFrame::Panel);
    Panel2->setFrameShadow(QFrame::Raised);
    Panel2->setGeometry(0, 53, ClientWidth, ClientHeight - 53);

    rdgMemory =
        new TRadioGroup(QStringLiteral("Memory Size for 89C2051/4051"),
                        {QStringLiteral("2048 Bytes"), QStringLiteral("4096 Bytes")}, 2, Panel2);
    rdgMemory->setObjectName(QStringLiteral("rdgMemory"));
    rdgMemory->setGeometry(8, 8, 221, 41);
    rdgMemory->SetItemIndex(0);
    rdgMemory->hide();

    GrpVerify = new QGroupBox(QStringLiteral("&Verify Mode"), Panel2);
    GrpVerify->setObjectName(QStringLiteral("GrpVerify"));
    GrpVerify->setGeometry(8, 8, 221, 41);
    ChkFastVerify = new QCheckBox(QStringLiteral("&Fast Verify"), GrpVerify);
    ChkFastVerify->setObjectName(QStringLiteral("ChkFastVerify"));
    ChkFastVerify->setGeometry(8, 17, 200, 17);
    GrpVerify->hide();

    GroupBox1 = new QGroupBox(QStringLiteral("&Security"), Panel2);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(232, 8, 93, 41);
    ChkLock = new QCheckBox(QStringLiteral("Lock &Code"), GroupBox1);
    ChkLock->setObjectName(QStringLiteral("ChkLock"));
    ChkLock->setGeometry(8, 17, 82, 17);

    Information = new QPlainTextEdit(Panel2);
    Information->setObjectName(QStringLiteral("Information"));
    Information->setGeometry(8, 52, 345, 125);
    Information->setReadOnly(true);
    Information->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    Gauge1 = new TGauge(Panel2);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setGeometry(9, 182, 344, 25);
    Gauge1->SetProgress(0);
    Gauge1->hide();

    StatusBar1 = new TStatusBar({230, -1}, Panel2);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setGeometry(1, Panel2->height() - 1 - 18, ClientWidth - 2, 18);
    StatusBar1->SetPanelText(1, QStringLiteral("OFFLINE"));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(settings_.timer1Interval);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    AppEvents1 = new TAppEvents(this);
    connect(AppEvents1, &TAppEvents::OnHint, this, [this] { AppEvents1Hint(); });
}

QToolButton* TFrmMain::MakeToolButton(const QString& caption, const QString& hint,
                                      const QIcon& icon, const QRect& geometry) {
    auto* button = new TSpeedButton(Panel1);
    button->setText(caption);
    button->setStatusTip(hint);
    button->setIcon(icon);
    button->setIconSize(QSize(artwork::GlyphSize, artwork::GlyphSize));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setGeometry(geometry);
    return button;
}

QToolButton* TFrmMain::MakeComButton(int tag, const QRect& geometry) {
    auto* button = new TSpeedButton(Panel1);
    button->setObjectName(QStringLiteral("BtnCom%1").arg(tag));
    button->setText(QStringLiteral("Com %1").arg(tag));
    button->setStatusTip(ComHint(tag));
    button->setProperty(TagProperty, tag);
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setGeometry(geometry);
    connect(button, &QToolButton::clicked, this, [this, button] { BtnCom1Click(button); });
    return button;
}

QToolButton* TFrmMain::ComButton(int tag) const {
    switch (tag) {
        case 1:
            return BtnCom1;
        case 2:
            return BtnCom2;
        case 3:
            return BtnCom3;
        case 4:
            return BtnCom4;
        default:
            return nullptr;
    }
}

QString TFrmMain::ComHint(int tag) {
    return QStringLiteral("Make a Connection from Com%1").arg(tag);
}

void TFrmMain::SetComButtonDiagnosis(int tag, const std::string& device, serial::OpenFailure reason,
                                     const std::string& text) {
    QToolButton* button = ComButton(tag);
    if (button == nullptr) return;
    comPortMenu_->SetCurrentDevice(tag, device);
    QString hint = ComHint(tag);
    // A button with no device behind it (a machine with fewer ports) keeps its plain hint.
    if (reason != serial::OpenFailure::None && !device.empty()) {
        hint += QStringLiteral(" - ") + QString::fromStdString(DeviceLabel(device)) +
                QStringLiteral(": ") + QString::fromStdString(text);
    }
    button->setStatusTip(hint);
    if (reason == serial::OpenFailure::PermissionDenied && !permissionReported_) {
        permissionReported_ = true;
        std::cerr << "uploader: cannot open " << device << ": " << text << std::endl;
    }
}

void TFrmMain::ReleaseAllComButtons() {
    // setChecked emits no clicked signal, so no handler runs.
    for (int tag = 1; tag <= 4; ++tag) ComButton(tag)->setChecked(false);
}

void TFrmMain::RunOnWorker(std::function<void(TEngine&)> job, std::function<void()> done) {
    QMetaObject::invokeMethod(
        workerContext_,
        [this, job = std::move(job), done = std::move(done), clicks = comClicks_] {
            view_->SetRequestComClicks(clicks);
            bool interrupted = false;
            try {
                job(*engine_);
            } catch (const serial::Interrupted&) {
                // Asked for: whoever raised the stop says what it means; never a box.
                interrupted = true;
            } catch (const std::exception& error) {
                // The engine's entry points report their own errors; anything else that gets
                // out reaches the application's handler, as an escaped error would.
                view_->ShowApplicationError(error.what());
            }
            lastRunInterrupted_.store(interrupted);
            if (done) {
                QMetaObject::invokeMethod(
                    this,
                    [this, done] {
                        view_->Drain();  // every change the job made comes first
                        done();
                    },
                    Qt::QueuedConnection);
            }
        },
        Qt::QueuedConnection);
}

void TFrmMain::FormCreate() {
    worker_.start();
    // The port scan must have enabled the COM buttons before the window first shows; it only
    // tries to open four ports, so waiting for it here is short.
    QMetaObject::invokeMethod(
        workerContext_,
        [this] {
            link_ = settings_.link(stop_);
            engine_ = std::make_unique<TEngine>(*link_.port, *link_.clock, *view_, link_.comPorts);
            adapter_ = std::make_unique<TWindowAdapter>(*engine_, *view_);
            engine_->FormCreate();
        },
        Qt::BlockingQueuedConnection);
    // Apply what the scan queued for the window now rather than after the first show.
    view_->Drain();
}

WorkflowOptions TFrmMain::TakeOptions() const {
    WorkflowOptions options;
    options.memoryItem = rdgMemory->ItemIndex();
    options.fastVerify = ChkFastVerify->isChecked();
    options.lock = ChkLock->isChecked();
    return options;
}

void TFrmMain::DisableTimer1() {
    Timer1->stop();
    RunOnWorker([](TEngine& engine) { engine.SetTimer1Enabled(false); });
}

void TFrmMain::BtnOpenClick() {
    RunFileWorkflow([this] { return dialogs_->OpenDialog1Execute(this); }, &TWindowAdapter::Send,
                    "Send");
}

void TFrmMain::BtnReadClick() {
    RunFileWorkflow([this] { return dialogs_->SaveDialog1Execute(this); }, &TWindowAdapter::Read,
                    "Read");
}

void TFrmMain::RunFileWorkflow(const std::function<QString()>& askFileName, FileWorkflow workflow,
                               const char* name) {
    if (Busy() || Terminating()) return;
    workflowRunning_ = true;
    workflowName_ = name;
    DisableTimer1();
    const QString fileName = askFileName();
    if (fileName.isEmpty() || terminationSignal_ != 0) {
        // Cancelled, or a signal closed the dialog: nothing was started.
        Gauge1->hide();
        if (terminationSignal_ == 0) {
            RunOnWorker([](TEngine& engine) { engine.SetTimer1Enabled(true); });
        }
        workflowRunning_ = false;
        if (terminationSignal_ != 0) FinishTermination(false);
        return;
    }
    RunOnWorker([this, workflow, file = QFile::encodeName(fileName).toStdString(),
                 options = TakeOptions()](TEngine&) { ((*adapter_).*workflow)(file, options); },
                [this] {
                    workflowRunning_ = false;
                    if (terminationSignal_ != 0) FinishTermination(lastRunInterrupted_.load());
                });
}

void TFrmMain::StopThenRun(std::function<void(TEngine&)> job, std::function<void()> done) {
    stop_.Request();
    RunOnWorker(
        [this, job = std::move(job)](TEngine& engine) {
            stop_.Reset();
            job(engine);
        },
        std::move(done));
}

void TFrmMain::Terminate(int signalNumber) {
    if (terminationSignal_ != 0) return;  // already on its way out
    terminationSignal_ = signalNumber;
    if (!workflowRunning_) {
        DismissDialogs();  // a box left open would keep its own event loop running
        close();
        return;
    }
    stop_.Request();
    // The workflow's file dialog (with the overwrite question over it) or the box the worker
    // waits for: the stop ends the run behind it.
    DismissDialogs();
}

void TFrmMain::DismissDialogs() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible() && dialog->isModal()) dialog->reject();
    }
}

void TFrmMain::FinishTermination(bool interrupted) {
    if (interrupted) {
        std::cerr << "uploader: " << serial::TerminationSignals::Name(terminationSignal_)
                  << ": the " << workflowName_ << " was interrupted";
        if (std::string(workflowName_) == "Send") {
            std::cerr << "; the chip may be partly written: erase it before use";
        }
        std::cerr << std::endl;
        exitCode_ = 1;
    }
    close();
}

void TFrmMain::BtnExitClick() {
    if (Busy()) return;
    exitPending_ = true;
    // The window closes once Disconnect has run and its log line has arrived.
    StopThenRun([](TEngine& engine) { engine.BtnExitClick(); },
                [this] {
                    exitPending_ = false;
                    close();
                });
}

void TFrmMain::BtnCheckPortClick() {
    if (Busy()) return;
    ++comClicks_;
    StopThenRun([](TEngine& engine) { engine.BtnCheckPortClick(); });
}

void TFrmMain::BtnCom1Click(QToolButton* Sender) {
    if (Busy()) {
        // The click has already toggled the button; put it back so that the buttons keep
        // showing the port that is really in use.
        Sender->setChecked(!Sender->isChecked());
        return;
    }
    const bool isDown = Sender->isChecked();
    if (isDown) {
        // One group: pressing a button raises the one that was down, without its handler.
        for (int tag = 1; tag <= 4; ++tag) {
            QToolButton* other = ComButton(tag);
            if (other != Sender) other->setChecked(false);
        }
    }
    ++comClicks_;
    const int tag = Sender->property(TagProperty).toInt();
    auto job = [this, tag, isDown](TEngine&) { adapter_->ComButtonClick(tag, isDown); };
    if (isDown) {
        RunOnWorker(job);
    } else {
        StopThenRun(job);  // the probe on the port being released is not waited for
    }
}

void TFrmMain::ComPortChosen(int tag, const std::string& device) {
    if (Busy() || ComButton(tag) == nullptr) return;
    ++comClicks_;
    // The engine disconnects first, which raises every button; this one goes down after that.
    StopThenRun([tag, device](TEngine& engine) { engine.ChooseComDevice(tag, device); },
                [this, tag, clicks = comClicks_] {
                    if (clicks != comClicks_) return;  // the user clicked meanwhile
                    for (int other = 1; other <= 4; ++other) {
                        ComButton(other)->setChecked(other == tag);
                    }
                });
}

void TFrmMain::Timer1Timer() {
    // One tick waits on the worker at most: ticks that fall inside a long exchange are
    // merged instead of piling up behind it.
    if (tickQueued_) return;
    tickQueued_ = true;
    RunOnWorker([this](TEngine&) { adapter_->Timer1Timer(); }, [this] { tickQueued_ = false; });
}

void TFrmMain::AppEvents1Hint() {
    QString hint = AppEvents1->Hint();
    const auto* button = qobject_cast<const QAbstractButton*>(AppEvents1->HintSource());
    if (!hint.isEmpty() && button != nullptr && !button->shortcut().isEmpty()) {
        hint += QStringLiteral(" (") + button->shortcut().toString(QKeySequence::NativeText) +
                QLatin1Char(')');
    }
    StatusBar1->SetPanelText(0, hint);
}

void TFrmMain::ApplyInformationLine(const QString& line) { Information->appendPlainText(line); }

void TFrmMain::ApplyClearInformation() { Information->clear(); }

void TFrmMain::ApplyLinkPanel(const QString& text) { StatusBar1->SetPanelText(1, text); }

void TFrmMain::ApplyGaugeMaxValue(int maxValue) { Gauge1->SetMaxValue(maxValue); }

void TFrmMain::ApplyGaugeProgress(int progress) { Gauge1->SetProgress(progress); }

void TFrmMain::ApplyGaugeColor(const QColor& color) { Gauge1->SetForeColor(color); }

void TFrmMain::ApplyGaugeVisible(bool visible) { Gauge1->setVisible(visible); }

void TFrmMain::ApplySendReadEnabled(bool enabled) {
    BtnOpen->setEnabled(enabled);
    BtnRead->setEnabled(enabled);
}

void TFrmMain::ApplyMemoryGroupVisible(bool visible) { rdgMemory->setVisible(visible); }

void TFrmMain::ApplyVerifyGroupVisible(bool visible) { GrpVerify->setVisible(visible); }

void TFrmMain::ApplyReleaseComButtons(uint64_t requestComClicks) {
    if (requestComClicks == comClicks_) ReleaseAllComButtons();
}

void TFrmMain::ApplyComButtonEnabled(int tag, bool enabled) {
    if (QToolButton* button = ComButton(tag)) button->setEnabled(enabled);
}

void TFrmMain::ApplyComButtonDiagnosis(int tag, const std::string& device,
                                       serial::OpenFailure reason, const std::string& text) {
    SetComButtonDiagnosis(tag, device, reason, text);
}

void TFrmMain::ApplyTimer1Enabled(bool enabled) {
    if (enabled) {
        Timer1->start();  // restarts: the next tick comes a full interval from now
    } else {
        Timer1->stop();
    }
}

void TFrmMain::ShowSendErrorBox(const QString& message) {
    if (!Terminating()) dialogs_->ErrorBox(this, message);
}

void TFrmMain::ShowApplicationErrorBox(const QString& message) {
    if (!Terminating()) dialogs_->ApplicationError(this, message);
}

void TFrmMain::ShowNotificationBox(const QString& message) {
    if (!Terminating()) dialogs_->ShowMessage(this, message);
}

void TFrmMain::closeEvent(QCloseEvent* event) {
    if (workflowRunning_) {
        // Closing now would leave the chip half-written or the file half-saved.
        event->ignore();
        dialogs_->ShowMessage(
            this, QStringLiteral("A transfer is running. Please wait until it has finished."));
        return;
    }
    Timer1->stop();
    stop_.Request();  // a probe running now ends at once; the port closes with the window
    event->accept();
}

}  // namespace uploader
