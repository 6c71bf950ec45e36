/*
 * Holds two windows for the administrator: one packs the databases into an archive, the other
 * restores them from one. Both show the path in a read-only field that is filled from a file
 * dialog, and both check identity and input before starting the work under a progress guard. A
 * successful backup stores its path in the ini file, where the restore window finds it as its
 * first suggestion. Restoring closes the connections first, and ReconnectDatabases opens them
 * again afterwards.
 */
#include "core/UntPackDatabase.h"

#include "core/Backup.h"
#include "core/Database.h"
#include "core/Maintenance.h"
#include "core/Public.h"
#include "core/UntNotices.h"
#include "core/UntShowProgress.h"
#include "platform/AppError.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "platform/UntReadOnlyField.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace
{

const QString kAdmin = QStringLiteral("ADMIN");

// Builds one line of caption, field and browse button, and returns the field while handing the
// button back through the reference parameter. The field is read-only, so its text comes from the
// window's own code and not from typing.
QLineEdit *PathRow(QWidget *form, QVBoxLayout *layout, const QString &caption, QPushButton *&button)
{
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(caption, form));
    auto *edit = new QLineEdit(form);
    SetFieldReadOnly(edit);
    row->addWidget(edit, 1);
    button = new QPushButton(QStringLiteral("..."), form);
    row->addWidget(button);
    layout->addLayout(row);
    layout->addStretch(1);
    return edit;
}

QString BackFolder()
{
    // The folder name is appended directly, so GetAppPath() has to end with a separator.
    const QString folder = GetAppPath() + QStringLiteral("back");
    // Creates missing parent folders too and succeeds when the folder is already there, so it can
    // run on every call.
    QDir().mkpath(folder);
    return folder;
}

} // namespace

TfrmPackDatabase::TfrmPackDatabase(const TSession &session, QWidget *parent)
    : TFrmParentshow(parent), FSession(session)
{
    setObjectName(QStringLiteral("frmPackDatabase"));
    setWindowTitle(QStringLiteral("数据库备份"));
    setContextMenuPolicy(Qt::PreventContextMenu);
    tBtnBackup = AddToolButton(QStringLiteral("tBtnBackup"), QStringLiteral("备份"));
    edtPath = PathRow(ClientArea(), ClientLayout(), QStringLiteral("路径:"), btnPath);
    edtPath->setObjectName(QStringLiteral("edtPath"));
    btnPath->setObjectName(QStringLiteral("btnPath"));
    edtPath->setText(DefaultBackupName());
    connect(tBtnBackup, &QToolButton::clicked, this, &TfrmPackDatabase::tBtnBackupClick);
    connect(btnPath, &QPushButton::clicked, this, &TfrmPackDatabase::btnPathClick);
}

void TfrmPackDatabase::btnPathClick()
{
    // Called only to create the folder before the dialog opens; the returned path is not needed
    // here.
    BackFolder();
    const QString chosen =
        QFileDialog::getSaveFileName(this, QString(), DefaultBackupName(), QStringLiteral("备份文件(*.RAR)"));
    // A cancelled dialog gives an empty string, and the earlier path then stays.
    if (!chosen.isEmpty())
        edtPath->setText(chosen);
}

void TfrmPackDatabase::tBtnBackupClick()
{
    if (!ShowNotices(RequireIdentity(FSession.User, kAdmin)))
        return;
    const QString path = edtPath->text().trimmed();
    if (path.isEmpty()) {
        ShowInfo(QStringLiteral("请选择备份路径！"));
        return;
    }
    if (QFileInfo::exists(path) && !AskYesNo(QStringLiteral("文件已经存在，是否覆盖！"), kInfoCaption))
        return;
    try {
        TProgressGuard progress(QStringLiteral("正在进行数据库备份，请稍候..."));
        // The old archive is replaced only once the new one is complete.
        BackupDatabases(path);
    } catch (const AppError &error) {
        ShowError(QStringLiteral("数据库备份失败！请稍后再试。"), error.message());
        return;
    }
    ShowInfo(QStringLiteral("数据库备份成功！"));
    // Reached only after a successful backup, so a failed one does not replace the remembered
    // path. The section and key must match those read by the constructor of TfrmRecoverDatabase.
    IniFile::Write(GetAppPath() + kIniFileName, QStringLiteral("Back File"), QStringLiteral("path"), path);
}

