#include "core/Duty.h"

#include "core/AppSvr.h"
#include "core/Public.h"
#include "platform/AppError.h"

#include <QFileInfo>

namespace duty
{

namespace
{
constexpr int kMaxNameLength = 20;
}

QList<DutyRow> ReadDuties()
{
    TAdoQuery q(kSysConn);
    q.Open(QStringLiteral("select D_Code, D_Name, IsSys from Duty order by D_Code asc"));
    QList<DutyRow> rows;
    for (q.First(); !q.Eof(); q.Next())
        rows.append(
            {q.FieldByName("D_Code").toInt(), q.AsString("D_Name"), q.FieldByName("IsSys").toInt() != 0});
    return rows;
}

QString CheckNewDuty(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("职务名称不能为空，请填写完整！");
    if (name.size() > kMaxNameLength)
        return QStringLiteral("职务名称不能超过20个字,请修改！");
    if (AppSvr.OpenCount(QStringLiteral("select D_Code from Duty where D_Name=?"), {name}, kSysConn) != 0)
        return QStringLiteral("职务名称重复,请修改!");
    return {};
}

QString CheckRenameDuty(const DutyRow &row, const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("职务名称不能为空，请填写完整!");
    if (name == row.name)
        return QStringLiteral("没有任何修改!");
    if (name.size() > kMaxNameLength)
        return QStringLiteral("职务名称不能超过20个字,请修改!");
    if (AppSvr.OpenCount(QStringLiteral("select D_Code from Duty where D_Name=? and D_Code<>?"),
                         {name, row.code}, kSysConn) != 0)
        return QStringLiteral("名称重复,请修改!");
    if (DutyUseCount(row.code, row.name) > 0)
        return QStringLiteral("该职务已被使用,不能修改!");
    return {};
}

void AddDuty(const QString &name)
{
    TTransaction transaction(kSysConn);
    AppSvr.Exec(QStringLiteral("insert into Duty(D_Name, IsSys) values(?, 0)"), {name}, kSysConn);
    transaction.Commit();
}

void RenameDuty(int code, const QString &name)
{
    TTransaction transaction(kSysConn);
    AppSvr.Exec(QStringLiteral("update Duty set D_Name=? where D_Code=?"), {name, code}, kSysConn);
    transaction.Commit();
}

void DeleteDuties(const QList<int> &codes)
{
    TTransaction transaction(kSysConn);
    for (int code : codes)
        AppSvr.Exec(QStringLiteral("delete from Duty where D_Code=?"), {code}, kSysConn);
    transaction.Commit();
}

namespace
{

// Rows of one yearly database (open on the scratch connection) that refer to
// the duty; throws AppError when it cannot be read.
int UseCountIn(int code, const QString &name)
{
    TAdoQuery refs(kTmpConn);
    refs.Open(QStringLiteral("select ReportID, ColID, FName from ReportQuate where upper(TableName)='DUTY'"));
    int count = 0;
    for (refs.First(); !refs.Eof(); refs.Next()) {
        TAdoQuery report(kTmpConn);
        report.Open(QStringLiteral("select TableName from ReportM where IsApply<>0 and ID=?"),
                    {refs.FieldByName("ReportID")});
        if (report.IsEmpty())
            continue;
        TAdoQuery column(kTmpConn);
        column.Open(QStringLiteral("select FName from ReportCol where ID=? and ReportID=?"),
                    {refs.FieldByName("ColID"), refs.FieldByName("ReportID")});
        if (column.IsEmpty())
            continue;
        const QString table = report.AsString("TableName").trimmed();
        const QString field = column.AsString("FName").trimmed().toUpper();
        const QString kind = refs.AsString("FName").trimmed().toUpper();
        if (!AppSvr.ADOConn_tmp.HasTable(table))
            continue;
        const QVariant value =
            kind == QLatin1String("D_CODE") ? QVariant(QString::number(code)) : QVariant(name);
        TAdoQuery rows(kTmpConn);
        rows.Open(QStringLiteral("select count(*) from %1 where %2=?")
                      .arg(QuoteIdentifier(table), QuoteIdentifier(field)),
                  {value});
        count += rows.Fields(0).toInt();
    }
    return count;
}

} // namespace

int DutyUseCount(int code, const QString &name)
{
    TAdoQuery files(kSysConn);
    try {
        files.Open(QStringLiteral("select DataPath from OperationDatabase"));
    } catch (const AppError &) {
        return 1; // any yearly database, unlisted, may use it
    }
    int count = 0;
    for (files.First(); !files.Eof(); files.Next()) {
        const QString file = GetAppPath() + files.AsString("DataPath").trimmed();
        // A database that cannot be looked into may well use the duty.
        if (!QFileInfo(file).isFile() || !AppSvr.ADOConn_tmp.Open(file)) {
            ++count;
            continue;
        }
        try {
            count += UseCountIn(code, name);
        } catch (const AppError &) {
            ++count;
        }
    }
    return count;
}

} // namespace duty
