#pragma once

// An applied template reduced to what the unit registry reads (ReportM and
// ReportCol rows) with its report data table, shared by the unit tests and
// the unit benchmarks.

#include "core/Database.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace fixture
{
// A template of the year yearId of budget type in its yearly database db.
// columns: name -> field type (2 text, 7 date, 1/3/4 numbers); the caption
// column of a fixed-row template is named "xm".
inline int AddDataReport(int yearId, TConnection yearDb, TBudgetType type, const QString &caption,
                         const QString &table, int repType, const QMap<QString, int> &columns,
                         const QString &unitType = "0", bool applied = true)
{
    TDatabase &db = *yearDb;
    db.Exec("insert into ReportM(YearId, Caption, ShowStr, RepNum, RepType, BudgetType, UnitType, TableName, "
            "IsApply) values(?,?,?,?,?,?,?,?,?)",
            {yearId, caption, table, "1", repType, StoredBudgetType(type), unitType, table, applied ? 1 : 0});
    const int reportId = int(db.LastInsertId());
    QStringList definitions{"Id integer primary key autoincrement",
                            "UnitId integer",
                            "UnitCode varchar(200)",
                            "OutFlag integer",
                            "RecieveFlag integer",
                            "RowNum integer"};
    int colNum = 1;
    for (auto it = columns.begin(); it != columns.end(); ++it) {
        db.Exec("insert into ReportCol(ReportId, FName, FieldType, IsFiexedCol, ColNum) values(?,?,?,?,?)",
                {reportId, it.key(), it.value(), it.key() == "xm" ? 1 : 0, colNum++});
        const int type = it.value();
        definitions << it.key() + (type == 2 || type == 7 ? " varchar(50)"
                                   : type == 1            ? " integer"
                                                          : " double");
    }
    db.Exec(QString("create table %1 (%2)").arg(table, definitions.join(", ")));
    db.Exec(QString("create index %1_UnitCode on %1(UnitCode)").arg(table));
    return reportId;
}

} // namespace fixture
