/*
 * Manages the stored pairs that say which column of a source report fills which column of a target
 * report, and supplies the choices for making them. Years, reports and columns are read from the
 * databases passed in; a chosen pair can be carried as one text through PairCode and
 * SplitPairCode. MissingRequiredMatch names a kind of column still unmatched, and SaveImportSet
 * replaces the target's whole set. Nothing is kept between calls.
 */
#include "entry/ImportSettings.h"

#include "core/Database.h"
#include "platform/AppError.h"
#include "platform/HomeFolder.h"
#include "platform/Paths.h"

#include <QFileInfo>

#include <functional>

namespace
{
// SplitPairCode cuts at its first occurrence, so neither Id nor FName of the target may contain
// it.
const QString kPairSeparator = QStringLiteral("<=>");

QString YesNo(bool v)
{
    return v ? QStringLiteral("-1") : QStringLiteral("0");
}

// Takes more than YesNo writes: 1 and True also count as yes. Other texts, an empty one included,
// mean no.
bool ReadYesNo(const QString &text)
{
    const QString t = text.trimmed();
    return t == QStringLiteral("-1") || t == QStringLiteral("1") ||
           t.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0;
}

// The braces fill TImportSetRow by position, so this order has to follow the order of its members.
QList<TImportSetRow> ReadRows(TAdoQuery &q)
{
    QList<TImportSetRow> rows;
    for (q.First(); !q.Eof(); q.Next())
        rows.append(
            {q.AsString(QStringLiteral("AimColName")), q.FieldByName(QStringLiteral("SourceYear")).toInt(),
             q.FieldByName(QStringLiteral("SourceDataType")).toInt(),
             q.AsString(QStringLiteral("SourceRepTab")), q.AsString(QStringLiteral("SourceColName"))});
    return rows;
}

// Statements built on it bind year, stored budget type and table first, in this order, before
// values of their own.
const QString kTargetWhere = QStringLiteral("AimYear=? AND AimDataType=? AND AimRepTab=?");
} // namespace

// Seven fields by position, which ParseColumnCode reads back by index: Id 12, name Name, type 1,
// size 20, no flags and sheet column 3 give 12|Name|1|20|0|0|3. The caption is not carried, and a
// | inside Id or FName would shift the fields after it.
QString ColumnCode(const TThisItemData &c)
{
    return QStringList{c.Id,
                       c.FName,
                       QString::number(c.FieldType),
                       QString::number(c.SizeNum),
                       YesNo(c.IsCheckOnce),
                       YesNo(c.IsQuate),
                       QString::number(c.ColNum)}
        .join(u'|');
}

// value() yields an empty string past the end, so a short code gives zeros and false for what it
// lacks; no error is reported.
TThisItemData ParseColumnCode(const QString &code)
{
    const QStringList items = code.split(u'|');
    TThisItemData c;
    c.Id = items.value(0);
    c.FName = items.value(1);
    c.FieldType = items.value(2).toInt();
    c.SizeNum = items.value(3).toInt();
    c.IsCheckOnce = ReadYesNo(items.value(4));
    c.IsQuate = ReadYesNo(items.value(5));
    c.ColNum = items.value(6).toInt();
    return c;
}

QString PairCode(const TThisItemData &target, const TThisItemData &source)
{
    return ColumnCode(target) + kPairSeparator + ColumnCode(source);
}

// Without a separator it returns false and leaves both outputs untouched. The halves themselves
// are not checked.
bool SplitPairCode(const QString &code, TThisItemData &target, TThisItemData &source)
{
    const int at = code.indexOf(kPairSeparator);
    if (at < 0)
        return false;
    target = ParseColumnCode(code.left(at));
    source = ParseColumnCode(code.mid(at + kPairSeparator.size()));
    return true;
}

