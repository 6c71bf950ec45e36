/*
 * Keeps the program's database connections in one global object and brings the system database up
 * at startup. DataModuleCreate opens it through OpenSystemDb and ConnectDatabase, then runs the
 * migration and upgrade hooks if the outcome tests true. Other code reaches a connection by its
 * index.
 */
#include "core/AppSvr.h"
#include "core/AppSvrInternal.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>

// The one data module of the program.
TAppSvr AppSvr;

using namespace appsvr;

TAppSvr::TAppSvr() = default;
TAppSvr::~TAppSvr() = default;

// The pointer refers to a member, so the caller must not delete it; an unknown index gives
// nullptr.
TAdoConnection *TAppSvr::Connection(int index)
{
    switch (index) {
    case kSysConn:
        return &ADOConn;
    case kBudgetConn:
        return &ADOConn_Yu;
    case kFinalConn:
        return &ADOConn_Jue;
    case kTmpConn:
        return &ADOConn_tmp;
    case kWorkConn:
        return &workConn;
    default:
        return nullptr;
    }
}

// A relative name is taken from the program folder, then made canonical, because ConnectDatabase
// opens files under their canonical path. workConn is not searched; no match gives -1.
int TAppSvr::IndexOfDatabase(const QString &file) const
{
    QString path = file;
    if (QFileInfo(NormalizePath(path)).isRelative())
        path = GetAppPath() + path;
    const QString wanted = canonicalFile(path);
    const TAdoConnection *all[] = {&ADOConn, &ADOConn_Yu, &ADOConn_Jue, &ADOConn_tmp};
    for (const TAdoConnection *c : all)
        if (c->Connected() && c->FileName() == wanted)
            return c->index();
    return -1;
}

TOutcome TAppSvr::OpenSystemDb()
{
    // Cleared first, so both failure returns below leave it false.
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

void TAppSvr::RunStartupSteps()
{
    const QString legacy = ResolvePath(GetAppPath() + QStringLiteral("Pellmarsh.mdb"));
    const QString migrated = ResolvePath(GetAppPath() + QStringLiteral("2006J_Querrin.mdb"));
    // An existing migrated file is never replaced, and once the rename has succeeded later starts
    // skip this branch.
    if (QFileInfo(legacy).isFile() && !QFileInfo::exists(migrated)) {
        QFile::rename(legacy, migrated);
        if (MigrateLegacyDb)
            MigrateLegacyDb();
    }
    // Runs on every call, after any migration; an unset hook is skipped.
    if (UpgradeSystemDb)
        UpgradeSystemDb();
}

TOutcome TAppSvr::DataModuleCreate()
{
    TOutcome outcome = OpenSystemDb();
    if (outcome)
        RunStartupSteps();
    return outcome;
}

bool TAppSvr::ConnectDatabase(const QString &fileName, const QString &userName, TAdoConnection &conn,
                              const QString &password)
{
    Q_UNUSED(userName);
    Q_UNUSED(password);
    const QString resolved = ResolvePath(fileName);
    // A missing file returns before conn is touched, leaving whatever it had open.
    if (resolved.isEmpty() || !QFileInfo(resolved).isFile())
        return false;
    const QString file = canonicalFile(resolved);
    return conn.Open(file);
}

void TAppSvr::CloseRefusedSystemDb()
{
    ADOConn.Close();
    sysDbConnected = false;
}

void TAppSvr::CloseAll()
{
    ADOConn.Close();
    ADOConn_Yu.Close();
    ADOConn_Jue.Close();
    ADOConn_tmp.Close();
    workConn.Close();
    workBudget.clear();
    workFinal.clear();
    // The common query goes back to the system connection, and lastCommonIndex must change with it
    // to stay in step.
    AdoQryCommon.Close();
    AdoQryCommon.SetConnection(kSysConn);
    lastCommonIndex = kSysConn;
}

bool TAppSvr::InTransaction(int index) const
{
    // The cast is needed because Connection is not const; the connection is only queried here.
    TAdoConnection *conn = const_cast<TAppSvr *>(this)->Connection(index);
    return conn && conn->InTransaction();
}
