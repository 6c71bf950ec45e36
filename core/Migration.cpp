#include "core/Migration.h"

#include "core/AppSvr.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "core/Years.h"
#include "platform/AppError.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace
{

const QStringList kMovedTables = {"Users", "Duty", "Unit", "StandardDuty"};
const QStringList kDroppedTables = {"Users", "Dept", "Duty", "Unit", "StandardDuty", "Years"};
const QStringList kAnnexTables = {"fujianoneJ2006",  "fujiantwoJ2006",  "fujianthreeJ2006",
                                  "fujianfourJ2006", "fujianfiveJ2006", "fujiansixJ2006"};

bool IsNumericText(const QString &text)
{
    bool ok = false;
    text.trimmed().toDouble(&ok);
    return ok;
}

QStringList LegacyColumns(const QString &table)
{
    QStringList names;
    TAdoQuery query(kSysConn);
    query.Open("select name from pragma_table_info(?, 'legacy')", {table});
    for (query.First(); !query.Eof(); query.Next())
        names << query.Fields(0).toString();
    return names;
}

// Copies the four shared tables and removes the legacy tables, all in one
// transaction of the system connection with the legacy file attached.
void MoveSharedTables(const QString &legacyFile)
{
    AppSvr.ADOConn.Execute("ATTACH DATABASE ? AS legacy", {legacyFile});
    try {
        TTransaction transaction(kSysConn);
        for (const QString &table : kMovedTables) {
            const QStringList legacyColumns = LegacyColumns(table);
            QStringList columns;
            for (const QString &column : AppSvr.ADOConn.FieldNames(table))
                if (legacyColumns.contains(column, Qt::CaseInsensitive))
                    columns << QuoteIdentifier(column);
            if (columns.isEmpty())
                throw AppError(table);
            const QString list = columns.join(',');
            AppSvr.ADOConn.Execute("delete from main." + QuoteIdentifier(table));
            AppSvr.ADOConn.Execute("insert into main." + QuoteIdentifier(table) + "(" + list + ") select " +
                                   list + " from legacy." + QuoteIdentifier(table));
        }
        AppSvr.ADOConn.Execute("CREATE INDEX IF NOT EXISTS DutyIndex ON Duty(D_Name)");
        AppSvr.ADOConn.Execute("CREATE INDEX IF NOT EXISTS YearIndex ON Unit(CurYear)");
        AppSvr.ADOConn.Execute("CREATE INDEX IF NOT EXISTS UnitCodeIndex ON Unit(UnitCode)");
        for (const QString &table : kDroppedTables)
            AppSvr.ADOConn.Execute("drop table if exists legacy." + QuoteIdentifier(table));
        transaction.Commit();
    } catch (...) {
        AppSvr.ADOConn.Execute("DETACH DATABASE legacy");
        throw;
    }
    AppSvr.ADOConn.Execute("DETACH DATABASE legacy");
}

void IndexLegacyAnnexTables()
{
    // Index names are global to a SQLite file, so each carries its table.
    for (const QString &table : kAnnexTables)
        AppSvr.ExecSQL("create unique index " + table + "_id on " + table + "(id)", kTmpConn);
    for (const QString &table : kAnnexTables) {
        AppSvr.ExecSQL("CREATE INDEX " + table + "_unitidIndex ON " + table + "(unitid)", kTmpConn);
        AppSvr.ExecSQL("CREATE INDEX " + table + "_unitcodeIndex ON " + table + "(unitcode)", kTmpConn);
    }
    for (const QString &table : {QStringLiteral("fujiantwoJ2006"), QStringLiteral("fujianthreeJ2006")}) {
        AppSvr.ExecSQL("CREATE INDEX " + table + "_IdCardIndex ON " + table + "(cc)", kTmpConn);
        AppSvr.ExecSQL("CREATE INDEX " + table + "_DutyIndex ON " + table + "(dd)", kTmpConn);
        AppSvr.ExecSQL("CREATE INDEX " + table + "_SDutyIndex ON " + table + "(ee)", kTmpConn);
    }
}

void AddLegacyRowNumbers()
{
    TAdoQuery query(kTmpConn);
    AppSvr.OpenQuery("select Id, TableName from ReportM where RepType=0 and YearId=1 order by Id", query);
    for (query.First(); !query.Eof(); query.Next()) {
        const QString table = query.AsString("TableName");
        if (!IsValidIdentifier(table))
            continue;
        AppSvr.ExecSQL("alter table " + QuoteIdentifier(table) + " add RowNum int null ", kTmpConn);
        AppSvr.FillRowNum(query.AsString("Id"), QString(), kTmpConn);
    }
    AppSvr.OpenQuery("select Id from ReportM where YearId=1 order by Id", query);
    TTransaction transaction(kTmpConn);
    for (query.First(); !query.Eof(); query.Next())
        AppSvr.ExecSQL("Insert into ReportHiddenField values(?,'RowNum',1,?)",
                       {query.Fields(0), QStringLiteral("行号")}, kTmpConn);
    transaction.Commit();
}

void CleanDutyNames()
{
    QSet<QString> used;
    for (const QString &table : {QStringLiteral("fujianTwoJ2006"), QStringLiteral("fujianThreeJ2006")}) {
        if (!AppSvr.ADOConn_tmp.HasTable(table))
            continue;
        TAdoQuery query(kTmpConn);
        AppSvr.OpenQuery("select dd from " + QuoteIdentifier(table), query);
        for (query.First(); !query.Eof(); query.Next()) {
            const QString name = query.Fields(0).toString();
            if (!name.isEmpty() && IsJunkDutyName(name))
                used.insert(name);
        }
    }
    TAdoQuery duties(kSysConn);
    AppSvr.OpenQuery("select D_Code, D_Name from Duty", duties);
    TTransaction transaction(kSysConn);
    for (duties.First(); !duties.Eof(); duties.Next()) {
        const QString name = duties.Fields(1).toString();
        if (IsJunkDutyName(name) && !used.contains(name))
            AppSvr.ExecSQL("delete from Duty where D_Code=?", {duties.Fields(0)}, kSysConn);
    }
    transaction.Commit();
}

} // namespace