QList<TThisItemData> ReadImportColumns(TConnection db, const QString &reportId, const TColumnFilter &filter)
{
    QString sql =
        QStringLiteral("SELECT Id, FName, FieldType, SizeNum, ColNum, IsCheckOnce, IsQuate, Caption "
                       "FROM ReportCol WHERE ReportId=? AND IsCanculate=0 AND FieldType<>5");
    // Has to grow in step with the question marks appended to sql, since values are bound by
    // position.
    QVariantList params{reportId};
    // 0 means no restriction by type.
    if (filter.FieldType != 0) {
        sql += QStringLiteral(" AND FieldType=?");
        params << filter.FieldType;
    }
    // One mark for each Id: three excluded Ids give NOT IN (?,?,?).
    if (!filter.ExcludeIds.isEmpty()) {
        QStringList marks;
        for (const QString &id : filter.ExcludeIds) {
            marks << QStringLiteral("?");
            params << id;
        }
        sql += QStringLiteral(" AND Id NOT IN (%1)").arg(marks.join(u','));
    }
    sql += QStringLiteral(" ORDER BY ColNum");
    TAdoQuery q(db);
    q.Open(sql, params);
    // The 2010 attachment two carries a column "ee" that has no counterpart
    // in any other year.
    const bool dropEe = filter.LoginYear == 2010 &&
                        filter.TargetTable.contains(QStringLiteral("fujiantwo"), Qt::CaseInsensitive);
    QList<TThisItemData> columns;
    for (; !q.Eof(); q.Next()) {
        TThisItemData c;
        c.Id = q.Fields(0).toString();
        c.FName = q.Fields(1).toString();
        if (dropEe && c.FName.trimmed().compare(QStringLiteral("ee"), Qt::CaseInsensitive) == 0)
            continue;
        c.FieldType = q.Fields(2).toInt();
        c.SizeNum = q.Fields(3).toInt();
        c.ColNum = q.Fields(4).toInt();
        c.IsCheckOnce = q.Fields(5).toInt() != 0;
        c.IsQuate = q.Fields(6).toInt() != 0;
        c.Caption = q.Fields(7).toString().trimmed();
        columns << c;
    }
    return columns;
}

// Includes the year after the login year: for 2012 the list may run up to 2013. The entries carry
// the suffix 年, so they are display texts and not bare numbers.
QStringList ImportSourceYears(TConnection systemDb, int loginYear)
{
    TAdoQuery q(systemDb);
    q.Open(QStringLiteral("SELECT DISTINCT CurYear FROM Years WHERE CurYear<=? ORDER BY CurYear"),
           {loginYear + 1});
    QStringList years;
    for (; !q.Eof(); q.Next())
        years << q.Fields(0).toString().trimmed() + QStringLiteral("年");
    return years;
}

bool OffersSourceReports(int sourceYear, int sourceType, const TImportTarget &target)
{
    if (sourceType == 1 && (sourceYear == 2006 || sourceYear == 2007))
        return false;
    // The same year with the same type is the target's own database. The same year with another
    // type is still offered.
    return !(sourceYear == target.Year && sourceType == StoredBudgetType(target.BudgetType));
}

// An empty path, a missing file and a failed open all give false, so the caller cannot tell them
// apart. source is touched only in the last step.
bool OpenImportSource(TConnection systemDb, TDatabase &source, int sourceYear, int sourceType)
{
    const QVariant path = systemDb->Value(
        QStringLiteral("SELECT DataPath FROM OperationDatabase WHERE CurYear=? AND DataType=?"),
        {sourceYear, sourceType});
    if (path.isNull() || path.toString().trimmed().isEmpty())
        return false;
    const QString file = ResolvePath(JoinPath(HomeFolder(), path.toString().trimmed()));
    if (!QFileInfo::exists(file))
        return false;
    return source.Open(file);
}

QList<TRptData> ReadSourceReports(TConnection source, int sourceYear, int sourceType, int moneyUnit)
{
    TAdoQuery q(source);
    // The year is matched through Years.CurYear, because YearId is only a key into the Years table
    // of that same database.
    q.Open(QStringLiteral("SELECT rm.Id, rm.TableName, rm.RepNum, rm.ShowStr FROM ReportM rm, Years ye "
                          "WHERE rm.YearId=ye.ID AND ye.CurYear=? AND rm.BudgetType=? AND rm.RepType=1 "
                          "AND rm.IsApply=1 AND rm.MoneyUnit=? ORDER BY rm.Id"),
           {sourceYear, sourceType, moneyUnit});
    QList<TRptData> reports;
    for (; !q.Eof(); q.Next())
        reports.append({q.Fields(0).toString(), q.Fields(1).toString(),
                        q.Fields(2).toString() + u' ' + q.Fields(3).toString()});
    return reports;
}

// Returns the target's pairs whatever their source, in the order of their rowids; the overload
// below narrows them to one source and gives an empty list when the set was saved for another.
QList<TImportSetRow> ReadImportSet(TConnection systemDb, const TImportTarget &target)
{
    TAdoQuery q(systemDb);
    q.Open(QStringLiteral("SELECT * FROM ImportSet WHERE ") + kTargetWhere +
               QStringLiteral(" ORDER BY rowid"),
           {target.Year, StoredBudgetType(target.BudgetType), target.Table});
    return ReadRows(q);
}

