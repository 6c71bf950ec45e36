/*
 * Works out which attachment table belongs to a unit, whether the reports that attachment one
 * draws on are applied, and which units have rows that count as data. The two unit checks build
 * one column condition with FixedRowDataCondition, pass it with the code of a unit to
 * CountUnitRows and let Decides turn the count into a match. No result is kept between calls.
 * Failures surface as AppError, except in CheckAttachSourcesApplied, which turns them into a
 * message.
 */
#include "core/ReferenceData.h"

#include "core/Database.h"
#include "core/Public.h"
#include "platform/AppError.h"

#include <QStringList>

namespace
{
// Rows of the unit in the data table that count as data. Throws AppError
// when they cannot be counted: an unread table is not a table without data.
int CountUnitRows(TConnection db, const QString &table, const QString &repType, const QString &condition,
                  const QString &code, bool subtree)
{
    const QString quoted = QuoteIdentifier(table);
    // A fixed-row report counts the unit's own rows whatever subtree says. The brackets around the
    // condition matter: its terms are joined with or, and without them a filled row of another
    // unit would match.
    if (repType == u"0") {
        // No column that could count means no data; an empty pair of brackets would not be valid
        // SQL either.
        if (condition.isEmpty())
            return 0;
        return db
            ->Value(
                QStringLiteral("SELECT count(*) FROM %1 WHERE UnitCode=? AND (%2)").arg(quoted, condition),
                {code})
            .toInt();
    }
    if (repType == u"1") {
        if (subtree)
            return db->Count(
                QStringLiteral("SELECT * FROM %1 WHERE UnitCode >= ? AND UnitCode < ?").arg(quoted),
                {code, CodeRangeEnd(code)});
        return db->Count(QStringLiteral("SELECT * FROM %1 WHERE UnitCode=?").arg(quoted), {code});
    }
    // A kind other than 0 and 1 counts as no rows, so with wantData false its units are matches.
    return 0;
}

bool Decides(int count, bool wantData)
{
    return wantData ? count > 0 : count < 1;
}
} // namespace

