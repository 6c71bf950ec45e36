#include "core/ReferenceData.h"

#include "core/AppSvr.h"
#include "core/Public.h"
#include "platform/AppError.h"

#include <QStringList>

namespace
{
QString NumericCondition(const QString &reportId, int connIndex, bool leaveOutTotals)
{
    try {
        return FixedRowDataCondition(reportId.toInt(), connIndex, leaveOutTotals);
    } catch (const AppError &) {
        return {};
    }
}

// Rows of the unit in the data table that count as data; -1 on failure.
int CountUnitRows(const QString &table, const QString &repType, const QString &condition, const QString &code,
                  bool subtree, int connIndex)
{
    if (!IsValidIdentifier(table))
        return -1;
    const QString quoted = QuoteIdentifier(table);
    int count = 0;
    if (repType == u"0") {
        if (condition.isEmpty())
            return 0;
        QVariant value;
        AppSvr.GetValue(
            QStringLiteral("SELECT count(*) FROM %1 WHERE UnitCode=? AND (%2)").arg(quoted, condition),
            {code}, value, connIndex);
        return value.isValid() ? value.toInt() : -1;
    }
    if (repType == u"1") {
        if (subtree)
            AppSvr.OpenCount(
                QStringLiteral("SELECT * FROM %1 WHERE UnitCode >= ? AND UnitCode < ?").arg(quoted),
                {code, CodeRangeEnd(code)}, count, connIndex);
        else
            AppSvr.OpenCount(QStringLiteral("SELECT * FROM %1 WHERE UnitCode=?").arg(quoted), {code}, count,
                             connIndex);
        return count;
    }
    return 0;
}

bool Decides(int count, bool wantData)
{
    return wantData ? count > 0 : count < 1;
}
} // namespace

QString FixedRowDataCondition(const QVariant &reportId, int connIndex, bool leaveOutTotals,
                              const QString &alias)
{
    TAdoQuery cols(connIndex);
    cols.Open(
        QStringLiteral("SELECT FName, FieldType, IsFiexedCol FROM ReportCol WHERE ReportId=? ORDER BY Id"),
        {reportId});
    const QString prefix = alias.isEmpty() ? QString() : alias + QLatin1Char('.');
    QStringList terms;
    for (cols.First(); !cols.Eof(); cols.Next()) {
        const QString name = cols.Fields(0).toString().trimmed();
        const QString lower = name.toLower();
        if (!IsValidIdentifier(name) || (leaveOutTotals && (lower == u"paytotal" || lower == u"appropay")))
            continue;
        const QString column = prefix + QuoteIdentifier(name);
        const int type = cols.Fields(1).toInt();
        if (type == 1 || type == 3 || type == 4)
            terms << QStringLiteral("coalesce(%1,0)<>0").arg(column);
        else if ((type == 2 || type == 7) && !ParseYesNo(cols.Fields(2).toString()))
            terms << QStringLiteral("trim(coalesce(%1,''))<>''").arg(column);
    }
    return terms.join(QStringLiteral(" or "));
}

QString AttachTableName(int kind, bool isAtBJ, const QString &unitTypeCode, int year)
{
    const QString y = QString::number(year);
    if (kind == AttachOne)
        return (isAtBJ ? QStringLiteral("nnnfujianoneone") : QStringLiteral("wwwfujianonetwo")) + y;
    if (kind != AttachTwoThree)
        return {};
    const QString type = unitTypeCode.trimmed();
    if (type == u"01")
        return (isAtBJ ? QStringLiteral("nnnfujiantwoone") : QStringLiteral("nnnfujianthreeone")) + y;
    if (type == u"02")
        return (isAtBJ ? QStringLiteral("wwwfujiantwotwo") : QStringLiteral("wwwfujianthreetwo")) + y;
    return {};
}

QString GetUnitAttachTable(const QString &unitId, int kind, int year)
{
    TAdoQuery unit(kFinalConn);
    try {
        unit.Open(QStringLiteral("SELECT IsAtBJ, UnitTypeCode FROM Unit WHERE ID=? AND CurYear=?"),
                  {unitId.toInt(), year});
    } catch (const AppError &) {
        return {};
    }
    if (unit.Eof())
        return {};
    return AttachTableName(kind, unit.Fields(0).toInt() != 0, unit.Fields(1).toString(), year);
}

