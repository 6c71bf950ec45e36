#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

// Answers the next file dialog with file, typed into its name box, and
// keeps the name the dialog proposed.
inline void AnswerFileDialog(const QString &file, QString *proposed, int triesLeft = 300)
{
    QTimer::singleShot(triesLeft == 300 ? 0 : 10, [=] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog && triesLeft > 0)
            return AnswerFileDialog(file, proposed, triesLeft - 1);
        ASSERT_NE(dialog, nullptr);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        *proposed = name->text();
        dialog->setDirectory(QFileInfo(file).path());
        name->setText(QFileInfo(file).fileName());
        QTest::keyClick(name, Qt::Key_Return);
    });
}
