/*
 * Opens, finds and closes the database connections of the program and runs the startup steps.
 * DataModuleCreate opens the system database first and goes on to the migration and upgrade hooks
 * only when that succeeded. ConnectDatabase opens files by canonical path, the form in which
 * OfFile compares them.
 */
#include "core/Database.h"
#include "core/DatabaseInternal.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>

using namespace dbdetail;

TDatabases::TDatabases()
{
    for (TDatabase *db : {&ADOConn, &ADOConn_Yu, &ADOConn_Jue, &ADOConn_tmp, &workConn})
        db->owner = this;
}

TDatabases::~TDatabases() = default;

TDatabase *TDatabases::OfFile(const QString &file)
{
    QString path = file;
    // A relative name is taken from the program folder, not from the current directory.
    if (QFileInfo(NormalizePath(path)).isRelative())
        path = GetAppPath() + path;
    const QString wanted = canonicalFile(path);
    // workConn is not searched, so a file open only there gives null.
    for (TDatabase *c : {&ADOConn, &ADOConn_Yu, &ADOConn_Jue, &ADOConn_tmp})
        if (c->Connected() && c->FileName() == wanted)
            return c;
    return nullptr;
}

TOutcome TDatabases::OpenSystemDb()
{
    sysDbConnected = false;
    const QString path = ResolvePath(GetAppPath() + kSystemDbName);
    if (!QFileInfo(path).isFile())
        return TOutcome::Info(QStringLiteral("没有找到数据库，请检查系统是否安装完整！"), false);
    if (ConnectDatabase(path, QStringLiteral("admin"), ADOConn, DatabasePasswordSetting())) {
        sysDbConnected = true;
        return {};
    }
    return TOutcome::Info(QStringLiteral("数据库连接失败，请检查系统是否安装完整！"));
}

void TDatabases::RunStartupSteps()
{
    const QString legacy = ResolvePath(GetAppPath() + QStringLiteral("Pellmarsh.mdb"));
    const QString migrated = ResolvePath(GetAppPath() + QStringLiteral("2006J_Querrin.mdb"));
    // Once the new file exists the rename is skipped, so later starts neither overwrite it nor
    // migrate again.
    if (QFileInfo(legacy).isFile() && !QFileInfo::exists(migrated)) {
        QFile::rename(legacy, migrated);
        if (MigrateLegacyDb)
            MigrateLegacyDb();
    }
    // Runs at each successful start, after any migration. Both hooks are optional.
    if (UpgradeSystemDb)
        UpgradeSystemDb();
}

TOutcome TDatabases::DataModuleCreate()
{
    TOutcome outcome = OpenSystemDb();
    if (outcome)
        RunStartupSteps();
    return outcome;
}

bool TDatabases::ConnectDatabase(const QString &fileName, const QString &userName, TDatabase &conn,
                                 const QString &password)
{
    Q_UNUSED(userName);
    Q_UNUSED(password);
    const QString resolved = ResolvePath(fileName);
    // conn is not touched when the file is missing, so it keeps whatever it had open.
    if (resolved.isEmpty() || !QFileInfo(resolved).isFile())
        return false;
    const QString file = canonicalFile(resolved);
    return conn.Open(file);
}

void TDatabases::CloseRefusedSystemDb()
{
    ADOConn.Close();
    sysDbConnected = false;
}

void TDatabases::CloseAll()
{
    ADOConn.Close();
    ADOConn_Yu.Close();
    ADOConn_Jue.Close();
    ADOConn_tmp.Close();
    workConn.Close();
    workBudget.clear();
    workFinal.clear();
}