bool IsJunkDutyName(const QString &name)
{
    if (name.isEmpty())
        return true;
    if ((name[0] == 'x' || name[0] == 'X') && name.size() > 1 && IsNumericText(name.mid(1, 1)))
        return true;
    if (name.startsWith('-'))
        return true;
    return IsNumericText(name.left(4));
}

TOutcome MigrateLegacyDb()
{
    const QString system = ResolvePath(GetAppPath() + kSystemDbName);
    const QString legacy = ResolvePath(GetAppPath() + "2006J_Querrin.mdb");
    if (QFileInfo(legacy).size() == 0) {
        // An empty legacy file holds nothing to migrate: it is set aside
        // (kept, under a name no start looks for) and the start goes on.
        QString aside = GetAppPath() + QStringLiteral("Pellmarsh.mdb.empty");
        for (int n = 2; QFileInfo::exists(aside); ++n)
            aside = GetAppPath() + QStringLiteral("Pellmarsh.mdb.empty%1").arg(n);
        QFile::rename(legacy, aside);
        return {};
    }
    try {
        MoveSharedTables(legacy);
    } catch (const AppError &) {
        QFile::rename(legacy, GetAppPath() + "Pellmarsh.mdb");
        return TOutcome::Error(QStringLiteral("旧版数据库迁移失败，旧数据未作改动！"));
    }

    if (!AppSvr.ConnectDatabase(legacy, "admin", AppSvr.ADOConn_tmp))
        throw AppError(legacy + QStringLiteral("本地文件不存在,请重试！"));
    QStringList missing;
    for (const QString &table : SharedLinkedTables())
        if (!AppSvr.ADOConn_tmp.HasTable(table))
            missing << table;
    AppSvr.ADOConn_tmp.Close();
    for (const QString &table : missing)
        AppSvr.LinkTable(system, legacy, table, table);

    if (!AppSvr.ConnectDatabase(legacy, "admin", AppSvr.ADOConn_tmp))
        throw AppError(legacy + QStringLiteral("本地文件不存在,请重试！"));
    IndexLegacyAnnexTables();
    AddLegacyRowNumbers();
    CleanDutyNames();
    AppSvr.ADOConn_tmp.Close();
    return {};
}
