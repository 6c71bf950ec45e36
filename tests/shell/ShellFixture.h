#pragma once

#include "app/UntLogin.h"
#include "app/UntMain.h"
#include "app/UntStartup.h"
#include "tests/support/TestHome.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

// Runs the start-up sequence on a test's program folder with its own lock
// folder and no splash delay; loginRunner drives the first login dialog.
inline TStartupResult StartProgram(const TestHome &home, const QTemporaryDir &lockDir,
                                   std::function<bool(TFrmLogin &)> loginRunner)
{
    TFrmMain::LoginRunner = std::move(loginRunner);
    TStartupOptions options;
    options.Arguments = {"pellmarsh", "--home", home.path()};
    options.SplashMs = 0;
    options.LockFolder = lockDir.path();
    TStartupResult result = RunStartup(options, home.databases());
    return result;
}

// Chooses user and year in the login dialog and presses 登录.
inline bool LogIn(TFrmLogin &dialog, const QString &user, const QString &year,
                  const QString &password = QString())
{
    dialog.cmbUser->setCurrentIndex(dialog.cmbUser->findText(user));
    dialog.edtPW->setText(password);
    if (!year.isEmpty())
        dialog.CBYear->setCurrentIndex(dialog.CBYear->findText(year));
    // A budget login of a year without templates asks for the year's template
    // pack; these logins have none to give and cancel the file dialog.
    QTimer cancelPackDialog;
    QObject::connect(&cancelPackDialog, &QTimer::timeout, &dialog, [&dialog] {
        if (dialog.dlgOpen1 && dialog.dlgOpen1->isVisible())
            dialog.dlgOpen1->reject();
    });
    cancelPackDialog.start(10);
    QTest::mouseClick(dialog.BBtnOk, Qt::LeftButton);
    return dialog.result() == QDialog::Accepted;
}

// Resets the hook that tests install.
struct LoginRunnerReset {
    ~LoginRunnerReset() { TFrmMain::LoginRunner = nullptr; }
};
