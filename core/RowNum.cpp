/*
 * Renumbers the data rows of a fixed-row report unit by unit, so that RowNum follows Id from the
 * report's lowest template row.
 */
#include "core/Database.h"

void FillRowNum(TConnection db, const QString &reportId, const QStringList &unitCodes)
{
    const QVariant table = db->Value(QStringLiteral("select TableName from ReportM where Id=?"), {reportId});
    const QVariant minRow =
        db->Value(QStringLiteral("select Min(RowNum) from ReportFiexedRow where ReportId=?"), {reportId});
    // A report without fixed rows has no first row to count from: nothing to renumber.
    if (!IsValidIdentifier(table.toString()) || !minRow.isValid())
        return;
    const QString quoted = QuoteIdentifier(table.toString());
    QString sql = QStringLiteral("SELECT UnitCode, min(Id) as iid FROM ") + quoted;
    QVariantList params;
    if (!unitCodes.isEmpty()) {
        QStringList marks;
        for (const QString &code : unitCodes) {
            marks << QStringLiteral("?");
            params << code;
        }
        sql += QStringLiteral(" where UnitCode in (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    sql += QStringLiteral(" group by UnitCode");
    TAdoQuery query(db);
    query.Open(sql, params);
    const QString update = QStringLiteral("update %1 set RowNum=Id-? where UnitCode=?").arg(quoted);
    for (query.First(); !query.Eof(); query.Next()) {
        // The first Id of a unit lands on the lowest template row: with Id 41 and row 6, k is 35,
        // so Ids 41, 42 and 43 become rows 6, 7 and 8. A gap in the Ids leaves the same gap in
        // RowNum.
        const qint64 k = query.Fields(1).toLongLong() - minRow.toLongLong();
        db->Exec(update, {k, query.Fields(0)});
    }
}
