#include "core/Migration.h"

#include "core/Database.h"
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
bool IsNumericText(const QString &text)
{
    bool ok = false;
    text.trimmed().toDouble(&ok);
    return ok;
}

QStringList LegacyColumns(TDatabase &systemDb, const QString &table)
{
    QStringList names;
    TAdoQuery query(systemDb);
    query.Open(QStringLiteral("select name from pragma_table_info(?, 'legacy')"), {table});
    for (query.First(); !query.Eof(); query.Next())
        names << query.Fields(0).toString();
    return names;
}

// Copies the four shared tables and removes the legacy tables, all in one
// transaction of the system database with the legacy file attached. The
// indexes of the copied tables are the system database's own, made by its
// schema steps.
void MoveSharedTables(TDatabase &systemDb, const QString &legacyFile)
{
    systemDb.Exec(QStringLiteral("ATTACH DATABASE ? AS legacy"), {legacyFile});
    try {
        TTransaction transaction(systemDb);
        for (const QString &table : kMovedTables) {
            const QStringList legacyColumns = LegacyColumns(systemDb, table);
            QStringList columns;
            for (const QString &column : systemDb.FieldNames(table))
                if (legacyColumns.contains(column, Qt::CaseInsensitive))
                    columns << QuoteIdentifier(column);
            if (columns.isEmpty())
                throw AppError(table);
            const QString list = columns.join(',');
            systemDb.Exec("delete from main." + QuoteIdentifier(table));
            systemDb.Exec("insert into main." + QuoteIdentifier(table) + "(" + list + ") select " + list +
                          " from legacy." + QuoteIdentifier(table));
        }
        for (const QString &table : kDroppedTables)
            systemDb.Exec("drop table if exists legacy." + QuoteIdentifier(table));
        transaction.Commit();
    } catch (...) {
        systemDb.Exec(QStringLiteral("DETACH DATABASE legacy"));
        throw;
    }
    systemDb.Exec(QStringLiteral("DETACH DATABASE legacy"));
}

// Duty names the legacy data entry produced by mistake go, unless a row of
// the legacy annexes still uses them.
void CleanDutyNames(TDatabase &systemDb, TDatabase &legacyDb)
{
    QSet<QString> used;
    for (const QString &table : {QStringLiteral("fujianTwoJ2006"), QStringLiteral("fujianThreeJ2006")}) {
        if (!legacyDb.HasTable(table))
            continue;
        TAdoQuery query(legacyDb);
        query.Open("select dd from " + QuoteIdentifier(table));
        for (query.First(); !query.Eof(); query.Next()) {
            const QString name = query.Fields(0).toString();
            if (!name.isEmpty() && IsJunkDutyName(name))
                used.insert(name);
        }
    }
    TAdoQuery duties(systemDb);
    duties.Open(QStringLiteral("select D_Code, D_Name from Duty"));
    TTransaction transaction(systemDb);
    for (duties.First(); !duties.Eof(); duties.Next()) {
        const QString name = duties.Fields(1).toString();
        if (IsJunkDutyName(name) && !used.contains(name))
            systemDb.Exec(QStringLiteral("delete from Duty where D_Code=?"), {duties.Fields(0)});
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

TOutcome MigrateLegacyDb(TDatabases &databases)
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
        MoveSharedTables(databases.ADOConn, legacy);
    } catch (const AppError &) {
        QFile::rename(legacy, GetAppPath() + "Pellmarsh.mdb");
        return TOutcome::Error(QStringLiteral("旧版数据库迁移失败，旧数据未作改动！"));
    }

    // The file's own tables and indexes come with its schema steps when the
    // year is opened; here it gets its links and the duty names are cleaned.
    TDatabase legacyDb;
    if (!legacyDb.Open(legacy))
        throw AppError(legacy + QStringLiteral("本地文件不存在,请重试！"));
    QStringList missing;
    for (const QString &table : SharedLinkedTables())
        if (!legacyDb.HasTable(table))
            missing << table;
    legacyDb.Close();
    for (const QString &table : missing)
        databases.LinkTable(system, legacy, table, table);

    if (!legacyDb.Open(legacy))
        throw AppError(legacy + QStringLiteral("本地文件不存在,请重试！"));
    CleanDutyNames(databases.ADOConn, legacyDb);
    return {};
}
