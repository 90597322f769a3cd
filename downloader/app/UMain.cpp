#include "downloader/app/UMain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCompleter>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "downloader/app/Glyphs.h"
#include "downloader/app/TargetDisplay.h"
#include "gui/ProgressLook.h"

namespace downloader {

namespace {

constexpr int ClientWidth = 302;
constexpr int ClientHeight = 118;

// The design's font where the system has it, else the closest plain sans-serif at that size.
QFont WindowFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

const QString OpenFilter = QStringLiteral("Intel Hex File (*.hex *.ihx)");
const QString SaveFilter = QStringLiteral("Intel Hex File (*.hex)");

}  // namespace

TFrmMain::TFrmMain(TLinkFactory makeLink, std::shared_ptr<IUserDialogs> dialogs, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      dialogs_(dialogs ? std::move(dialogs) : std::make_shared<TQtUserDialogs>()),
      bridge_(*this),
      worker_(std::make_unique<TEngineWorker>(std::move(makeLink), bridge_)) {
    setWindowIcon(QIcon(QStringLiteral(":/icons/vexo-downloader.png")));
    BuildControls();
    FormCreate();
}

TFrmMain::~TFrmMain() { FormDestroy(); }

void TFrmMain::BuildControls() {
    setWindowTitle(QString::fromLatin1(Caption));
    setFont(WindowFont());
    setFixedSize(ClientWidth, ClientHeight);
    setSizeGripEnabled(false);

    // Left: the chip, the Code Memory choice and the status line.
    GroupBox1 = new QGroupBox(QStringLiteral("Target Chip"), this);
    GroupBox1->setGeometry(0, 0, 217, 98);

    LblTargetChip = new QLabel(GroupBox1);
    QFont labelFont = font();
    labelFont.setPixelSize(24);
    labelFont.setBold(true);
    LblTargetChip->setFont(labelFont);
    LblTargetChip->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    LblTargetChip->setGeometry(2, 15, 213, 26);

    // Docked inside the group box's frame: the status line at the bottom, the radio group on
    // top of it.
    pnlVerbose = new QLabel(GroupBox1);
    pnlVerbose->setGeometry(2, 76, 213, 20);
    pnlVerbose->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlVerbose->setLineWidth(1);
    pnlVerbose->setAlignment(Qt::AlignCenter);
    QPalette bluePalette = pnlVerbose->palette();
    bluePalette.setColor(QPalette::WindowText, Qt::blue);
    pnlVerbose->setPalette(bluePalette);

    rdoMemSize = new TRadioGroup(QStringLiteral("Code Memory"),
                                 {QStringLiteral("2KB"), QStringLiteral("4KB")}, 2, GroupBox1);
    rdoMemSize->setGeometry(2, 41, 213, 35);
    rdoMemSize->SetItemIndex(0);
    rdoMemSize->hide();

    // Right: the options and the two buttons.
    GroupBox2 = new QGroupBox(QStringLiteral("Option"), this);
    GroupBox2->setGeometry(217, 0, 85, 98);

    chkLock = new QCheckBox(QStringLiteral("&Lock"), GroupBox2);
    chkLock->setGeometry(6, 15, 77, 17);
    chkFastVerify = new QCheckBox(QStringLiteral("&Fast Verify"), GroupBox2);
    chkFastVerify->setGeometry(6, 32, 77, 17);

    btnSend = new QPushButton(glyphs::LightningBolt(), QStringLiteral("&Send"), GroupBox2);
    btnSend->setGeometry(6, 50, 73, 22);
    btnSend->setEnabled(false);
    btnSend->setDefault(true);
    BtnRead = new QPushButton(glyphs::FloppyWithPen(), QStringLiteral("&Read"), GroupBox2);
    BtnRead->setGeometry(6, 73, 73, 22);
    BtnRead->setEnabled(false);

    pbLoading = new QProgressBar(this);
    pbLoading->setGeometry(0, 98, 302, 20);
    pbLoading->setRange(0, 100);
    pbLoading->setValue(0);
    pbLoading->setTextVisible(false);
    bridge_.WatchProgress(
        *pbLoading, [this] { return gui::ProgressBarLookSpan(*pbLoading, pbLoading->value()); });

    OpenDialog1 = MakeFileDialog(QFileDialog::AcceptOpen);
    SaveDialog1 = MakeFileDialog(QFileDialog::AcceptSave);
    // Each run shows a fresh one (RenewFileDialog): these only hold the place until then.
    StopWatchingFolders(*OpenDialog1);
    StopWatchingFolders(*SaveDialog1);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);

    connect(Timer1, &QTimer::timeout, this, &TFrmMain::Timer1Timer);
    connect(btnSend, &QPushButton::clicked, this, &TFrmMain::btnSendClick);
    connect(BtnRead, &QPushButton::clicked, this, &TFrmMain::BtnReadClick);
    connect(rdoMemSize, &TRadioGroup::Click, this, &TFrmMain::rdoMemSizeClick);

    // While a workflow runs, nothing that would start another one or change the running one
    // takes input; the controls keep their look.
    for (QWidget* control :
         {static_cast<QWidget*>(chkLock), static_cast<QWidget*>(chkFastVerify),
          static_cast<QWidget*>(btnSend), static_cast<QWidget*>(BtnRead),
          static_cast<QWidget*>(rdoMemSize->Item(0)), static_cast<QWidget*>(rdoMemSize->Item(1))}) {
        control->installEventFilter(this);
    }

    Timer1->start();
}

void TFrmMain::FormCreate() {
    TargetChip_ = 0;
    Busy_ = false;
    workerContext_ = new QObject;
    workerContext_->moveToThread(&thread_);
    thread_.setObjectName(QStringLiteral("engine"));
    thread_.start();
    // The programmer with its images and port list is made on the worker, which owns it.
    PostToWorker([this] {
        if (std::optional<std::string> error = worker_->Start()) {
            PostToWindow([this, text = *error] { ShowErrorBox(QString::fromStdString(text)); });
        }
    });
}

void TFrmMain::StopWork() {
    Timer1->stop();
    worker_->RequestStop();
}

void TFrmMain::FormDestroy() {
    if (!workerContext_) return;
    // A poll may be waiting for the board (up to 30 s for a "p" answer): it ends now, so the
    // port is released and the thread joins at once.
    StopWork();
    // From here on the worker's updates are dropped and it can no longer wait for a box.
    bridge_.Detach();
    PostToWorker([this] { worker_->Stop(); });
    thread_.quit();
    thread_.wait();
    // The loop may have ended before the posted Stop ran (a poll that a stop request cut
    // short was still running): the thread is over, so the port is closed from here.
    worker_->Stop();
    delete workerContext_;
    workerContext_ = nullptr;
    if (waitCursorShown_) ApplyWaitCursor(false);
}

void TFrmMain::PostToWorker(std::function<void()> work) {
    QMetaObject::invokeMethod(workerContext_, std::move(work), Qt::QueuedConnection);
}

void TFrmMain::PostToWindow(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void TFrmMain::Timer1Timer() {
    if (Busy_) return;
    Busy_ = true;
    pollRunning_ = true;
    const int memSizeIndex = rdoMemSize->ItemIndex();
    PostToWorker([this, memSizeIndex] {
        TEngineWorker::PollOutcome outcome = worker_->Poll(memSizeIndex);
        PostToWindow([this, outcome] { EndPoll(outcome); });
    });
}

void TFrmMain::EndPoll(const TEngineWorker::PollOutcome& outcome) {
    bridge_.Drain();  // the poll's own texts first
    pollRunning_ = false;
    if (outcome.interrupted) {  // the window is going; nothing about the board has changed
        Busy_ = workflowRunning_;
        emit PollFinished();
        return;
    }
    const uint8_t before = TargetChip_;
    TargetChip_ = outcome.targetChip;
    if (outcome.changed || TargetChip_ != before) UpdateTargetDisplay();
    // Busy stays set while a poll's error box is open, or every tick would add another box.
    if (outcome.error) ShowErrorBox(QString::fromStdString(*outcome.error));
    Busy_ = workflowRunning_;
    emit PollFinished();
}

void TFrmMain::UpdateTargetDisplay() {
    const TargetDisplay display = DisplayForTarget(TargetChip_, FindChip(TargetChip_));
    BtnRead->setEnabled(display.sendReadEnabled);
    btnSend->setEnabled(BtnRead->isEnabled());
    rdoMemSize->setVisible(display.memSizeVisible);
    LblTargetChip->move(LblTargetChip->x(), display.labelTop);
    LblTargetChip->setText(QString::fromStdString(display.labelText));
    if (display.fastVerifyEnabled) chkFastVerify->setEnabled(*display.fastVerifyEnabled);
    if (display.clearStatus) pnlVerbose->clear();
}

void TFrmMain::rdoMemSizeClick() {
    const int index = rdoMemSize->ItemIndex();
    PostToWorker([this, index] {
        if (std::optional<std::string> error = worker_->SetMemSizeChoice(index)) {
            PostToWindow([this, text = *error] { ShowErrorBox(QString::fromStdString(text)); });
        }
    });
}

QFileDialog* TFrmMain::MakeFileDialog(QFileDialog::AcceptMode mode) {
    auto* dialog = new QFileDialog(this);
    dialog->setAcceptMode(mode);
    if (mode == QFileDialog::AcceptOpen) {
        dialog->setFileMode(QFileDialog::ExistingFile);  // path and file must exist
        dialog->setNameFilter(OpenFilter);
    } else {
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setNameFilter(SaveFilter);
        dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    }
    dialog->setDefaultSuffix(QStringLiteral("Hex"));
    return dialog;
}

void TFrmMain::StopWatchingFolders(QFileDialog& dialog) {
    // Qt's own dialog reads its folder as soon as it is made and re-reads every folder it has
    // shown whenever one changes, hidden or not (a busy /tmp: thousands of stat calls a
    // second, and MIME sniffing on this thread). A native dialog has no such model.
    if (auto* model = dialog.findChild<QFileSystemModel*>())
        model->setOption(QFileSystemModel::DontWatchForChanges);
}

void TFrmMain::RenewFileDialog(QFileDialog*& dialog) {
    // A hidden dialog no longer watches its folders (StopWatchingFolders), so its listing may be
    // old: a fresh one reads the folder anew and watches it while it is shown, where the last
    // one was, with its size and place. Qt keeps the view settings (list or details, columns,
    // side bar, recent folders) itself.
    QFileDialog* fresh = MakeFileDialog(dialog->acceptMode());
    if (dialog->testAttribute(Qt::WA_WState_Created))
        fresh->restoreGeometry(dialog->saveGeometry());
    fresh->setDirectory(dialog->directory());
    delete dialog;
    dialog = fresh;
}

WorkflowOptions TFrmMain::CurrentOptions() const {
    WorkflowOptions options;
    options.lock = chkLock->isChecked();
    options.fastVerifyEnabled = chkFastVerify->isEnabled();
    options.fastVerifyChecked = chkFastVerify->isChecked();
    options.memSizeIndex = rdoMemSize->ItemIndex();
    return options;
}

std::optional<std::string> TFrmMain::BeginWorkflow(QFileDialog*& shown) {
    workflowRunning_ = true;
    Busy_ = true;
    RenewFileDialog(shown);
    QFileDialog& dialog = *shown;
    // Both dialogs open where the user last chose a file in this run.
    if (!lastFolder_.isEmpty()) dialog.setDirectory(lastFolder_);
    const std::optional<QString> file = dialogs_->RunFileDialog(dialog);
    // Hidden until the next run (which shows a fresh one): nothing to keep up to date meanwhile.
    StopWatchingFolders(dialog);
    // The dialog lives on between runs, so closing it only hides it. The completion list of
    // its file-name field is a window of its own: left open, it would swallow the next click
    // or key meant for this window. (A dialog made per run takes the list with it.)
    for (QCompleter* completer : dialog.findChildren<QCompleter*>()) {
        if (completer->popup()) completer->popup()->hide();
    }
    if (file && !file->isEmpty()) lastFolder_ = QFileInfo(*file).absolutePath();
    if (!file || file->isEmpty() || terminatedBy_ != 0) {
        EndWorkflow(std::nullopt, terminatedBy_ != 0);
        return std::nullopt;
    }
    return QFile::encodeName(*file).toStdString();
}

void TFrmMain::btnSendClick() {
    // A click that reaches here during a workflow (Enter, the access key) or after a signal
    // starts nothing.
    if (workflowRunning_ || signalled_) return;
    workflowName_ = QStringLiteral("Send");
    const std::optional<std::string> fileName = BeginWorkflow(OpenDialog1);
    if (!fileName) return;
    const WorkflowOptions options = CurrentOptions();
    PostToWorker([this, name = *fileName, options] {
        std::optional<std::string> error = worker_->ProgramChip(name, options);
        PostToWindow([this, error, interrupted = worker_->Interrupted()] {
            EndWorkflow(error, interrupted);
        });
    });
}

void TFrmMain::BtnReadClick() {
    if (workflowRunning_ || signalled_) return;
    workflowName_ = QStringLiteral("Read");
    const std::optional<std::string> fileName = BeginWorkflow(SaveDialog1);
    if (!fileName) return;
    const WorkflowOptions options = CurrentOptions();
    PostToWorker([this, name = *fileName, options] {
        std::optional<std::string> error = worker_->ReadChipToFile(name, options);
        PostToWindow([this, error, interrupted = worker_->Interrupted()] {
            EndWorkflow(error, interrupted);
        });
    });
}

void TFrmMain::EndWorkflow(const std::optional<std::string>& error, bool interrupted) {
    bridge_.Drain();  // the last texts, the bar and the restored cursor come first
    workflowRunning_ = false;
    Busy_ = pollRunning_;
    if (terminatedBy_ != 0) {
        // No box: the user (or the system) asked to stop, and the report goes to stderr.
        const QString status = pnlVerbose->text();
        QString report = QStringLiteral("downloader: %1: ").arg(terminatedByName_);
        if (interrupted) {
            report += QStringLiteral("%1 interrupted at \"%2\"").arg(workflowName_, status);
            if (workflowName_ == QLatin1String("Send"))
                report += QStringLiteral("; the chip may hold part of the file: send it again");
        } else if (error) {
            report += QStringLiteral("%1 ended with an error: %2")
                          .arg(workflowName_, QString::fromStdString(*error));
        } else {
            report += QStringLiteral("%1 ended before it could be interrupted (\"%2\")")
                          .arg(workflowName_, status);
        }
        emit WorkflowFinished();
        emit Terminated(128 + terminatedBy_, report);
        return;
    }
    // The clean-up has run (cursor back, Busy clear, detection going on) before the box shows.
    // An interruption is not an error: the window is going.
    if (error && !interrupted) ShowErrorBox(QString::fromStdString(*error));
    emit WorkflowFinished();
}

void TFrmMain::TerminationRequested(int signalNumber, const QString& signalName) {
    signalled_ = true;
    if (!workflowRunning_) {
        // A box left open (a poll's error) would keep its own event loop running.
        DismissDialogs();
        close();  // the same path as the window's close box
        return;
    }
    if (terminatedBy_ != 0) return;
    terminatedBy_ = signalNumber;
    terminatedByName_ = signalName;
    StopWork();
    // The workflow's file dialog (with the overwrite question over it) or the box the worker
    // waits for would hold it.
    DismissDialogs();
}

void TFrmMain::DismissDialogs() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog != this && dialog->isVisible() && dialog->isModal()) dialog->reject();
    }
}

