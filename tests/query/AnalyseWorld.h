#pragma once

// Two business years, 2025 and 2026, each with a budget and a final-accounts
// database holding a report data table "gz<year>" (amount je, count rs) for
// two units: 001001 (行政单位, 京内) and 001002 (事业单位, 京外). Row 4 holds
// the amounts below; row 5 a large amount that no bar of row 4 may count.
//
//            2025 预算  2025 决算  2026 预算  2026 决算
//   001001      10         11         30         31
//   001002      20         21         40         41

#include "tests/support/QStringPrinter.h"
#include "tests/support/TestHome.h"
#include "tests/templates/TemplateFixture.h"

#include "core/Session.h"
#include "query/AnalyseTables.h"

#include <QStringList>

// Every row of a statement on the system database, fields joined by "|".
inline QStringList TableRows(TConnection db, const QString &sql, const QVariantList &params = {})
{
    TAdoQuery q(db);
    q.Open(sql, params);
    QStringList rows;
    for (; !q.Eof(); q.Next()) {
        QStringList fields;
        for (int i = 0; i < q.FieldCount(); ++i)
            fields << q.Fields(i).toString();
        rows << fields.join(u'|');
    }
    return rows;
}

class AnalyseWorld
{
public:
    // withReports: every yearly database also holds the template of report
    // 01 工资表 over its table gz<year> (see AddReport).
    explicit AnalyseWorld(bool withReports = false)
    {
        year2025 = home.createYear(2025);
        fillYear(2025, {10, 11, 20, 21}, withReports);
        year2026 = home.createYear(2026);
        fillYear(2026, {30, 31, 40, 41}, withReports);
    }

    TConnection sys() const { return home.session().SystemDb; }

    // The login of the world: its last year and the code rule above.
    TSession session() const
    {
        TSession s = home.session();
        s.CodeLevels = QStringLiteral("3333");
        return s;
    }

    // Report 1 "01 工资表" over table gz<year>: a fixed caption column 项目,
    // a text column 备注 and the numeric columns 3 金额 (je) and 4 人数 (rs);
    // fixed rows 工资 (RowNum 4) and 合计 (RowNum 5).
    static void AddReport(TConnection db, int year)
    {
        db->Exec(QStringLiteral("INSERT INTO ReportM (Id, Caption, ShowStr, RepNum, RepType, TableName) "
                                "VALUES (1, 'gz', '工资表', '01', 0, ?)"),
                 {QStringLiteral("gz%1").arg(year)});
        db->Exec(QStringLiteral("INSERT INTO ReportCol (ReportId, FName, FieldType, Caption, IsFiexedCol, "
                                "ColNum) VALUES (1, 'xm', 1, '项目', 1, 1), (1, 'bz', 2, '备注', 0, 2), "
                                "(1, 'je', 3, '金额', 0, 3), (1, 'rs', 1, '人数', 0, 4)"));
        db->Exec(QStringLiteral("INSERT INTO ReportFiexedRow (ReportId, ShowStr, RowNum) VALUES "
                                "(1, '合计', 5), (1, '工资', 4)"));
    }

    static void createTable(TConnection db, const QString &name)
    {
        db->Exec(QStringLiteral("CREATE TABLE %1 (Id INTEGER PRIMARY KEY AUTOINCREMENT, UnitId INTEGER, "
                                "UnitCode VARCHAR(200), OutFlag INTEGER, RecieveFlag INTEGER, "
                                "RowNum INTEGER, je REAL, rs INTEGER)")
                     .arg(name));
    }

    static void addRow(TConnection db, const QString &table, int unitId, int rowNum, double amount,
                       int count = 0)
    {
        db->Exec(QStringLiteral("INSERT INTO %1 (UnitId, UnitCode, OutFlag, RecieveFlag, RowNum, je, rs) "
                                "SELECT ID, UnitCode, 0, 0, ?, ?, ? FROM Unit WHERE ID=?")
                     .arg(table),
                 {rowNum, amount, count, unitId});
    }

    int addUnit(int year, const QString &code, const QString &name, const QString &typeCode, bool atBJ) const
    {
        const TConnection sys = home.session().SystemDb;
        sys->Exec(
            QStringLiteral("INSERT INTO Unit (CurYear, Dept_Code, UnitTypeCode, UnitTypeName, UnitCode, "
                           "ParenCode, IsDept, IsLeaf, IDClass, Name, IsAtBJ) VALUES (?, ?, ?, ?, ?, ?, ?, "
                           "?, ?, ?, ?)"),
            {year, code.left(3), typeCode,
             typeCode == QLatin1String("01") ? QStringLiteral("行政单位") : QStringLiteral("事业单位"), code,
             code.size() > 3 ? code.left(code.size() - 3) : QString(), code.size() == 3 ? 1 : 0,
             code.size() > 3 ? 1 : 0, code.size() / 3, name, atBJ ? 1 : 0});
        return int(sys->LastInsertId());
    }

    // A value row of table "<table><year>" of a year and budget type ("1"/"2").
    TAnalyseValueRow row(int year, const QString &budgetType, QList<TAnalyseCondition> conditions = {},
                         const QString &table = QStringLiteral("gz")) const
    {
        TAnalyseValueRow r;
        r.YearId = year == 2025 ? year2025 : year2026;
        r.BudgetType = budgetType;
        r.TableName = table + QString::number(year);
        r.ColField = QStringLiteral("je");
        r.ColName = QStringLiteral("3 金额");
        r.RowNum = 4;
        r.Conditions = std::move(conditions);
        return r;
    }

    static TAnalyseCondition condition(const QString &field, int rowNum, const QString &op,
                                       const QString &value, const QString &next = {})
    {
        return {0, field, field, rowNum, op, value, next};
    }

    // A definition of the login year (2026, the last one created) drawn over
    // (x, series), each given as field, min and max.
    static TAnalyseDefinition definition(const QString &name, const QStringList &x, const QStringList &series,
                                         QList<TAnalyseValueRow> rows)
    {
        TAnalyseDefinition d;
        d.CurYear = 2026;
        d.GatherName = name;
        d.Remark = name + QStringLiteral("说明");
        d.GatherCol = x.value(0);
        d.GatherMin = x.value(1);
        d.GatherMax = x.value(2);
        d.ReferCol = series.value(0);
        d.ReferMin = series.value(1);
        d.ReferMax = series.value(2);
        d.Rows = std::move(rows);
        return d;
    }

    TestHome home;
    int year2025 = 0;
    int year2026 = 0;
    int unit2026a = 0;

private:
    void fillYear(int year, const QList<double> &amounts, bool withReports)
    {
        const QString table = QStringLiteral("gz%1").arg(year);
        const int a =
            addUnit(year, QStringLiteral("001001"), QStringLiteral("机关本级"), QStringLiteral("01"), true);
        const int b =
            addUnit(year, QStringLiteral("001002"), QStringLiteral("直属单位"), QStringLiteral("02"), false);
        if (year == 2026)
            unit2026a = a;
        for (const TConnection db : {home.session().BudgetDb, home.session().FinalDb}) {
            createTable(db, table);
            const int column = db == home.session().BudgetDb ? 0 : 1;
            addRow(db, table, a, 4, amounts[column]);
            addRow(db, table, b, 4, amounts[2 + column]);
            addRow(db, table, a, 5, 1000);
            if (withReports)
                AddReport(db, year);
        }
    }
};
