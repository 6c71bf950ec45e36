#pragma once
// Working the pack windows as a user does: clicking tree nodes, answering
// file dialogs, and keeping the desktop shell out of the tests.

#include "core/Session.h"
#include "exchange/UntPackShell.h"
#include "exchange/UntRecieveData_Two.h"
#include "platform/Messages.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

struct NoShell {
    NoShell()
    {
        PackShellOpen = [this](const QString &path) {
            opened << path;
            return true;
        };
    }
    ~NoShell() { PackShellOpen = nullptr; }
    QStringList opened;
};

// Answers the next modal file dialog with file, typed into its name box.
inline void AcceptFileDialogLater(QFileDialog *dialog, const QString &file)
{
    auto *timer = new QTimer(dialog);
    QObject::connect(timer, &QTimer::timeout, dialog, [dialog, file, timer] {
        if (!dialog->isVisible())
            return;
        dialog->setDirectory(QFileInfo(file).path());
        auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        name->setText(QFileInfo(file).fileName());
        // Stopped at once: a deferred delete can come after the next dialog
        // opens, and a late tick would answer that one with this file.
        timer->stop();
        timer->deleteLater();
        QTest::keyClick(name, Qt::Key_Return);
    });
    timer->start(10);
}

// Clicks the node whose text begins with code.
inline bool ClickNode(QTreeWidget *tree, const QString &code)
{
    tree->expandAll();
    QTreeWidgetItemIterator it(tree);
    for (; *it; ++it)
        if ((*it)->text(0).startsWith(code + u' ')) {
            tree->scrollToItem(*it);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(*it).center());
            return tree->currentItem() == *it;
        }
    return false;
}

// Receives pack through 数据接收 as a user does: the first click asks for
// the file, the second receives it. Returns the messages of that receipt.
inline QStringList ReceiveThroughWindow(const TSession &session, ScriptedAnswerer &messages,
                                        const QString &pack)
{
    TfrmRecieveData_two window(session);
    AcceptFileDialogLater(window.dlgOpen1, pack);
    QTest::mouseClick(window.tBtnImport, Qt::LeftButton);
    EXPECT_EQ(window.FPackPath, pack);
    messages.clear();
    QTest::mouseClick(window.tBtnImport, Qt::LeftButton);
    return messages.texts();
}
