// The downloader's window. It shows the detected chip and the options and starts the Send and
// Read workflows; all work with the board runs on one worker thread, so the window never
// blocks.
//
// Threading: each tick's poll, the Code Memory choice and each workflow are posted, in order,
// to the worker thread, which owns the programmer (images, port list, port) and the window's
// operations on it (TWindowOperations: the handlers' adapters, which turn results into texts).
// Their texts, progress, cursor and boxes come back through TViewBridge, in the order made; the
// outcome of each posted call comes back as a queued call to the window. Busy lives here, on the
// GUI side: set while a poll or a workflow (file dialog included) runs, it keeps the tick from
// polling.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QThread>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "downloader/app/EngineWorker.h"
#include "downloader/app/RadioGroup.h"
#include "downloader/app/UserDialogs.h"
#include "downloader/app/ViewBridge.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace downloader {

class TFrmMain : public QDialog, private IViewTarget {
    Q_OBJECT
public:
    // Texts of the window that are ours.
    static constexpr const char* Caption = "Vexo-Downloader V4.1";
    static constexpr const char* CloseRefusedText =
        "Please wait until the transfer with the chip has ended.\n"
        "Closing the window now would break it off half-way.";

    // makeLink runs on the worker thread and gives the programmer its port, clock and port
    // list.
    // dialogs answers the file dialogs and boxes; null means the real ones.
    explicit TFrmMain(TLinkFactory makeLink, std::shared_ptr<IUserDialogs> dialogs = nullptr,
                      QWidget* parent = nullptr);
    ~TFrmMain() override;

    bool Busy() const { return Busy_; }
    uint8_t TargetChip() const { return TargetChip_; }
    // A Send or Read runs: from the click until the outcome has been shown.
    bool WorkflowRunning() const { return workflowRunning_; }

    // Event handlers.
    void FormCreate();
    void FormDestroy();
    void Timer1Timer();
    void btnSendClick();
    void BtnReadClick();
    void rdoMemSizeClick();
    // Brings label, options and buttons in line with TargetChip, after a poll in which it
    // changed (the worker has sized the images for it).
    void UpdateTargetDisplay();

    // SIGTERM, SIGINT or SIGHUP, delivered through the event loop. Without a workflow it is a
    // close. During one it breaks the workflow off (waits end at once); once the workflow has
    // ended, Terminated reports what was interrupted. Either way every dialog and box that is
    // open closes, however deeply nested (the overwrite question over the save dialog), and
    // none opens afterwards: nobody is there to answer it. Later signals change nothing.
    void TerminationRequested(int signalNumber, const QString& signalName);

    // Runs work on the worker thread, after everything posted before it (tests use it to look
    // at the programmer between events).
    void PostToWorker(std::function<void()> work);
    TEngineWorker& Worker() { return *worker_; }

    // Controls, by their design names.
    QGroupBox* GroupBox1 = nullptr;
    QLabel* LblTargetChip = nullptr;
    TRadioGroup* rdoMemSize = nullptr;
    QLabel* pnlVerbose = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QCheckBox* chkLock = nullptr;
    QCheckBox* chkFastVerify = nullptr;
    QPushButton* btnSend = nullptr;
    QPushButton* BtnRead = nullptr;
    QProgressBar* pbLoading = nullptr;
    QTimer* Timer1 = nullptr;
    QFileDialog* OpenDialog1 = nullptr;
    QFileDialog* SaveDialog1 = nullptr;

signals:
    // A poll's outcome has been applied (display updated, any error box closed).
    void PollFinished();
    // A Send or Read has ended: Busy is cleared and any error box has been closed.
    void WorkflowFinished();
    // A text went into the status line (in the order the operations made them).
    void StatusShown(const QString& text);
    // A workflow broken off by a signal has ended: the report for stderr and the exit code.
    void Terminated(int exitCode, const QString& report);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    // Escape does not close the window; only the window's close does.
    void reject() override {}

private:
    void BuildControls();
    void PostToWindow(std::function<void()> work);
    WorkflowOptions CurrentOptions() const;
    // Starts a workflow: Busy, then the dialog; returns the chosen file's name in the form the
    // worker opens, or nothing (the workflow has then ended already).
    // The dialog is replaced by a fresh one first (RenewFileDialog): the pointer is updated.
    std::optional<std::string> BeginWorkflow(QFileDialog*& dialog);
    // A configured OpenDialog1 (AcceptOpen) or SaveDialog1 (AcceptSave).
    QFileDialog* MakeFileDialog(QFileDialog::AcceptMode mode);
    static void StopWatchingFolders(QFileDialog& dialog);
    void RenewFileDialog(QFileDialog*& dialog);
    void EndWorkflow(const std::optional<std::string>& error, bool interrupted = false);
    // The window is going: no more ticks, and every wait of the worker ends now.
    void StopWork();
    // Rejects every modal dialog and box of the program, so that each nested event loop
    // returns (and a worker waiting for a box goes on) once the current event is handled.
    void DismissDialogs();
    void EndPoll(const TEngineWorker::PollOutcome& outcome);

    // IViewTarget
    void ApplyStatus(const QString& text) override;
    void PaintStatusNow() override;
    void ApplyProgressRange(int minimum, int maximum) override;
    void ApplyProgressPosition(int position) override;
    void ApplyWaitCursor(bool on) override;
    void ShowMessageBox(const QString& text) override;
    void ShowErrorBox(const QString& text) override;
    void ApplyStatusHint(const QString& text) override;

    bool Busy_ = false;
    uint8_t TargetChip_ = 0;
    bool pollRunning_ = false;
    bool workflowRunning_ = false;
    bool waitCursorShown_ = false;
    QString lastFolder_;      // of the last file chosen in a dialog, this run
    QString workflowName_;    // "Send" or "Read" while one runs
    int terminatedBy_ = 0;    // the signal that broke the running workflow off
    bool signalled_ = false;  // a signal asked the program to end: no dialog opens any more
    QString terminatedByName_;

    std::shared_ptr<IUserDialogs> dialogs_;
    TViewBridge bridge_;
    std::unique_ptr<TEngineWorker> worker_;
    QThread thread_;
    QObject* workerContext_ = nullptr;  // lives on thread_: the target of posted work
};

}  // namespace downloader