TfrmRecoverDatabase::TfrmRecoverDatabase(const TSession &session, QWidget *parent)
    : TFrmParentshow(parent), FSession(session)
{
    setObjectName(QStringLiteral("frmRecoverDatabase"));
    setWindowTitle(QStringLiteral("数据库还原"));
    setContextMenuPolicy(Qt::PreventContextMenu);
    tbnRecover = AddToolButton(QStringLiteral("tbnRecover"), QStringLiteral("还原"));
    edtFile = PathRow(ClientArea(), ClientLayout(), QStringLiteral("文件:"), btnFile);
    edtFile->setObjectName(QStringLiteral("edtFile"));
    btnFile->setObjectName(QStringLiteral("btnFile"));
    edtFile->setText(
        IniFile::Read(GetAppPath() + kIniFileName, QStringLiteral("Back File"), QStringLiteral("path")));
    connect(tbnRecover, &QToolButton::clicked, this, &TfrmRecoverDatabase::tbnRecoverClick);
    connect(btnFile, &QPushButton::clicked, this, &TfrmRecoverDatabase::btnFileClick);
}

void TfrmRecoverDatabase::btnFileClick()
{
    const QString chosen =
        QFileDialog::getOpenFileName(this, QString(), BackFolder(), QStringLiteral("备份文件(*.rar *.RAR)"));
    if (!chosen.isEmpty())
        edtFile->setText(chosen);
}

// Opens the system database and then the budget and final databases, skipping either of these two
// when its path is empty. The session's Databases and SystemDb pointers are used without a check
// and must not be null; BudgetDb and FinalDb must be set whenever their paths are.
void TfrmRecoverDatabase::ReconnectDatabases(const TSession &session)
{
    const QString home = GetAppPath();
    TDatabases &databases = *session.Databases;
    databases.ConnectDatabase(home + QStringLiteral("System_Querrin.mdb"), QStringLiteral("admin"),
                              *session.SystemDb);
    if (!session.BudgetDbPath.isEmpty())
        databases.ConnectDatabase(home + session.BudgetDbPath, QStringLiteral("admin"), *session.BudgetDb);
    if (!session.FinalDbPath.isEmpty())
        databases.ConnectDatabase(home + session.FinalDbPath, QStringLiteral("admin"), *session.FinalDb);
}

void TfrmRecoverDatabase::tbnRecoverClick()
{
    if (!ShowNotices(RequireIdentity(FSession.User, kAdmin)))
        return;
    if (!AskYesNo(QStringLiteral("确认要还原数据库吗？选择是，将会覆盖现有的数据库！"), kInfoCaption))
        return;
    const QString file = edtFile->text().trimmed();
    if (file.isEmpty()) {
        ShowInfo(QStringLiteral("请选择还原文件！"));
        return;
    }
    // Also refuses a folder, which would pass a plain test for existence.
    if (!QFileInfo(file).isFile()) {
        ShowInfo(QStringLiteral("还原文件不存在，请重新选择！"));
        return;
    }
    try {
        // Destroyed on leaving the try block, also when an exception is thrown, and so before the
        // catch block reconnects or shows its message.
        TProgressGuard progress(QStringLiteral("正在进行数据库还原，请稍候..."));
        // The database files are about to be replaced, so no connection may still hold them open.
        // From here on the program has no open databases until ReconnectDatabases has run.
        FSession.Databases->CloseAll();
        RestoreDatabases(file);
    } catch (const AppError &error) {
        // A swap that could be neither finished nor undone leaves the folder
        // to the next start; a mix of old and new files is never opened.
        if (!RestorePending())
            ReconnectDatabases(FSession);
        ShowError(QStringLiteral("数据库还原失败！请稍后再试。"), error.message());
        return;
    }
    // Opens the restored files before the success message, so the other windows have working
    // connections once the user goes on.
    ReconnectDatabases(FSession);
    ShowInfo(QStringLiteral("数据库还原成功！"));
}
