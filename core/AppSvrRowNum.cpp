/*
 * Renumbers a report's data rows per unit by shifting each Id by a constant, so RowNum keeps the
 * spacing of the Ids. Both public overloads reduce their unit choice to an SQL filter plus bound
 * values and share one helper, which opens no transaction of its own.
 */
#include "core/AppSvr.h"

namespace
{
void fillRowNum(TAppSvr &svr, const QString &reportId, const QString &unitFilter,
                const QVariantList &filterParams, int index)
{
    const QVariant table =
        svr.GetValue(QStringLiteral("select TableName from ReportM where Id=?"), {reportId}, index);
    // Min over no rows still returns one row holding NULL, which arrives here as an invalid
    // QVariant.
    const QVariant minRow = svr.GetValue(
        QStringLiteral("select Min(RowNum) from ReportFiexedRow where ReportId=?"), {reportId}, index);
    // A report without fixed rows has no first row to count from: nothing to renumber.
    if (!IsValidIdentifier(table.toString()) || !minRow.isValid())
        return;
    const QString quoted = QuoteIdentifier(table.toString());
    QString sql = QStringLiteral("SELECT UnitCode, min(Id) as iid FROM ") + quoted;
    if (!unitFilter.trimmed().isEmpty())
        sql += QStringLiteral(" where UnitCode in ") + unitFilter;
    sql += QStringLiteral(" group by UnitCode");
    TAdoQuery query(index);
    svr.OpenQuery(sql, filterParams, query, index);
    const QString update = QStringLiteral("update %1 set RowNum=Id-? where UnitCode=?").arg(quoted);
    for (query.First(); !query.Eof(); query.Next()) {
        // With first fixed row 5 and lowest Id 120, k is 115: Id 120 gets RowNum 5, Id 121 gets 6.
        const qint64 k = query.Fields(1).toLongLong() - minRow.toLongLong();
        svr.ExecSQL(update, {k, query.Fields(0)}, index);
    }
}
} // namespace

void TAppSvr::FillRowNum(const QString &reportId, const QString &unitFilter, int index)
{
    fillRowNum(*this, reportId, unitFilter, {}, index);
}

void TAppSvr::FillRowNum(const QString &reportId, const QStringList &unitCodes, int index)
{
    // An empty list means all units, not none.
    if (unitCodes.isEmpty()) {
        fillRowNum(*this, reportId, QString(), {}, index);
        return;
    }
    QStringList marks;
    QVariantList params;
    // One placeholder per code keeps marks and params in step: three codes give (?,?,?).
    for (const QString &code : unitCodes) {
        marks << QStringLiteral("?");
        params << code;
    }
    fillRowNum(*this, reportId, QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')'), params,
               index);
}