bool IsReportApplied(const QString &tableName, int yearId)
{
    int count = 0;
    AppSvr.OpenCount(QStringLiteral("SELECT Id FROM ReportM WHERE TableName=? AND ") +
                         YesNoSql(QStringLiteral("IsApply")) + QStringLiteral(" AND YearId=?"),
                     {tableName, yearId}, count, kFinalConn);
    return count > 0;
}

bool CheckAttachSourcesApplied(const TSession &session, const QString &tableName, QString &msg)
{
    if (session.BudgetType != TBudgetType::FinalAccounts)
        return true;
    struct Source {
        const char *table;
        const char16_t *message;
    };
    static const Source inside[] = {
        {"fujianfour", u"请将附件5应设置为应用状态!需从中获取数据"},
        {"nnnfujiantwoone", u"请将附件2-1应设置为应用状态!需从中获取数据"},
        {"nnnfujianthreeone", u"请将附件3-1应设置为应用状态!需从中获取数据"},
    };
    static const Source outside[] = {
        {"fujianfour", u"请将附件5应设置为应用状态!需从中获取数据"},
        {"wwwfujiantwotwo", u"请将附件2-2应设置为应用状态!需从中获取数据"},
        {"wwwfujianthreetwo", u"请将附件3-2应设置为应用状态!需从中获取数据"},
    };
    const QString year = QString::number(session.Year);
    const Source *sources = nullptr;
    if (tableName.compare(QStringLiteral("nnnfujianoneone") + year, Qt::CaseInsensitive) == 0)
        sources = inside;
    else if (tableName.compare(QStringLiteral("wwwfujianonetwo") + year, Qt::CaseInsensitive) == 0)
        sources = outside;
    if (!sources)
        return true;
    for (int i = 0; i < 3; ++i) {
        if (!IsReportApplied(QString::fromLatin1(sources[i].table) + year, session.YearId)) {
            msg = QString::fromUtf16(sources[i].message);
            return false;
        }
    }
    return true;
}

QString CodeRangeEnd(const QString &prefix)
{
    return prefix + QString::fromUcs4(U"\U0010FFFF");
}

void UnitsHaveReportData(const TSession &session, const QString &unitCode, const QString &reportId,
                         const QString &repType, QString &found, bool wantData, int subtree, int connIndex,
                         const QString &tableName, const QString &unitType)
{
    found.clear();
    const int colsConn =
        (connIndex == kBudgetConn || connIndex == kFinalConn) ? connIndex : session.YearDb().Index();
    TAdoQuery units(kSysConn);
    const QString base =
        QStringLiteral("SELECT IsLeaf, UnitCode, Name, UnitTypeCode FROM Unit WHERE IsLeaf<>0 AND ");
    if (subtree == 1)
        AppSvr.OpenQuery(base + QStringLiteral("UnitCode >= ? AND UnitCode < ? AND CurYear=? ORDER BY ID"),
                         {unitCode, CodeRangeEnd(unitCode), session.Year}, units);
    else
        AppSvr.OpenQuery(base + QStringLiteral("UnitCode=? AND CurYear=? ORDER BY ID"),
                         {unitCode, session.Year}, units);
    const QString condition = repType == u"0" ? NumericCondition(reportId, colsConn, false) : QString();
    for (units.First(); !units.Eof(); units.Next()) {
        if (unitType != u"0" && units.Fields(3).toString() != unitType)
            continue;
        const QString code = units.Fields(1).toString();
        const int count = CountUnitRows(tableName, repType, condition, code, subtree == 1, connIndex);
        if (Decides(count, wantData)) {
            found = code + u' ' + units.Fields(2).toString();
            return;
        }
    }
}

bool CheckUnitsData(const QString &reportId, const QString &repType, const QString &unitType, bool wantData,
                    int connIndex, QString &list, TAdoQuery &units, const QString &tableName)
{
    const QString condition = repType == u"0" ? NumericCondition(reportId, connIndex, true) : QString();
    for (units.First(); !units.Eof(); units.Next()) {
        if (unitType != u"0" && units.AsString(QStringLiteral("UnitTypeCode")) != unitType)
            continue;
        const QString code = units.AsString(QStringLiteral("UnitCode"));
        const int count = CountUnitRows(tableName, repType, condition, code, false, connIndex);
        if (Decides(count, wantData))
            list += units.AsString(QStringLiteral("Name")) + u'\r';
    }
    return list.isEmpty();
}
