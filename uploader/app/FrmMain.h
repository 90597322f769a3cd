// The uploader's main window. It owns the controls and the event handlers; everything that
// talks to the programmer board runs on one worker thread, to which the handlers post
// requests: the link (COM buttons, Timer1) in TEngine, Send and Read in TWindowAdapter over the
// programmer interface. Both answer through TViewBridge, whose calls arrive here queued.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "serial/SystemPort.h"
#include "serial/core/PortNames.h"
#include "serial/core/StopSignal.h"
#include "uploader/app/AppEvents.h"
#include "uploader/app/ComPortMenu.h"
#include "uploader/app/Dialogs.h"
#include "uploader/app/Gauge.h"
#include "uploader/app/StatusBar.h"
#include "uploader/app/ViewBridge.h"
#include "uploader/app/WindowAdapter.h"
#include "uploader/core/Engine.h"

namespace uploader {

// What the engine talks through, made on the worker thread and used only there. The factory
// is given the window's stop request; the port's and the clock's waits must wake on it.
struct TLink {
    std::unique_ptr<serial::IClock> clock;  // before the port, which may refer to it
    std::unique_ptr<serial::IPort> traced;  // with --trace: the real port behind `port`
    std::unique_ptr<serial::IPort> port;
    std::array<std::string, 4> comPorts;  // the devices behind COM1 to COM4
};
using LinkFactory = std::function<TLink(serial::StopSignal& stop)>;

// The machine's serial ports and the real clock; overrides are the --comN devices. With a
// trace stream (which must outlive the window) every byte and port event is written to it.
LinkFactory SystemLink(const serial::ComOverrides& overrides, std::ostream* trace = nullptr);

struct FrmMainSettings {
    LinkFactory link;             // empty: SystemLink with no overrides
    IDialogs* dialogs = nullptr;  // null: the real dialogs; otherwise must outlive the window
    int timer1Interval = static_cast<int>(TEngine::Timer1Interval);
    PortLister listPorts;  // the Com buttons' menu; empty: serial::SystemPorts
};

// A group box of radio buttons laid out in columns, with one item index.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns,
                QWidget* parent = nullptr);
    int ItemIndex() const;
    void SetItemIndex(int index);
    QRadioButton* Item(int index) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Arrange();

    QButtonGroup group_;
    std::vector<QRadioButton*> items_;
    int columns_;
};

class TFrmMain : public QWidget, private IViewTarget {
    Q_OBJECT
public:
    static constexpr int ClientWidth = 362;
    static constexpr int ClientHeight = 284;

    explicit TFrmMain(FrmMainSettings settings = {}, QWidget* parent = nullptr);
    ~TFrmMain() override;

    // ---- Controls. ----
    QWidget* ClientArea;
    QFrame* Panel1;
    QToolButton* BtnOpen;
    QToolButton* BtnRead;
    QToolButton* BtnExit;
    QFrame* Bevel1;
    QToolButton* BtnCom1;
    QToolButton* BtnCom2;
    QToolButton* BtnCom3;
    QToolButton* BtnCom4;
    QToolButton* BtnCheckPort;
    QFrame* Panel2;
    TRadioGroup* rdgMemory;
    QGroupBox* GrpVerify;
    QCheckBox* ChkFastVerify;
    QGroupBox* GroupBox1;
    QCheckBox* ChkLock;
    QPlainTextEdit* Information;
    TGauge* Gauge1;
    TStatusBar* StatusBar1;
    QTimer* Timer1;
    TAppEvents* AppEvents1;

    // ---- Event handlers. ----
    void FormCreate();
    void BtnOpenClick();
    void BtnReadClick();
    void BtnExitClick();
    void BtnCheckPortClick();
    void BtnCom1Click(QToolButton* Sender);
    // A port picked in the menu of COM button `tag`: from now on that button stands for it,
    // and it is pressed (connecting through the new device) as by a click.
    void ComPortChosen(int tag, const std::string& device);
    TComPortMenu* ComPortMenu() const { return comPortMenu_; }
    void Timer1Timer();
    void AppEvents1Hint();

    // True from a Send or Read click until its workflow has ended (the file dialog included),
    // and while Exit waits for the link to close. Clicks that would start another workflow,
    // scan the ports, exit or change the COM port are ignored meanwhile.
    bool Busy() const { return workflowRunning_ || exitPending_; }
    bool WorkflowRunning() const { return workflowRunning_; }

    // SIGTERM, SIGINT or SIGHUP, delivered through the event loop. With no workflow running
    // the window closes as through its close box. During a Send or Read the stop request
    // breaks it off, what was interrupted goes to stderr, and ExitCode becomes 1; the window
    // then closes. Either way every dialog and box that is open closes, however deeply nested
    // (the overwrite question over the save dialog), and none opens afterwards.
    void Terminate(int signalNumber);
    // A signal asked the program to end: boxes are no longer shown, workflows not started.
    bool Terminating() const { return terminationSignal_ != 0; }
    // 0, or 1 once a signal broke a workflow off.
    int ExitCode() const { return exitCode_; }