QList<TImportSetRow> ReadImportSet(TConnection systemDb, const TImportTarget &target, int sourceYear,
                                   int sourceType, const QString &sourceTable)
{
    // Text columns of ImportSet compare without case, as table and field
    // names do everywhere.
    TAdoQuery q(systemDb);
    // The source table is bound before the source type, as the statement has them; the parameter
    // list of the function has them the other way round.
    q.Open(QStringLiteral("SELECT * FROM ImportSet WHERE ") + kTargetWhere +
               QStringLiteral(" AND SourceYear=? AND SourceRepTab=? AND SourceDataType=? ORDER BY rowid"),
           {target.Year, StoredBudgetType(target.BudgetType), target.Table, sourceYear, sourceTable,
            sourceType});
    return ReadRows(q);
}

// Returns the message of the first rule with an unmatched column, or nothing when no rule is
// broken. matchedTargetIds has to hold ReportCol.Id values as text.
std::optional<QString> MissingRequiredMatch(TConnection yearDb, const QString &reportId,
                                            const TImportTarget &target, const QStringList &matchedTargetIds)
{
    TAdoQuery q(yearDb);
    // The left join keeps columns without a ReportQuate entry, which the ID and date rules still
    // have to see.
    q.Open(QStringLiteral("SELECT rc.Id, rc.IsCheckOnce, rc.IsQuate, rc.FieldType, rq.TableName "
                          "FROM ReportCol rc LEFT JOIN ReportQuate rq ON rc.Id=rq.ColId "
                          "WHERE rc.ReportId=? AND rc.IsCanculate=0 AND rc.FieldType<>5 ORDER BY rc.ColNum"),
           {reportId});
    struct Rule {
        // Judges the row q stands on, through the reference the lambdas capture, so it has a
        // meaning only inside the loop over q.
        std::function<bool()> applies;
        QString message;
    };
    // Compares the first 14 characters, with case, so table names that go on after this prefix
    // count too.
    const bool stdDutyTable = target.Table.left(14) == QStringLiteral("nnnfujianthree");
    const Rule rules[] = {
        {[&] { return q.Fields(1).toInt() != 0; }, QStringLiteral("请匹配本报表的身份证列")},
        {[&] {
             return stdDutyTable && q.Fields(2).toInt() != 0 &&
                    q.Fields(4).toString().trimmed() == QStringLiteral("StandardDuty");
         },
         QStringLiteral("请匹配本报表的标准职务列")},
        {[&] { return q.Fields(3).toInt() == 7; }, QStringLiteral("请匹配本报表的日期类型列")},
    };
    // Rules outside, columns inside: with an ID column and a date column both unmatched, the ID
    // message wins whatever their order in the report. First() is needed because each rule walks
    // the same result again.
    for (const Rule &rule : rules)
        for (q.First(); !q.Eof(); q.Next())
            if (rule.applies() && !matchedTargetIds.contains(q.Fields(0).toString()))
                return rule.message;
    return std::nullopt;
}

void SaveImportSet(TConnection systemDb, const TImportTarget &target, int sourceYear, int sourceType,
                   const QString &sourceTable, const QList<QPair<QString, QString>> &pairs)
{
    const int aimType = StoredBudgetType(target.BudgetType);
    // Without the transaction a failed insert would leave the target with its old pairs gone and
    // only some of the new ones stored.
    TTransaction transaction(systemDb);
    systemDb->Exec(QStringLiteral("DELETE FROM ImportSet WHERE ") + kTargetWhere,
                   {target.Year, aimType, target.Table});
    // The order of the list matters, since the pairs are read back by rowid. An empty list leaves
    // the target without settings, and PrepareEarlierImport then refuses the import.
    for (const auto &[aimColumn, sourceColumn] : pairs)
        systemDb->Exec(QStringLiteral("INSERT INTO ImportSet (AimYear, AimDataType, AimRepTab, AimColName, "
                                      "SourceYear, SourceDataType, SourceRepTab, SourceColName) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                       {target.Year, aimType, target.Table, aimColumn, sourceYear, sourceType, sourceTable,
                        sourceColumn});
    transaction.Commit();
}

// Removes the target's pairs whatever their source. A single statement is atomic by itself and
// needs no transaction around it.
void DeleteImportSet(TConnection systemDb, const TImportTarget &target)
{
    systemDb->Exec(QStringLiteral("DELETE FROM ImportSet WHERE ") + kTargetWhere,
                   {target.Year, StoredBudgetType(target.BudgetType), target.Table});
}
