/*
 * Turns stored query conditions into parameterised SQL and builds the unit queries on top of it.
 * Saved rows are first typed against the report's columns, then BuildConditionSQL checks them and
 * joins them into one fragment. MatchingUnitCodes runs that fragment itself, while
 * ResultUnitTreeSQL returns a statement for the caller to run. Throughout, parameters must be
 * appended in the order their question marks appear in the text, because they are bound by
 * position.
 */
#include "query/QueryConditions.h"

#include "core/Database.h"
#include "core/FieldTypes.h"
#include "core/Public.h"
#include "core/ReportKind.h"
#include "platform/AppError.h"
#include "query/SavedQuery.h"

#include <QHash>

namespace
{

// FName -> FieldType of the report's columns, keys in lower case.
QHash<QString, int> reportColumns(TConnection db, int reportId)
{
    // Keys are trimmed and lower-cased, so each lookup has to treat the name the same way or it
    // will miss the column.
    QHash<QString, int> columns;
    TAdoQuery q(db);
    q.Open(QStringLiteral("select FName, FieldType from ReportCol where ReportId=?"), {reportId});
    for (; !q.Eof(); q.Next())
        columns.insert(q.Fields(0).toString().trimmed().toLower(), q.Fields(1).toInt());
    return columns;
}

// A table name cannot be bound as a parameter and has to go into the statement text, hence the
// check before it is quoted.
QString tableSql(const QString &tableName)
{
    if (!IsValidIdentifier(tableName))
        throw AppError(QStringLiteral("报表数据表名不正确：") + tableName);
    return QuoteIdentifier(tableName);
}

// One comparison: column op value, or, for LIKE, the value as a prefix.
QString comparison(const QString &column, const TQueryCondition &c, const QVariant &value,
                   QVariantList &params)
{
    // The value is bound twice, once for its length and once for the comparison. With "01", the
    // first two characters of "0102" are compared and match. Percent signs and underscores in the
    // value are ordinary characters here, unlike in SQL's own LIKE.
    if (c.Relation.toUpper() == QStringLiteral("LIKE")) {
        params << value << value;
        return QStringLiteral("substr(CAST(%1 AS TEXT),1,length(?))=?").arg(column);
    }
    params << value;
    return QStringLiteral("%1%2?").arg(column, c.Relation);
}
} // namespace

TQueryConditions LoadSavedConditionRows(const TSession &session, int definitionId)
{
    const auto definition = LoadQueryDefinition(session.SystemDb, definitionId);
    if (!definition)
        throw AppError(QStringLiteral("查询条件不存在！"));
    // Column types come from the yearly database of the definition's budget type, while the
    // definition itself comes from the system database.
    return TypedConditions(QueryYearDb(session, definition->BudgetType), definition->Conditions,
                           definition->ReportId);
}

TQueryConditions TypedConditions(TConnection db, const QVector<TSavedQueryCondition> &rows, int reportId)
{
    const QHash<QString, int> columns = reportColumns(db, reportId);
    TQueryConditions conditions;
    for (const TSavedQueryCondition &row : rows) {
        // Starts out as a unit column, type 2 and row 0. The saved row number is taken over only
        // when the report has a column of that name.
        TQueryCondition c{row.ColField, row.Relation, row.ConditionValue, row.ConnectRelation, 2, 0};
        const auto found = columns.constFind(row.ColField.trimmed().toLower());
        if (found != columns.constEnd()) {
            c.FieldType = found.value();
            c.RowNum = row.RowNum;
        }
        conditions << c;
    }
    return conditions;
}