    // BtnCom1 .. BtnCom4 by their Tag; null for any other number.
    QToolButton* ComButton(int tag) const;
    void ReleaseAllComButtons();
    // The scan's reason for a disabled COM button goes into its hint (reason None: the plain
    // hint). The first permission failure of the run is also printed on stderr, where a
    // user who started the program from a terminal looks first.
    void SetComButtonDiagnosis(int tag, const std::string& device, serial::OpenFailure reason,
                               const std::string& text);
    // The hint a control shows when nothing is wrong with it.
    static QString ComHint(int tag);
    // Counts the COM button clicks handed to the worker, to order them against releases.
    uint64_t ComClicks() const { return comClicks_; }
    IDialogs& Dialogs() { return *dialogs_; }

    // Runs job on the worker thread after everything posted before it, then done (if any) on
    // the GUI thread after every view change the job made. For the window's own requests and
    // for tests that need to reach the engine or the simulated board.
    void RunOnWorker(std::function<void(TEngine&)> job, std::function<void()> done = {});

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    QToolButton* MakeToolButton(const QString& caption, const QString& hint, const QIcon& icon,
                                const QRect& geometry);
    QToolButton* MakeComButton(int tag, const QRect& geometry);
    WorkflowOptions TakeOptions() const;
    // Stops Timer1 here and in the engine, so that a probe ending meanwhile cannot restart it.
    void DisableTimer1();
    // Send and Read: Timer1 stays off while the user picks the file and during the workflow; a
    // cancelled dialog gives it back.
    using FileWorkflow = void (TWindowAdapter::*)(const std::string&, const WorkflowOptions&);
    void RunFileWorkflow(const std::function<QString()>& askFileName, FileWorkflow workflow,
                         const char* name);
    // Exit, Scan Port and a released COM button: a probe running now is cut short, then job
    // runs with the stop cleared.
    void StopThenRun(std::function<void(TEngine&)> job, std::function<void()> done = {});
    // IViewTarget: the engine's changes, on the GUI thread.
    void ApplyInformationLine(const QString& line) override;
    void ApplyClearInformation() override;
    void ApplyLinkPanel(const QString& text) override;
    void ApplyGaugeMaxValue(int maxValue) override;
    void ApplyGaugeProgress(int progress) override;
    void ApplyGaugeColor(const QColor& color) override;
    void ApplyGaugeVisible(bool visible) override;
    void ApplySendReadEnabled(bool enabled) override;
    void ApplyMemoryGroupVisible(bool visible) override;
    void ApplyVerifyGroupVisible(bool visible) override;
    void ApplyReleaseComButtons(uint64_t requestComClicks) override;
    void ApplyComButtonEnabled(int tag, bool enabled) override;
    void ApplyComButtonDiagnosis(int tag, const std::string& device, serial::OpenFailure reason,
                                 const std::string& text) override;
    void ApplyTimer1Enabled(bool enabled) override;
    // After a termination signal no box opens: nobody is there to answer it.
    void ShowSendErrorBox(const QString& message) override;
    void ShowApplicationErrorBox(const QString& message) override;
    void ShowNotificationBox(const QString& message) override;

    // After a signal: says on stderr what the stop cut short, then closes.
    void FinishTermination(bool interrupted);
    // Rejects every modal dialog and box of the program, so that each nested event loop
    // returns (and a worker waiting for a box goes on) once the current event is handled.
    void DismissDialogs();

    FrmMainSettings settings_;
    std::unique_ptr<IDialogs> ownDialogs_;
    IDialogs* dialogs_;
    std::unique_ptr<TViewBridge> view_;
    // Raised by Exit, Scan Port, a released COM button, closing and signals; wakes the waits of
    // the port and the clock. Outlives the link, which refers to it.
    serial::StopSignal stop_;
    QThread worker_;
    QObject* workerContext_ = nullptr;  // lives on worker_; requests are queued to it
    // Made and used on the worker thread; destroyed here after it has ended.
    TLink link_;
    std::unique_ptr<TEngine> engine_;
    std::unique_ptr<TWindowAdapter> adapter_;  // over engine_, on the worker thread too

    bool workflowRunning_ = false;
    bool exitPending_ = false;
    bool tickQueued_ = false;
    uint64_t comClicks_ = 0;
    TComPortMenu* comPortMenu_ = nullptr;
    // Written on the worker before the run's done handler is queued, read in that handler.
    std::atomic<bool> lastRunInterrupted_{false};
    const char* workflowName_ = "";
    int terminationSignal_ = 0;
    bool permissionReported_ = false;
    int exitCode_ = 0;
};

}  // namespace uploader
