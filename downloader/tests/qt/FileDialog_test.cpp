// The real file dialogs, driven by typed keys as a user drives them: what they leave behind
// once they have closed, and where they open.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include "downloader/tests/qt/WindowFixture.h"

using namespace downloader;

namespace dlwin {
namespace {

// Runs the window's real dialogs; each file dialog gets the next typed answer, typed key by
// key into its file-name field and confirmed with Enter. Boxes are recorded, not shown.
class TypingDialogs : public FakeDialogs {
public:
    QStringList typed;        // what to type into each dialog, in order
    QStringList openFolders;  // the folder each dialog showed when it opened
    bool sawCompleterPopup = false;
    bool acceptEnabled = false;  // the dialog took the typed name

    std::optional<QString> RunFileDialog(QFileDialog& dialog) override {
        fileDialogs.push_back(&dialog);
        const QString text = typed.isEmpty() ? QString() : typed.takeFirst();
        QTimer::singleShot(0, &dialog, [this, &dialog, text] {
            openFolders.push_back(dialog.directory().absolutePath());
            auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!edit) {
                dialog.reject();
                return;
            }
            // A user who is not in the file's folder yet goes there first, then types the name.
            const QFileInfo target(text);
            if (dialog.directory() != target.absoluteDir())
                dialog.setDirectory(target.absoluteDir());
            edit->setFocus();
            QTest::keyClicks(edit, target.fileName());
            // The dialog takes the name once its file system model has read the folder; the
            // completion list opens at the same moment.
            auto* buttons = dialog.findChild<QDialogButtonBox*>();
            QPushButton* accept =
                buttons ? buttons->button(dialog.acceptMode() == QFileDialog::AcceptOpen
                                              ? QDialogButtonBox::Open
                                              : QDialogButtonBox::Save)
                        : nullptr;
            acceptEnabled = QTest::qWaitFor([&] { return accept && accept->isEnabled(); }, 5000);
            QCompleter* completer = edit->completer();
            if (completer && completer->popup())
                sawCompleterPopup =
                    QTest::qWaitFor([&] { return completer->popup()->isVisible(); }, 3000) ||
                    sawCompleterPopup;
            QTest::keyClick(edit, Qt::Key_Return);
            if (dialog.isVisible()) QTest::keyClick(edit, Qt::Key_Return);
            if (dialog.isVisible()) dialog.reject();
        });
        return TQtUserDialogs().RunFileDialog(dialog);
    }
};

class FileDialogTest : public WindowTest {
protected:
    TempDir dir;
    std::shared_ptr<TypingDialogs> typing = std::make_shared<TypingDialogs>();

    void SetUp() override {
        dialogs = typing;
        WindowTest::SetUp();
    }
};

TEST_F(FileDialogTest, FirstClickAfterATypedSendReachesTheWindow) {
    Connect(BoardConfig(boardsim::Chip::AT89C51));
    ASSERT_TRUE(frm->btnSend->isEnabled());
    const QString file = dir.Write("prog.hex", HexText(Pattern(300)));
    typing->typed = {file};

    ClickAndWait(frm->btnSend);
    ASSERT_EQ(frm->pnlVerbose->text(), "Complete!");
    EXPECT_TRUE(typing->sawCompleterPopup) << "the typing did not open the completion list";

    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a popup outlived the dialog";
    ASSERT_FALSE(frm->chkLock->isChecked());
    QTest::mouseClick(frm->chkLock, Qt::LeftButton);
    EXPECT_TRUE(frm->chkLock->isChecked()) << "the first click after the Send was swallowed";
}

TEST_F(FileDialogTest, DialogsOpenInTheFolderOfTheLastFileChosen) {
    Connect(BoardConfig(boardsim::Chip::AT89C51));
    const std::filesystem::path sub = dir.Path() / "sub";
    std::filesystem::create_directories(sub);
    const QString file = dir.Write("sub/prog.hex", HexText(Pattern(64)));
    const QString saved = QString::fromStdString((dir.Path() / "read.hex").string());
    typing->typed = {file, saved};

    ClickAndWait(frm->btnSend);
    ASSERT_EQ(frm->pnlVerbose->text(), "Complete!");
    ClickAndWait(frm->BtnRead);
    ASSERT_EQ(frm->pnlVerbose->text(), "Complete!");
    ASSERT_EQ(typing->openFolders.size(), 2);
    // The Read's dialog opens where the Send's file was chosen.
    EXPECT_EQ(typing->openFolders[1].toStdString(), sub.string());
}

}  // namespace
}  // namespace dlwin