TSqlFragment BuildConditionSQL(TConnection db, const TQueryConditions &conditions, int reportId, int repType)
{
    TSqlFragment fragment;
    if (conditions.isEmpty())
        return fragment;
    const QHash<QString, int> columns = reportColumns(db, reportId);
    const QStringList unitColumns = db->FieldNames(QStringLiteral("Unit"));
    QString sql;
    for (int i = 0; i < conditions.size(); ++i) {
        const TQueryCondition &c = conditions[i];
        const QString name = c.ColField.trimmed();
        // The relation becomes part of the statement text in comparison, so it has to be a known
        // one before any term is built.
        if (RelationCaption(c.Relation).isEmpty())
            throw AppError(QStringLiteral("查询条件的关系不正确：") + c.Relation);
        // The connector of the last condition is not checked, as no term follows that would use
        // it.
        if (i + 1 < conditions.size() && ConnectCaption(c.ConnectRelation).isEmpty())
            throw AppError(QStringLiteral("查询条件的连接关系不正确：") + c.ConnectRelation);
        if (!IsValidIdentifier(name))
            throw AppError(QStringLiteral("查询条件中的列不存在：") + name);
        QString term;
        const auto reportColumn = columns.constFind(name.toLower());
        // The report's columns are searched first, so a name found both there and in Unit means
        // the report column.
        if (reportColumn == columns.constEnd()) {
            if (!unitColumns.contains(name, Qt::CaseInsensitive))
                throw AppError(QStringLiteral("查询条件中的列不存在：") + name);
            const QString column = QStringLiteral("b.") + QuoteIdentifier(name);
            const QVariant value = name.compare(QStringLiteral("IsAtBJ"), Qt::CaseInsensitive) == 0
                                       ? QVariant(ParseYesNo(c.ConditionValue) ? 1 : 0)
                                       : QVariant(c.ConditionValue);
            term = comparison(column, c, value, fragment.Params);
        } else {
            const QString column = QStringLiteral("a.") + QuoteIdentifier(name);
            const int type = reportColumn.value();
            QVariant value = c.ConditionValue;
            if (type == kFieldYesNo) {
                value = ParseYesNo(c.ConditionValue) ? 1 : 0;
            } else if (isNumberType(type) || repType != kListReport) {
                bool ok = false;
                const double number = c.ConditionValue.trimmed().toDouble(&ok);
                if (!ok)
                    throw AppError(QStringLiteral("查询条件的值不是数字：") + c.ConditionValue);
                value = number;
            }
            term = comparison(column, c, value, fragment.Params);
            // Here a column name alone does not identify a cell, so the term is tied to its sheet
            // row. For value 100 in row 5 the parameters are 100, then 5, as in the text.
            if (repType != kListReport) {
                term = QStringLiteral("(%1 and a.RowNum=?)").arg(term);
                fragment.Params << c.RowNum;
            }
        }
        // The connector stored on a row links it to the next one, hence i - 1. The brackets
        // enforce the left-to-right order: t1 OR t2 AND t3 becomes ((t1 OR t2) AND t3), where SQL
        // alone would do the AND first.
        sql = i == 0
                  ? term
                  : QStringLiteral("(%1 %2 %3)").arg(sql, conditions[i - 1].ConnectRelation.toUpper(), term);
    }
    fragment.Sql = conditions.size() == 1 ? QStringLiteral("(%1)").arg(sql) : sql;
    return fragment;
}

TMatchingUnits MatchingUnitCodes(TConnection db, const TQueryConditions &conditions, int reportId,
                                 int repType, const QString &tableName)
{
    TMatchingUnits result;
    const TSqlFragment fragment = BuildConditionSQL(db, conditions, reportId, repType);
    if (fragment.isEmpty())
        return result;
    // Tells an empty list because nothing was asked from an empty list because no unit matched.
    result.HasConditions = true;
    TAdoQuery q(db);
    q.Open(QStringLiteral("select distinct trim(b.UnitCode) from %1 a, Unit b where a.UnitId=b.Id and %2 "
                          "order by 1")
               .arg(tableSql(tableName), fragment.Sql),
           fragment.Params);
    for (; !q.Eof(); q.Next())
        result.Codes << q.Fields(0).toString();
    return result;
}

TSqlFragment ResultUnitTreeSQL(TConnection db, const TQueryConditions &conditions, int reportId, int repType,
                               const QString &unitType, const QString &tableName, int year)
{
    // An empty unit type and "0" both mean that the type does not restrict the units.
    const bool oneType = !unitType.isEmpty() && unitType != QStringLiteral("0");
    const TSqlFragment fragment = BuildConditionSQL(db, conditions, reportId, repType);
    if (fragment.isEmpty()) {
        if (!oneType)
            return {QStringLiteral("select * from Unit where CurYear=? order by UnitCode"), {year}};
        return UnitsWithAncestors(
            QStringLiteral("select UnitCode from Unit where CurYear=? and IsLeaf<>0 and UnitTypeCode=?"),
            {year, unitType}, year);
    }
    QString inner = QStringLiteral("select distinct a.UnitCode from %1 a, Unit b where b.Id=a.UnitId and %2")
                        .arg(tableSql(tableName), fragment.Sql);
    QVariantList params = fragment.Params;
    if (oneType) {
        // This question mark stands after those of the fragment, so its value is appended last.
        inner += QStringLiteral(" and b.IsLeaf<>0 and b.UnitTypeCode=?");
        params << unitType;
    }
    return UnitsWithAncestors(inner, params, year);
}

TSqlFragment UnitsWithAncestors(const QString &codesSql, const QVariantList &params, int year)
{
    // A unit is kept when its code is the beginning of a selected code: for "0102" that is "01"
    // and "0102" itself. Selected units can share ancestors, so distinct removes the repeats. The
    // year follows params because codesSql stands earlier in the text.
    return {QStringLiteral("select distinct c.* from Unit c, (%1) d where c.CurYear=? and "
                           "instr(d.UnitCode, c.UnitCode)=1 order by c.UnitCode")
                .arg(codesSql),
            params + QVariantList{year}};
}
