/*
 * Tests the modal file chooser behind SelectFilePath, which takes a path, shows its folder and
 * name, and writes the joined choice back only when confirmed. RunChooser works the dialog from
 * inside its own event loop, and ScriptedAnswerer collects the messages it raises.
 */
#include "core/UntSelFileDir.h"
#include "platform/Messages.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <gtest/gtest.h>

namespace
{

// Runs SelectFilePath(path) while act works the open chooser.
bool RunChooser(QString &path, const std::function<void(TFrmSelFile *)> &act)
{
    // Queued before the call that blocks: the timer fires once the chooser's event loop runs, when
    // FrmSelFile is set.
    QTimer::singleShot(0, [&] {
        ASSERT_NE(FrmSelFile, nullptr);
        act(FrmSelFile);
        // Closes a chooser that act left open, since SelectFilePath would otherwise never return.
        if (FrmSelFile && FrmSelFile->isVisible())
            FrmSelFile->reject();
    });
    return SelectFilePath(path);
}

TEST(SelectFilePath, OpensOnTheFolderAndJoinsTheChosenName)
{
    ScriptedAnswerer answers;
    QTemporaryDir temp;
    const QString folder = QDir(temp.path()).filePath("Data");
    ASSERT_TRUE(QDir().mkpath(folder));
    QString path = folder + "/x.RAR";
    QString shownFolder, shownName;
    const bool ok = RunChooser(path, [&](TFrmSelFile *dialog) {
        shownFolder = dialog->SelectedFolder();
        shownName = dialog->edtFName->text();
        // The spaces around the name are trimmed before it is joined to the folder.
        dialog->edtFName->setText("  pack.RAR ");
        QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(shownFolder, QDir(folder).absolutePath());
    EXPECT_EQ(shownName, "x.RAR");
    EXPECT_EQ(path, QDir(folder).absolutePath() + "/pack.RAR");
    EXPECT_TRUE(answers.messages().isEmpty());
}

TEST(SelectFilePath, RootFolderGetsNoDoubledSeparator)
{
    ScriptedAnswerer answers;
    QString path = "/x.RAR";
    EXPECT_TRUE(RunChooser(path, [](TFrmSelFile *d) { QTest::mouseClick(d->btnOk, Qt::LeftButton); }));
    // The root folder already ends in a separator; adding another would give //x.RAR.
    EXPECT_EQ(path, "/x.RAR");
}

TEST(SelectFilePath, BadNamesKeepTheDialogOpenAndCancelKeepsThePath)
{
    ScriptedAnswerer answers;
    QTemporaryDir temp;
    const QString original = temp.path() + "/keep.RAR";
    QString path = original;
    QStringList afterEach;
    const bool ok = RunChooser(path, [&](TFrmSelFile *dialog) {
        for (const QString name : {"   ", "a:b", "a\"b", "a|b"}) {
            dialog->edtFName->setText(name);
            QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
            afterEach << (dialog->isVisible() ? "open" : "closed");
        }
        QTest::mouseClick(dialog->btnCancle, Qt::LeftButton);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(path, original);
    // All four names are refused with the dialog still open: the blank one as empty, the other
    // three for an illegal character.
    EXPECT_EQ(afterEach, QStringList(4, "open"));
    const QString illegal = QStringLiteral("文件名非法！不能含【\\/:?*<>|\"】字符");
    EXPECT_EQ(answers.texts(), (QStringList{"文件名不能为空！", illegal, illegal, illegal}));
    EXPECT_EQ(answers.messages().at(1).kind, MessageKind::Error);
}

TEST(SelectFilePath, FolderTreeRefusesRenaming)
{
    QString path = QDir::tempPath() + "/x";
    RunChooser(path, [](TFrmSelFile *dialog) {
        const QModelIndex at = dialog->ShellTreeView1->currentIndex();
        ASSERT_TRUE(at.isValid());
        EXPECT_FALSE(at.flags() & Qt::ItemIsEditable);
    });
}

} // namespace
