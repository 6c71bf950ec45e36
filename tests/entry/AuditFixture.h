/*
 * Builds a small budget year in a test home and runs the data audit over it. AddUnit writes units
 * through the system connection; reports, formulas and data rows go through the budget connection
 * that Db returns. AddReport comes before the calls that fill or link a report, because the Report
 * it returns holds the ids AddFormula stores and the row numbers PutFixedRows writes. Audit and
 * AuditRun then select the units by id, run the audit into a listing and hand back its verdict
 * with the listing's text.
 */
#pragma once

// The smallest year that shows formulas and audits: units, fixed-row and list
// reports with their template rows and data tables, formula cells, and a
// sheet model filled like the data-entry window fills it.

#include "core/Database.h"
#include "core/Session.h"
#include "entry/AuditEngine.h"
#include "entry/ColumnInfo.h"
#include "platform/Gbk.h"
#include "tests/support/TestHome.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace auditfx
{
// The one-argument constructor is implicit, so a column list can be written as plain UTF-8 names;
// such a column gets FieldType 4 and its name as caption.
struct Column {
    Column(const char *name) : FName(QString::fromUtf8(name)) {}
    Column(const QString &name, int type, const QString &caption = {})
        : FName(name), FieldType(type), Caption(caption)
    {
    }
    QString FName;
    int FieldType = 4; // 1 integer, 2 text, 3/4 decimals, 5 serial, 6 yes/no, 7 date
    QString Caption;
    bool IsCheckOnce = false;
    QString QuoteTable; // Duty / StandardDuty
    int DateStyle = 22;
    int SizeNum = 0;
};

// What AddReport stored, kept so later calls need no lookup. ColIds maps a column's FName to its
// ReportCol id; RowIds stays empty for a report made without fixed rows.
struct Report {
    int Id = 0;
    QString Table;
    int StartRow = 0;
    int MoneyUnit = 0;
    QHash<QString, int> ColIds;
    QHash<int, int> RowIds; // RowNum -> ReportFiexedRow.RowId
    QList<Column> Columns;
};

// The business year every audit world is made for (TestHome::createYear).
constexpr int kYear = 2026;

// The year's budget database of the session (TestHome::createYear), where
// every audit world keeps its reports.
inline TDatabase &Db(const TSession &s)
{
    // The session keeps ownership: its budget connection must be set and must outlive the
    // reference.
    return *s.BudgetDb;
}

// Adds a leaf unit that is no department. The returned id is what the row helpers take as unitId
// and the audits in unitIds.
inline int AddUnit(const TSession &s, const QString &code, const QString &name, const QString &type = "01",
                   bool atBJ = false)
{
    s.SystemDb->Exec("insert into Unit(CurYear, UnitCode, Name, UnitTypeCode, IsLeaf, IsDept, IsAtBJ) "
                     "values(?,?,?,?,1,0,?)",
                     {kYear, code, name, type, atBJ ? 1 : 0});
    return int(s.SystemDb->LastInsertId());
}

inline Report AddReport(const TSession &s, const QString &table, int repType, const QList<Column> &columns,
                        int startRow = 5, int fixedRows = 0, int moneyUnit = 0, const QString &unitType = "0",
                        bool applied = true)
{
    TDatabase &db = Db(s);
    // The texts derive from the table name: gz2026 gives the ShowStr gz2026表 and the RepNum
    // Rgz2026.
    db.Exec("insert into ReportM(YearId, Caption, ShowStr, RepNum, RepType, BudgetType, UnitType, TableName, "
            "IsApply, StartRow, MoneyUnit, AdaptScope) values(?,?,?,?,?,?,?,?,?,?,?,0)",
            {s.YearId, table, table + "表", "R" + table, repType, StoredBudgetType(TBudgetType::Budget),
             unitType, table, applied ? 1 : 0, startRow, moneyUnit});
    Report r;
    // Taken before the column inserts below, since each insert on this connection replaces the
    // last id.
    r.Id = int(db.LastInsertId());
    r.Table = table;
    r.StartRow = startRow;
    r.MoneyUnit = moneyUnit;
    r.Columns = columns;
    // Id grows with each insert, which is why the smallest Id in Cell and SetCell means the row
    // saved first.
    QStringList defs{"Id integer primary key autoincrement",
                     "UnitId integer",
                     "UnitCode varchar(200)",
                     "OutFlag integer",
                     "RecieveFlag integer",
                     "RowNum integer"};
    int colNum = 1;
    for (const Column &c : columns) {
        db.Exec("insert into ReportCol(ReportId, FName, FieldType, Caption, IsCheckOnce, IsQuate, ColNum, "
                "DateStyle, SizeNum) values(?,?,?,?,?,?,?,?,?)",
                {r.Id, c.FName, c.FieldType, c.Caption.isEmpty() ? c.FName : c.Caption, c.IsCheckOnce ? 1 : 0,
                 c.QuoteTable.isEmpty() ? 0 : 1, colNum++, c.DateStyle, c.SizeNum});
        // Must precede the ReportQuate insert, which would otherwise supply its own id here.
        r.ColIds.insert(c.FName, int(db.LastInsertId()));
        if (!c.QuoteTable.isEmpty())
            db.Exec(
                "insert into ReportQuate(ColId, ReportId, TableName, FName) values(?,?,?,?)",
                {r.ColIds.value(c.FName), r.Id, c.QuoteTable, c.QuoteTable == "Duty" ? "D_Name" : "Name"});
        // Serial, yes/no and date columns are created as varchar(50), just like text.
        defs << c.FName + (c.FieldType == 1                         ? " integer"
                           : (c.FieldType == 3 || c.FieldType == 4) ? " double"
                                                                    : " varchar(50)");
    }
    // With startRow 5 and fixedRows 3 the rows get RowNum 5, 6 and 7 and the captions 行1 to 行3.
    for (int i = 0; i < fixedRows; ++i) {
        db.Exec("insert into ReportFiexedRow(ReportId, RowNum, ShowStr) values(?,?,?)",
                {r.Id, startRow + i, QString("行%1").arg(i + 1)});
        r.RowIds.insert(startRow + i, int(db.LastInsertId()));
    }
    // A report that is not applied has its template rows but no data table, so the row and cell
    // helpers have nothing to work on.
    if (applied)
        db.Exec(QString("create table %1 (%2)").arg(table, defs.join(", ")));
    return r;
}

// One operand of a formula. Source is only borrowed, so the Report it points to must live until
// AddFormula returns.
struct Term {
    const Report *Source = nullptr; // nullptr: the formula's own report
    QString FName;
    int Row = 0; // RowNum of the source report, -1 whole column; own report: RowNum
    QString Single;
    QString Method;
};

// A formula cell of `owner` at (column, RowNum); returns its ReportForm id.
inline int AddFormula(const TSession &s, const Report &owner, const QString &column, int rowNum,
                      int canculateType, const QList<Term> &terms, int editType = 4,
                      const QString &condition = {})
{
    TDatabase &db = Db(s);
    // A column or row number the owner does not know is stored as id 0, which is also the RowId of
    // a formula in a report without fixed rows.
    db.Exec(
        "insert into ReportForm(ReportId, ColId, RowId, EditType, EditCondition, IsCanculate, CanculateType) "
        "values(?,?,?,?,?,1,?)",
        {owner.Id, owner.ColIds.value(column), owner.RowIds.value(rowNum), editType, condition,
         canculateType});
    const int formId = int(db.LastInsertId());
    int seq = 1;
    for (const Term &t : terms) {
        const Report &read = t.Source ? *t.Source : owner;
        // A term on the own report stores report 0 and turns its RowNum into a RowId; a term with
        // a Source stores that report's id and Row unchanged, -1 included. Passing the owner
        // itself as Source therefore stores something else than nullptr. An unknown column, or an
        // unknown own row, becomes 99999.
        db.Exec(
            "insert into FormCanculate(FormId, CurReportId, SeqNum, QuateReportId, QuateColId, QuateRowId, "
            "SingleMethod, Method) values(?,?,?,?,?,?,?,?)",
            {formId, owner.Id, seq++, t.Source ? read.Id : 0, read.ColIds.value(t.FName, 99999),
             t.Source ? t.Row : read.RowIds.value(t.Row, 99999), t.Single, t.Method});
    }
    return formId;
}

// Saves a unit's fixed rows like the entry window: one row per fixed row,
// consecutive ids in RowNum order.
inline void PutFixedRows(const TSession &s, const Report &r, int unitId, const QString &code,
                         const QMap<int, QMap<QString, double>> &values)
{
    // Clearing the unit's rows first lets a second call replace them instead of adding duplicates.
    Db(s).Exec(QString("delete from %1 where UnitId=?").arg(r.Table), {unitId});
    // The keys of a QHash come in no particular order; without the sort the ids would not follow
    // RowNum.
    QList<int> rowNums = r.RowIds.keys();
    std::sort(rowNums.begin(), rowNums.end());
    for (int rowNum : rowNums) {
        QStringList names{"UnitId", "UnitCode", "RowNum"};
        QVariantList params{unitId, code, rowNum};
        for (const Column &c : r.Columns) {
            names << c.FName;
            // A value not given is written as 0.0, in text columns too. Entries of values for
            // unknown rows or columns are ignored.
            params << values.value(rowNum).value(c.FName, 0.0);
        }
        Db(s).Exec(QString("insert into %1(%2) values(%3)")
                       .arg(r.Table, names.join(","), QStringList(names.size(), "?").join(",")),
                   params);
    }
}

// Adds one row and deletes nothing, so repeated calls build up a list report. Columns missing from
// values stay NULL, unlike the zeros of PutFixedRows.
inline void PutRow(const TSession &s, const QString &table, int unitId, const QString &code,
                   const QVariantMap &values, int rowNum = 0)
{
    QStringList names{"UnitId", "UnitCode", "RowNum"};
    QVariantList params{unitId, code, rowNum};
    for (auto it = values.begin(); it != values.end(); ++it) {
        names << it.key();
        params << it.value();
    }
    Db(s).Exec(QString("insert into %1(%2) values(%3)")
                   .arg(table, names.join(","), QStringList(names.size(), "?").join(",")),
               params);
}

// A fixed row's stored value: the unit's first row carrying that RowNum.
inline QVariant Cell(const TSession &s, const Report &r, int unitId, const QString &column, int rowNum)
{
    return Db(s).Value(QString("select %1 from %2 where Id=(select min(Id) from %2 where UnitId=? and "
                               "RowNum=?)")
                           .arg(column, r.Table),
                       {unitId, rowNum});
}

// Changes the same row Cell reads. It never inserts: if the unit has no row with that RowNum,
// nothing changes.
inline void SetCell(const TSession &s, const Report &r, int unitId, const QString &column, int rowNum,
                    double value)
{
    Db(s).Exec(QString("update %1 set %2=? where Id=(select min(Id) from %1 where UnitId=? and RowNum=?)")
                   .arg(r.Table, column),
               {value, unitId, rowNum});
}

// Must stay in step with the ReportCol insert in AddReport, including the caption that falls back
// to the name, or the sheet model and the stored template would differ.
inline TColumnInfos ColumnInfos(const Report &r)
{
    TColumnInfos infos;
    for (const Column &c : r.Columns) {
        TColumnInfo i;
        i.FName = c.FName;
        i.Caption = c.Caption.isEmpty() ? c.FName : c.Caption;
        i.FieldType = c.FieldType;
        i.IsCheckOnce = c.IsCheckOnce;
        i.IsQuate = !c.QuoteTable.isEmpty();
        i.QuoteTable = c.QuoteTable;
        i.DateStyle = c.DateStyle;
        i.SizeNum = c.SizeNum;
        infos << i;
    }
    return infos;
}

// A file that cannot be opened gives an empty text, the same as an empty listing.
inline QString ReadGbk(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return FromGbk(f.readAll());
}

// Runs the data audit of one report over the given units into a fresh
// listing; returns the result and the listing's text.
struct AuditOutcome {
    bool Passed = false;
    QString Text;
};
inline AuditOutcome Audit(const TSession &s, int reportId, const QList<int> &unitIds, bool workTables = false,
                          const QString &unitTable = "Unit")
{
    const QString name = StartErrorListing("audit.txt");
    AuditOutcome out;
    {
        TErrorListing listing(name);
        QStringList ids;
        for (int id : unitIds)
            ids << QString::number(id);
        // The units are read through the budget connection although AddUnit wrote them through the
        // system one; the yearly file reaches Unit by a link.
        TAdoQuery units(s.BudgetDb);
        units.Open(
            QString("select * from %1 where ID in (%2) order by UnitCode").arg(unitTable, ids.join(",")));
        out.Passed =
            AuditUnitData(ReadRpt(reportId, s.BudgetDb), units, s.BudgetDb, kYear, listing, workTables);
    }
    // Read after the block above has ended, when the listing object and the query are gone.
    out.Text = ReadGbk(name);
    return out;
}
// The audit of several reports in one run, as the packer runs it.
inline AuditOutcome AuditRun(const TSession &s, const QList<int> &reportIds, const QList<int> &unitIds)
{
    const QString name = StartErrorListing("audit.txt");
    // Passed starts true because the loop below can only clear it; a run without reports therefore
    // passes.
    AuditOutcome out{true, {}};
    {
        TErrorListing listing(name);
        QStringList ids;
        for (int id : unitIds)
            ids << QString::number(id);
        TAdoQuery units(s.BudgetDb);
        units.Open(QString("select * from Unit where ID in (%1) order by UnitCode").arg(ids.join(",")));
        // The audit object is given the whole list, so every report is read before it is made.
        QList<TRpt> reports;
        for (int id : reportIds)
            reports << ReadRpt(id, s.BudgetDb);
        TDataAudit audit(reports, s.BudgetDb, kYear, listing, false);
        // Unlike a short-circuiting &&, &= still audits the remaining reports after one has
        // failed, so the listing covers them too.
        for (const TRpt &r : std::as_const(reports))
            out.Passed &= audit.Audit(r, units);
    }
    out.Text = ReadGbk(name);
    return out;
}
} // namespace auditfx
