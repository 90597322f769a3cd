// The real file dialogs, driven by typed keys as a user drives them: what they leave behind
// once they have closed, and where they open.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFileSystemModel>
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
    std::vector<bool> listed;    // per dialog: its folder's listing showed the file before typing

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
            listed.push_back(QTest::qWaitFor([&] { return Lists(dialog, target); }, 3000));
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

private:
    // Whether the rows the dialog shows for the file's folder hold it. Looks at the rows only:
    // asking the model for the file's own index would add it.
    static bool Lists(QFileDialog& dialog, const QFileInfo& file) {
        auto* model = dialog.findChild<QFileSystemModel*>();
        if (!model) return false;
        const QModelIndex folder = model->index(file.absolutePath());
        for (int row = 0; row < model->rowCount(folder); ++row) {
            if (model->index(row, 0, folder).data().toString() == file.fileName()) return true;
        }
        return false;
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

TEST_F(FileDialogTest, AClosedDialogLeavesItsFolderAloneAndTheNextListsItAnew) {
    Connect(BoardConfig(boardsim::Chip::AT89C51));
    typing->typed = {dir.Write("first.hex", HexText(Pattern(64)))};
    ClickAndWait(frm->btnSend);
    ASSERT_EQ(frm->pnlVerbose->text(), "Complete!");

    // While the window waits or writes, the closed dialogs are hidden: a change in a folder they
    // showed (a busy /tmp changes all the time) must not make them read it again.
    int reads = 0;
    for (QFileSystemModel* model : frm->findChildren<QFileSystemModel*>()) {
        QObject::connect(model, &QFileSystemModel::directoryLoaded, frm.get(), [&] { ++reads; });
        QObject::connect(model, &QFileSystemModel::rowsInserted, frm.get(), [&] { ++reads; });
    }
    const QString second = dir.Write("second.hex", HexText(Pattern(32)));
    dir.Write("other.txt", "changes the folder again");
    EXPECT_FALSE(QTest::qWaitFor([&] { return reads > 0; }, 1500))
        << "a hidden dialog re-read its folder " << reads << " times";

    // The next Send's dialog lists the file that came meanwhile.
    typing->typed = {second};
    ClickAndWait(frm->btnSend);
    EXPECT_EQ(frm->pnlVerbose->text(), "Complete!");
    ASSERT_EQ(typing->listed.size(), 2u);
    EXPECT_TRUE(typing->listed[0]);
    EXPECT_TRUE(typing->listed[1]) << "the dialog showed its folder as it was before second.hex";
    ASSERT_EQ(typing->openFolders.size(), 2);
    EXPECT_EQ(typing->openFolders[1].toStdString(), dir.Path().string());
}

}  // namespace
}  // namespace dlwin