QString FixedRowDataCondition(const QVariant &reportId, TConnection db, bool leaveOutTotals,
                              const QString &alias)
{
    TAdoQuery cols(db);
    cols.Open(
        QStringLiteral("SELECT FName, FieldType, IsFiexedCol FROM ReportCol WHERE ReportId=? ORDER BY Id"),
        {reportId});
    const QString prefix = alias.isEmpty() ? QString() : alias + QLatin1Char('.');
    QStringList terms;
    for (cols.First(); !cols.Eof(); cols.Next()) {
        const QString name = cols.Fields(0).toString().trimmed();
        const QString lower = name.toLower();
        // The name goes into the SQL text, so one that is no valid identifier is dropped along
        // with its term.
        if (!IsValidIdentifier(name) || (leaveOutTotals && (lower == u"paytotal" || lower == u"appropay")))
            continue;
        const QString column = prefix + QuoteIdentifier(name);
        const int type = cols.Fields(1).toInt();
        // Numeric columns count even when IsFiexedCol is set; it is looked at for text and date
        // columns only. A row whose numbers are 0 or null is no data by them, one with 0.5 is.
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
    // The year belongs to the name: type 02 outside the capital in 2006 gives
    // wwwfujianthreetwo2006.
    const QString type = unitTypeCode.trimmed();
    if (type == u"01")
        return (isAtBJ ? QStringLiteral("nnnfujiantwoone") : QStringLiteral("nnnfujianthreeone")) + y;
    if (type == u"02")
        return (isAtBJ ? QStringLiteral("wwwfujiantwotwo") : QStringLiteral("wwwfujianthreetwo")) + y;
    return {};
}

QString GetUnitAttachTable(TConnection db, const QString &unitId, int kind, int year)
{
    TAdoQuery unit(db);
    unit.Open(QStringLiteral("SELECT IsAtBJ, UnitTypeCode FROM Unit WHERE ID=? AND CurYear=?"),
              {unitId.toInt(), year});
    if (unit.Eof())
        return {};
    return AttachTableName(kind, unit.Fields(0).toInt() != 0, unit.Fields(1).toString(), year);
}

bool IsReportApplied(TConnection db, const QString &tableName, int yearId)
{
    return db->Count(QStringLiteral("SELECT Id FROM ReportM WHERE TableName=? AND ") +
                         YesNoSql(QStringLiteral("IsApply")) + QStringLiteral(" AND YearId=?"),
                     {tableName, yearId}) > 0;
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
    // Names are matched with the login year attached, so in a login of 2024 the table
    // nnnfujianoneone2023 matches neither list and the answer is true.
    if (tableName.compare(QStringLiteral("nnnfujianoneone") + year, Qt::CaseInsensitive) == 0)
        sources = inside;
    else if (tableName.compare(QStringLiteral("wwwfujianonetwo") + year, Qt::CaseInsensitive) == 0)
        sources = outside;
    if (!sources)
        return true;
    try {
        // The bound is the length of both lists; the first report that is not applied ends the
        // loop and supplies the message.
        for (int i = 0; i < 3; ++i) {
            if (!IsReportApplied(session.FinalDb, QString::fromLatin1(sources[i].table) + year,
                                 session.YearId)) {
                msg = QString::fromUtf16(sources[i].message);
                return false;
            }
        }
    } catch (const AppError &failure) {
        msg = QStringLiteral("sql执行失败！") + QLatin1Char('\r') + failure.message();
        return false;
    }
    return true;
}

QString CodeRangeEnd(const QString &prefix)
{
    // U+10FFFF is the highest code point, so it sorts after whatever follows the prefix: for 001
    // the range takes in 001, 001002 and 0015 but not 002.
    return prefix + QString::fromUcs4(U"\U0010FFFF");
}

void UnitsHaveReportData(const TSession &session, const QString &unitCode, const QString &reportId,
                         const QString &repType, QString &found, bool wantData, int subtree, TConnection db,
                         const QString &tableName, const QString &unitType)
{
    found.clear();
    const TConnection colsDb = (db == session.BudgetDb || db == session.FinalDb) ? db : session.YearDb();
    TAdoQuery units(session.SystemDb);
    // Units are read from the system database while rows are counted on db, so the two are matched
    // by code in the loop rather than joined.
    const QString base =
        QStringLiteral("SELECT IsLeaf, UnitCode, Name, UnitTypeCode FROM Unit WHERE IsLeaf<>0 AND ");
    if (subtree == 1)
        units.Open(base + QStringLiteral("UnitCode >= ? AND UnitCode < ? AND CurYear=? ORDER BY ID"),
                   {unitCode, CodeRangeEnd(unitCode), session.Year});
    else
        units.Open(base + QStringLiteral("UnitCode=? AND CurYear=? ORDER BY ID"), {unitCode, session.Year});
    // In a fixed-row report paytotal and appropay count here but not in CheckUnitsData, so a unit
    // with only those filled has data for this function and none for that one.
    const QString condition =
        repType == u"0" ? FixedRowDataCondition(reportId.toInt(), colsDb, false) : QString();
    for (units.First(); !units.Eof(); units.Next()) {
        if (unitType != u"0" && units.Fields(3).toString() != unitType)
            continue;
        const QString code = units.Fields(1).toString();
        const int count = CountUnitRows(db, tableName, repType, condition, code, subtree == 1);
        if (Decides(count, wantData)) {
            found = code + u' ' + units.Fields(2).toString();
            return;
        }
    }
}

bool CheckUnitsData(const QString &reportId, const QString &repType, const QString &unitType, bool wantData,
                    TConnection db, QString &list, TAdoQuery &units, const QString &tableName)
{
    const QString condition = repType == u"0" ? FixedRowDataCondition(reportId.toInt(), db, true) : QString();
    for (units.First(); !units.Eof(); units.Next()) {
        if (unitType != u"0" && units.AsString(QStringLiteral("UnitTypeCode")) != unitType)
            continue;
        const QString code = units.AsString(QStringLiteral("UnitCode"));
        const int count = CountUnitRows(db, tableName, repType, condition, code, false);
        if (Decides(count, wantData))
            list += units.AsString(QStringLiteral("Name")) + u'\r';
    }
    // list is not cleared first, so names it held before the call also make the result false.
    return list.isEmpty();
}
