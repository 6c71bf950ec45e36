/*
 * Reads and edits the duty list and counts the report rows that refer to a duty. The Check
 * functions return the message that refuses a name, while the editing functions write without
 * checking, so a caller has to check first. The use count goes through the yearly databases listed
 * in the system database and, in each, through the report columns tied to the duty table.
 */
#include "core/Duty.h"

#include "core/Database.h"
#include "core/Public.h"
#include "platform/AppError.h"

#include <QFileInfo>

namespace duty
{

namespace
{
// Counted in UTF-16 units, so a common Chinese character counts as one, just like a Latin letter.
constexpr int kMaxNameLength = 20;
}

QList<DutyRow> ReadDuties(TConnection db)
{
    TAdoQuery q(db);
    q.Open(QStringLiteral("select D_Code, D_Name, IsSys from Duty order by D_Code asc"));
    QList<DutyRow> rows;
    for (q.First(); !q.Eof(); q.Next())
        rows.append(
            {q.FieldByName("D_Code").toInt(), q.AsString("D_Name"), q.FieldByName("IsSys").toInt() != 0});
    return rows;
}

QString CheckNewDuty(TConnection db, const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("职务名称不能为空，请填写完整！");
    if (name.size() > kMaxNameLength)
        return QStringLiteral("职务名称不能超过20个字,请修改！");
    if (db->Count(QStringLiteral("select D_Code from Duty where D_Name=?"), {name}) != 0)
        return QStringLiteral("职务名称重复,请修改!");
    return {};
}

QString CheckRenameDuty(TConnection db, const DutyRow &row, const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("职务名称不能为空，请填写完整!");
    if (name == row.name)
        return QStringLiteral("没有任何修改!");
    if (name.size() > kMaxNameLength)
        return QStringLiteral("职务名称不能超过20个字,请修改!");
    // Leaving out the row's own code keeps the duty from counting as its own duplicate.
    if (db->Count(QStringLiteral("select D_Code from Duty where D_Name=? and D_Code<>?"), {name, row.code}) !=
        0)
        return QStringLiteral("名称重复,请修改!");
    // Comes last because it opens the yearly databases one after another; the cheaper refusals are
    // settled before.
    if (DutyUseCount(db, row.code, row.name) > 0)
        return QStringLiteral("该职务已被使用,不能修改!");
    return {};
}

void AddDuty(TConnection db, const QString &name)
{
    TTransaction transaction(db);
    db->Exec(QStringLiteral("insert into Duty(D_Name, IsSys) values(?, 0)"), {name});
    transaction.Commit();
}

void RenameDuty(TConnection db, int code, const QString &name)
{
    TTransaction transaction(db);
    db->Exec(QStringLiteral("update Duty set D_Name=? where D_Code=?"), {name, code});
    transaction.Commit();
}

void DeleteDuties(TConnection db, const QList<int> &codes)
{
    // One transaction covers all the codes: if the third delete throws, Commit is not reached for
    // the first two either. Neither IsSys nor the use count is looked at here.
    TTransaction transaction(db);
    for (int code : codes)
        db->Exec(QStringLiteral("delete from Duty where D_Code=?"), {code});
    transaction.Commit();
}

namespace
{

// Rows of one yearly database that refer to the duty; throws AppError when
// it cannot be read.
int UseCountIn(TConnection year, int code, const QString &name)
{
    TAdoQuery refs(year);
    // Each of these rows ties one report column to the duty table. Its FName tells whether that
    // column holds the code or the name.
    refs.Open(QStringLiteral("select ReportID, ColID, FName from ReportQuate where upper(TableName)='DUTY'"));
    int count = 0;
    for (refs.First(); !refs.Eof(); refs.Next()) {
        TAdoQuery report(year);
        report.Open(QStringLiteral("select TableName from ReportM where IsApply<>0 and ID=?"),
                    {refs.FieldByName("ReportID")});
        if (report.IsEmpty())
            continue;
        TAdoQuery column(year);
        column.Open(QStringLiteral("select FName from ReportCol where ID=? and ReportID=?"),
                    {refs.FieldByName("ColID"), refs.FieldByName("ReportID")});
        if (column.IsEmpty())
            continue;
        const QString table = report.AsString("TableName").trimmed();
        const QString field = column.AsString("FName").trimmed().toUpper();
        const QString kind = refs.AsString("FName").trimmed().toUpper();
        if (!year->HasTable(table))
            continue;
        // The code is compared as text, 7 as '7'. SQLite applies the column's affinity to the
        // bound value, so a 7 stored in an integer column is found too.
        const QVariant value =
            kind == QLatin1String("D_CODE") ? QVariant(QString::number(code)) : QVariant(name);
        TAdoQuery rows(year);
        // QuoteIdentifier throws AppError for a name it does not accept, and DutyUseCount then
        // counts the whole database as one use.
        rows.Open(QStringLiteral("select count(*) from %1 where %2=?")
                      .arg(QuoteIdentifier(table), QuoteIdentifier(field)),
                  {value});
        // Counts add up per column, so a row that names the duty in two tied columns counts twice.
        count += rows.Fields(0).toInt();
    }
    return count;
}

} // namespace

int DutyUseCount(TConnection db, int code, const QString &name)
{
    // An error on the system database itself is not caught here and reaches the caller.
    TAdoQuery files(db);
    files.Open(QStringLiteral("select DataPath from OperationDatabase"));
    int count = 0;
    for (files.First(); !files.Eof(); files.Next()) {
        const QString file = GetAppPath() + files.AsString("DataPath").trimmed();
        // A database that cannot be looked into may well use the duty.
        TDatabase year;
        if (!QFileInfo(file).isFile() || !year.Open(file)) {
            ++count;
            continue;
        }
        try {
            // When this throws, nothing has been added yet, so the database counts as exactly 1.
            // Three files with 4 matching rows, a missing file and an unreadable one give 4 + 1 +
            // 1 = 6.
            count += UseCountIn(year, code, name);
        } catch (const AppError &) {
            ++count;
        }
    }
    return count;
}

} // namespace duty