void TFrmMain::closeEvent(QCloseEvent* event) {
    if (workflowRunning_) {
        event->ignore();
        dialogs_->ShowNotice(this, QString::fromLatin1(CloseRefusedText));
        return;
    }
    // Whatever the worker waits for now (a "p" answer can take 30 s) ends at once.
    StopWork();
    event->accept();
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (workflowRunning_) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Shortcut:
                return true;
            default:
                break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFrmMain::ApplyStatus(const QString& text) {
    pnlVerbose->setText(text);
    emit StatusShown(text);
}

void TFrmMain::ApplyStatusHint(const QString& text) { pnlVerbose->setToolTip(text); }

void TFrmMain::PaintStatusNow() { pnlVerbose->repaint(); }

void TFrmMain::ApplyProgressRange(int minimum, int maximum) {
    // An empty range would turn QProgressBar into a "busy" animation; a one-byte transfer
    // shows an empty bar instead.
    pbLoading->setRange(minimum, maximum > minimum ? maximum : minimum + 1);
}

void TFrmMain::ApplyProgressPosition(int position) {
    // QProgressBar ignores a value outside its range; the design's bar pins it to the range.
    pbLoading->setValue(std::clamp(position, pbLoading->minimum(), pbLoading->maximum()));
}

void TFrmMain::ApplyWaitCursor(bool on) {
    if (on == waitCursorShown_) return;
    waitCursorShown_ = on;
    if (on) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void TFrmMain::ShowMessageBox(const QString& text) {
    if (!signalled_) dialogs_->ShowMessage(this, text);
}

void TFrmMain::ShowErrorBox(const QString& text) {
    if (!signalled_) dialogs_->ShowError(this, text);
}

}  // namespace downloader
