#include "entry/FormulaEngine.h"
#include "entry/SheetAudit.h"
#include "templates/Tags.h"
#include "tests/entry/AuditFixture.h"

#include <gtest/gtest.h>

using namespace auditfx;

namespace
{
// A fixed-row sheet of `owner` as the entry window shows it: one caption
// column, then the report's columns; the formula cell carries its tag.
struct FixedSheet {
    TCell5 cell;
    TSheetAuditState state;

    FixedSheet(const TSession &s, const Report &owner, int unitId, const QString &code)
    {
        cell.SetColCount(int(owner.Columns.size()) + 1);
        cell.SetRowCount(owner.StartRow + int(owner.RowIds.size()) + 1);
        state.UnitId = unitId;
        state.UnitCode = code;
        state.UnitName = "单位" + code;
        state.TableName = owner.Table;
        state.ReportId = owner.Id;
        state.StartRow = owner.StartRow;
        state.MoneyUnit = owner.MoneyUnit;
        state.TabCaption = owner.Table;
        state.FirstDataRow = owner.StartRow;
        state.LastDataRow = owner.StartRow + int(owner.RowIds.size()) - 1;
        state.Db = s.BudgetDb;
        state.BusinessYear = kYear;
        state.YearId = s.YearId;
        state.Columns = ColumnInfos(owner);
    }
    void Formula(const Report &owner, const QString &column, int row, int formId, double value)
    {
        FormCellSettings s;
        s.Id = QString::number(formId);
        s.EditType = 4;
        s.IsCanculate = true;
        s.CanculateType = 2;
        int col = 1;
        while (col <= owner.Columns.size() && owner.Columns.at(col - 1).FName != column)
            ++col;
        cell.SetCellTag(col, row, 0, MakeCellTag(s));
        cell.SetCellNumber(col, row, 0, value);
    }
};

struct Case {
    const char *name;
    int sourceMoney; // money unit of report A; B is in 元, C in 万元
    QMap<int, QMap<QString, double>> a;
    QMap<int, QMap<QString, double>> c;
    QList<Term> terms; // Source: 1 A, 2 C (patched below)
    double expected;
};
} // namespace

// One table of cross-report formulas feeds the engine that writes them, the
// data audit of the stored rows and the sheet audit of the entry window; all
// three must agree on every case, also where rounding per term would differ.
TEST(FormulaAgreement, EngineDataAuditAndSheetAuditAgree)
{
    const QList<Case> cases = {
        {"terms of one report in 千元, whole column summed",
         1,
         {{5, {{"F1", 1.234}, {"F3", 1}}},
          {6, {{"F2", 2}, {"F3", 1}}},
          {7, {{"F3", 0.5}}},
          {8, {{"F3", 0.5}}}},
         {},
         {{nullptr, "F1", 5, "", "+"}, {nullptr, "F2", 6, "", "-"}, {nullptr, "F3", -1, "sum", ""}},
         234},
        {"half a cent rounds up", 0, {{5, {{"F1", 0.125}}}}, {}, {{nullptr, "F1", 5, "", ""}}, 0.13},
        {"a negative half cent rounds away from zero",
         0,
         {{5, {{"F1", -0.125}}}},
         {},
         {{nullptr, "F1", 5, "", ""}},
         -0.13},
        {"binary noise of 0.1 + 0.2",
         0,
         {{5, {{"F1", 0.1}}}, {6, {{"F1", 0.2}}}},
         {},
         {{nullptr, "F1", 5, "", "+"}, {nullptr, "F1", 6, "", ""}},
         0.3},
        {"rounded once, not per term",
         0,
         {{5, {{"F1", 0.004}}}, {6, {{"F1", 0.004}}}, {7, {{"F1", 0.004}}}},
         {},
         {{nullptr, "F1", 5, "", "+"}, {nullptr, "F1", 6, "", "+"}, {nullptr, "F1", 7, "", ""}},
         0.01},
        {"each term reads its own report",
         1,
         {{5, {{"F1", 1.5}}}},
         {{5, {{"F1", 0.3}}}},
         {{nullptr, "F1", 5, "", "+"}, {reinterpret_cast<const Report *>(2), "F1", 5, "", ""}},
         4500},
        {"a fixed row left empty counts 0",
         0,
         {{5, {{"F1", 7}}}},
         {},
         {{nullptr, "F1", 5, "", "+"}, {nullptr, "F1", 8, "", ""}},
         7},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TestHome home;
        home.createYear(2026);
        const int unit = AddUnit(home.session(), "001001", "甲单位");
        const Report a = AddReport(home.session(), "RepA", 0, {{"F1"}, {"F2"}, {"F3"}}, 5, 4, k.sourceMoney);
        const Report c = AddReport(home.session(), "RepC", 0, {{"F1"}}, 5, 2, 2);
        const Report b = AddReport(home.session(), "RepB", 0, {{"X"}, {"Y"}}, 5, 3, 0);
        QList<Term> terms = k.terms;
        for (Term &t : terms)
            t.Source = t.Source ? &c : &a;
        const int formId = AddFormula(home.session(), b, "X", 5, 2, terms);
        PutFixedRows(home.session(), a, unit, "001001", k.a);
        PutFixedRows(home.session(), c, unit, "001001", k.c);
        PutFixedRows(home.session(), b, unit, "001001", {});

        EXPECT_EQ(CalcUnitFormulas(unit, a.Id, a.MoneyUnit, home.session().BudgetDb, a.Table), QStringList());
        const double written = Cell(home.session(), b, unit, "X", 5).toDouble();
        EXPECT_DOUBLE_EQ(written, k.expected);

        AuditOutcome audit = Audit(home.session(), b.Id, {unit});
        EXPECT_TRUE(audit.Passed) << audit.Text.toStdString();
        FixedSheet sheet(home.session(), b, unit, "001001");
        sheet.Formula(b, "X", 5, formId, written);
        TSheetAuditResult onSheet = CheckData(sheet.cell, sheet.state);
        EXPECT_TRUE(onSheet.Passed);
        EXPECT_FALSE(onSheet.ShowListing());

        // A cent off is found by both audits.
        SetCell(home.session(), b, unit, "X", 5, written + 0.01);
        audit = Audit(home.session(), b.Id, {unit});
        EXPECT_FALSE(audit.Passed);
        EXPECT_TRUE(audit.Text.contains("第【X】列第1行表格,与公式计算的数据不相等!!"))
            << audit.Text.toStdString();
        sheet.Formula(b, "X", 5, formId, written + 0.01);
        onSheet = CheckData(sheet.cell, sheet.state);
        EXPECT_FALSE(onSheet.Passed);
        ASSERT_TRUE(onSheet.ShowListing());
        EXPECT_TRUE(ReadGbk(onSheet.ListingFile).contains("第1行：[X]与计算公式获取的数据不一致！"));
        EXPECT_EQ(onSheet.ErrorCol, 1);
        EXPECT_EQ(onSheet.ErrorRow, 5);
    }
}

namespace
{
struct EngineWorld {
    TestHome home;
    int inside = 0;
    int outside = 0;
    Report a, b, c;
    EngineWorld()
    {
        home.createYear(2026);
        inside = AddUnit(home.session(), "001001", "京内单位", "01", true);
        outside = AddUnit(home.session(), "001002", "京外单位", "01", false);
        a = AddReport(home.session(), "RepA", 0, {{"F1"}}, 5, 2, 0);
        b = AddReport(home.session(), "RepB", 0, {{"X"}, {"Y"}, {"Z"}}, 5, 2, 0);
        c = AddReport(home.session(), "RepC", 0, {{"W"}}, 5, 1, 0);
    }
    void Save(const Report &r, int unit, const QMap<int, QMap<QString, double>> &values = {})
    {
        PutFixedRows(home.session(), r, unit, unit == inside ? "001001" : "001002", values);
    }
};
} // namespace

// Saving A writes B's cross-report cell, then B's own formulas in the order
// they read each other; C, which reads B, waits until B itself is saved.
TEST(FormulaEngine, DependentFormulasFollowInOrderWithinTheReport)
{
    EngineWorld w;
    AddFormula(w.home.session(), w.b, "X", 5, 2, {{&w.a, "F1", 5, "", "+"}, {&w.a, "F1", 6, "", ""}});
    // Z needs Y, which needs X: loaded in the order Z, Y to catch a single pass.
    AddFormula(w.home.session(), w.b, "Z", 5, 1, {{nullptr, "Y", 5, "", "-"}, {nullptr, "X", 5, "", ""}});
    AddFormula(w.home.session(), w.b, "Y", 5, 1, {{nullptr, "X", 5, "", "+"}, {nullptr, "X", 6, "", ""}});
    AddFormula(w.home.session(), w.c, "W", 5, 2, {{&w.b, "Y", 5, "", ""}});
    // A cycle of the template's own making must end.
    AddFormula(w.home.session(), w.b, "X", 6, 1, {{nullptr, "Y", 6, "", ""}});
    AddFormula(w.home.session(), w.b, "Y", 6, 1, {{nullptr, "X", 6, "", "+"}, {nullptr, "Z", 5, "", ""}});
    w.Save(w.a, w.inside, {{5, {{"F1", 10}}}, {6, {{"F1", 2.5}}}});
    w.Save(w.b, w.inside, {{6, {{"X", 1}}}});
    w.Save(w.c, w.inside);

    EXPECT_EQ(CalcUnitFormulas(w.inside, w.a.Id, 0, w.home.session().BudgetDb, w.a.Table), QStringList());
    EXPECT_DOUBLE_EQ(Cell(w.home.session(), w.b, w.inside, "X", 5).toDouble(), 12.5);
    const double y = Cell(w.home.session(), w.b, w.inside, "Y", 5).toDouble();
    EXPECT_DOUBLE_EQ(y, 12.5 + Cell(w.home.session(), w.b, w.inside, "X", 6).toDouble());
    EXPECT_DOUBLE_EQ(Cell(w.home.session(), w.b, w.inside, "Z", 5).toDouble(), y - 12.5);
    EXPECT_DOUBLE_EQ(Cell(w.home.session(), w.c, w.inside, "W", 5).toDouble(), 0) << "C waits for B's save";

    EXPECT_EQ(CalcUnitFormulas(w.inside, w.b.Id, 0, w.home.session().BudgetDb, w.b.Table), QStringList());
    EXPECT_DOUBLE_EQ(Cell(w.home.session(), w.c, w.inside, "W", 5).toDouble(), y);
}

TEST(FormulaEngine, ConditionsUnappliedOwnersAndMissingUnitsLeaveCellsAlone)
{
    EngineWorld w;
    AddFormula(w.home.session(), w.b, "X", 5, 2, {{&w.a, "F1", 5, "", ""}}, 5, "(IsAtBJ=True)");
    const Report unapplied = AddReport(w.home.session(), "RepU", 0, {{"V"}}, 5, 1, 0, "0", false);
    AddFormula(w.home.session(), unapplied, "V", 5, 2, {{&w.a, "F1", 5, "", ""}});
    for (int unit : {w.inside, w.outside}) {
        w.Save(w.a, unit, {{5, {{"F1", 3}}}});
        w.Save(w.b, unit, {{5, {{"X", 9}}}});
        EXPECT_EQ(CalcUnitFormulas(unit, w.a.Id, 0, w.home.session().BudgetDb, w.a.Table), QStringList());
    }
    EXPECT_DOUBLE_EQ(Cell(w.home.session(), w.b, w.inside, "X", 5).toDouble(), 3)
        << "the condition holds in the capital";
    EXPECT_DOUBLE_EQ(Cell(w.home.session(), w.b, w.outside, "X", 5).toDouble(), 9)
        << "a false condition keeps the stored value";

    // A unit without rows in the owning report receives nothing.
    const int third = AddUnit(w.home.session(), "001003", "第三单位");
    PutFixedRows(w.home.session(), w.a, third, "001003", {{5, {{"F1", 3}}}});
    EXPECT_NO_THROW(
        EXPECT_TRUE(CalcUnitFormulas(third, w.a.Id, 0, w.home.session().BudgetDb, w.a.Table).isEmpty()));
    EXPECT_EQ(Db(w.home.session()).Count("select 1 from RepB where UnitId=?", {third}), 0);

    // A condition naming a field the unit lacks ends the calculation, so the
    // caller's transaction fails.
    AddFormula(w.home.session(), w.b, "Y", 5, 2, {{&w.a, "F1", 5, "", ""}}, 5, "(NoSuchField=1)");
    EXPECT_THROW(
        static_cast<void>(CalcUnitFormulas(w.inside, w.a.Id, 0, w.home.session().BudgetDb, w.a.Table)),
        AppError);
}

// A formula reading a column that was deleted from its report is never
// written, and both audits name it instead of passing it.
TEST(FormulaEngine, AFormulaReadingAMissingColumnIsReportedNotWritten)
{
    EngineWorld w;
    const int formId =
        AddFormula(w.home.session(), w.b, "X", 5, 2, {{&w.a, "F1", 5, "", "+"}, {&w.a, "Gone", 5, "", ""}});
    w.Save(w.a, w.inside, {{5, {{"F1", 3}}}});
    w.Save(w.b, w.inside, {{5, {{"X", 4}}}});
    EXPECT_EQ(
        CalcUnitFormulas(w.inside, w.a.Id, 0, w.home.session().BudgetDb, w.a.Table),
        QStringList({"报表【RRepB RepB表】第【X】列第1行表格的计算公式无法计算：引用的列(编号99999)不存在!"}))
        << "the cell is named, not skipped in silence";
    EXPECT_DOUBLE_EQ(Cell(w.home.session(), w.b, w.inside, "X", 5).toDouble(), 4);

    const AuditOutcome audit = Audit(w.home.session(), w.b.Id, {w.inside});
    EXPECT_FALSE(audit.Passed);
    EXPECT_TRUE(audit.Text.contains("第【X】列第1行表格的计算公式无法计算：引用的列(编号99999)不存在!"))
        << audit.Text.toStdString();
    const QuotedFormulaValue quoted =
        CalcQuotedFormulas(formId, w.b.Id, w.inside, 0, w.home.session().BudgetDb);
    EXPECT_FALSE(quoted.Ok());
}

// A unit that lacks the fixed row a formula writes: the data audit reads the
// row as the 0 the entry window shows and refuses it; the engine creates the
// row and writes it, and the audit passes.
TEST(FormulaEngine, AFixedRowTheUnitLacksIsCreatedNotSkipped)
{
    EngineWorld w;
    AddFormula(w.home.session(), w.b, "Y", 6, 2, {{&w.a, "F1", 5, "", ""}});
    w.Save(w.a, w.inside, {{5, {{"F1", 8}}}});
    w.Save(w.b, w.inside, {{5, {{"X", 1}}}});
    Db(w.home.session()).Exec("delete from RepB where UnitId=? and RowNum=6", {w.inside});
    AuditOutcome audit = AuditRun(w.home.session(), {w.b.Id}, {w.inside});
    EXPECT_FALSE(audit.Passed);
    EXPECT_TRUE(audit.Text.contains("第【Y】列第2行表格,与公式计算的数据不相等!!"))
        << audit.Text.toStdString();

    EXPECT_EQ(CalcUnitFormulas(w.inside, w.a.Id, 0, w.home.session().BudgetDb, w.a.Table), QStringList());
    EXPECT_DOUBLE_EQ(Cell(w.home.session(), w.b, w.inside, "Y", 6).toDouble(), 8);
    EXPECT_DOUBLE_EQ(Cell(w.home.session(), w.b, w.inside, "X", 5).toDouble(), 1)
        << "the rows the unit has stay";
    EXPECT_EQ(Db(w.home.session())
                  .Value("select group_concat(RowNum||':'||UnitCode||':'||ifnull(OutFlag, '-')) from "
                         "(select * from RepB "
                         "where UnitId=? order by Id)",
                         {w.inside})
                  .toString(),
              "5:001001:-,6:001001:0");
    audit = AuditRun(w.home.session(), {w.b.Id}, {w.inside});
    EXPECT_TRUE(audit.Passed) << audit.Text.toStdString();
}

// A term on a row that the other report does not have is named by the
// engine, both audits and the sheet audit, and the cell keeps its value; so
// is a formula cell whose own row is gone, by its column and the row's id.
TEST(FormulaEngine, ATermOnARowThatIsGoneIsNamedNotReadAsZero)
{
    EngineWorld w;
    const int formId =
        AddFormula(w.home.session(), w.b, "X", 5, 2, {{&w.a, "F1", 5, "", "+"}, {&w.a, "F1", 12, "", ""}});
    w.Save(w.a, w.inside, {{5, {{"F1", 3}}}});
    w.Save(w.b, w.inside, {{5, {{"X", 4}}}});
    const QString named = "第【X】列第1行表格的计算公式无法计算：引用的报表【RRepA RepA表】没有第12行!";
    EXPECT_EQ(CalcUnitFormulas(w.inside, w.a.Id, 0, w.home.session().BudgetDb, w.a.Table),
              QStringList({"报表【RRepB RepB表】" + named}));
    EXPECT_DOUBLE_EQ(Cell(w.home.session(), w.b, w.inside, "X", 5).toDouble(), 4);
    for (const AuditOutcome &audit :
         {Audit(w.home.session(), w.b.Id, {w.inside}), AuditRun(w.home.session(), {w.b.Id}, {w.inside})}) {
        EXPECT_FALSE(audit.Passed);
        EXPECT_TRUE(audit.Text.contains(named)) << audit.Text.toStdString();
    }
    const QuotedFormulaValue quoted =
        CalcQuotedFormulas(formId, w.b.Id, w.inside, 0, w.home.session().BudgetDb);
    EXPECT_EQ(quoted.Problem, "引用的报表【RRepA RepA表】没有第12行");

    // The formula cell's own row leaves the template.
    AddFormula(w.home.session(), w.b, "Y", 6, 2, {{&w.a, "F1", 5, "", ""}});
    const int rowId = w.b.RowIds.value(6);
    Db(w.home.session()).Exec("delete from ReportFiexedRow where RowId=?", {rowId});
    const QString gone =
        QString("第【Y】列已删除的行(编号%1)表格的计算公式无法计算：公式单元格所在的行不存在!").arg(rowId);
    EXPECT_TRUE(CalcUnitFormulas(w.inside, w.a.Id, 0, w.home.session().BudgetDb, w.a.Table)
                    .contains("报表【RRepB RepB表】" + gone));
    const AuditOutcome audit = AuditRun(w.home.session(), {w.b.Id}, {w.inside});
    EXPECT_TRUE(audit.Text.contains(gone)) << audit.Text.toStdString();
    EXPECT_FALSE(audit.Text.contains("第-")) << audit.Text.toStdString();
}

TEST(FormulaEngine, ConditionsReadUnitFieldsAsText)
{
    EngineWorld w;
    w.home.session().SystemDb->Exec("update Unit set UnitTypeCode='01 ' where ID=?", {w.outside});
    const struct {
        int unit;
        const char *condition;
        bool holds;
    } cases[] = {
        {w.inside, "(IsAtBJ=True)", true},
        {w.inside, "(IsAtBJ=1)", false},         // yes/no fields read True/False only
        {w.outside, "(UnitTypeCode=01)", false}, // a trailing blank counts
        {w.inside, "(IsAtBJ=True)or(UnitTypeCode=09)", true},
        {w.inside, "(UnitTypeCode=09)and(IsAtBJ=True)or(IsAtBJ=True)", false},
        {w.inside, "", true},
    };
    for (const auto &k : cases)
        EXPECT_EQ(EvalEditCondition(k.condition, TUnitRecord::Read(Db(w.home.session()), k.unit)), k.holds)
            << k.condition;
}

// Rows added by a later apply, a receipt or an import leave a unit's fixed
// rows out of RowNum order, with other units' ids between them and a row
// missing. Every formula kind reads and writes the row that carries its
// RowNum, and the data audit names rows by it.
TEST(FormulaEngine, FixedRowsAreFoundByTheirRowNumWhateverTheirIds)
{
    TestHome home;
    home.createYear(2026);
    const int unit = AddUnit(home.session(), "001001", "甲单位");
    const int other = AddUnit(home.session(), "001002", "乙单位");
    const Report a = AddReport(home.session(), "RepA", 0, {{"F1"}}, 5, 4, 0);
    const Report b = AddReport(home.session(), "RepB", 0, {{"X"}, {"Y"}, {"Z"}}, 5, 4, 0);
    const Report c = AddReport(home.session(), "RepC", 0, {{"W"}}, 5, 1, 0);
    // Cross-report: one row and the whole column of A.
    const int crossForm =
        AddFormula(home.session(), b, "X", 5, 2, {{&a, "F1", 7, "", "+"}, {&a, "F1", -1, "sum", ""}});
    // Same report, reading a written cell and a stored one.
    AddFormula(home.session(), b, "Y", 5, 1, {{nullptr, "X", 5, "", "-"}, {nullptr, "X", 7, "", ""}});
    AddFormula(home.session(), b, "Z", 8, 1, {{nullptr, "Y", 5, "", "+"}, {nullptr, "Y", 7, "", ""}});
    // Into the row the unit lacks: the row is created.
    AddFormula(home.session(), b, "Y", 6, 1, {{nullptr, "X", 5, "", ""}});
    // Another report reading B's row 8.
    AddFormula(home.session(), c, "W", 5, 2, {{&b, "Z", 8, "", ""}});

    PutRow(home.session(), "RepA", unit, "001001", {{"F1", 10}}, 7);
    PutRow(home.session(), "RepA", unit, "001001", {{"F1", 100}}, 5);
    PutRow(home.session(), "RepA", other, "001002", {{"F1", 5000}}, 5);
    PutRow(home.session(), "RepA", unit, "001001", {{"F1", 1000}}, 8);
    PutRow(home.session(), "RepA", unit, "001001", {{"F1", 1}}, 6);
    PutRow(home.session(), "RepB", unit, "001001", {{"Z", 0}}, 8);
    PutRow(home.session(), "RepB", unit, "001001", {{"X", 0}}, 5);
    PutRow(home.session(), "RepB", other, "001002", {{"X", 77}, {"Y", 77}}, 5);
    PutRow(home.session(), "RepB", unit, "001001", {{"X", 3}, {"Y", 2}}, 7);
    PutFixedRows(home.session(), c, unit, "001001", {});

    EXPECT_EQ(CalcUnitFormulas(unit, a.Id, a.MoneyUnit, home.session().BudgetDb, a.Table), QStringList());
    EXPECT_DOUBLE_EQ(Cell(home.session(), b, unit, "X", 5).toDouble(), 10 + 1111);
    EXPECT_DOUBLE_EQ(Cell(home.session(), b, unit, "Y", 5).toDouble(), 1121 - 3);
    EXPECT_DOUBLE_EQ(Cell(home.session(), b, unit, "Z", 8).toDouble(), 1118 + 2);
    EXPECT_DOUBLE_EQ(Cell(home.session(), b, unit, "X", 7).toDouble(), 3) << "a stored input stays";
    EXPECT_EQ(Db(home.session()).Count("select 1 from RepB where UnitId=?", {unit}), 4);
    EXPECT_DOUBLE_EQ(Cell(home.session(), b, unit, "Y", 6).toDouble(), 1121)
        << "the missing row is created with its value";
    EXPECT_DOUBLE_EQ(Cell(home.session(), b, other, "X", 5).toDouble(), 77)
        << "another unit's row between stays";
    EXPECT_DOUBLE_EQ(Cell(home.session(), b, other, "Y", 5).toDouble(), 77);

    EXPECT_EQ(CalcUnitFormulas(unit, b.Id, b.MoneyUnit, home.session().BudgetDb, b.Table), QStringList());
    EXPECT_DOUBLE_EQ(Cell(home.session(), c, unit, "W", 5).toDouble(), 1120);

    const QuotedFormulaValue quoted = CalcQuotedFormulas(crossForm, b.Id, unit, 0, home.session().BudgetDb);
    ASSERT_TRUE(quoted.Ok()) << quoted.Problem.toStdString();
    EXPECT_DOUBLE_EQ(quoted.Value, 1121) << "the sheet audit's expected value";
    for (const Report *r : {&b, &c}) {
        const AuditOutcome audit = Audit(home.session(), r->Id, {unit});
        EXPECT_TRUE(audit.Passed) << r->Table.toStdString() << audit.Text.toStdString();
    }

    // Y5 a unit off: Y5 itself and Z8, which reads it, are found and named
    // by their rows (1 and 4 of the report).
    SetCell(home.session(), b, unit, "Y", 5, 1119);
    const AuditOutcome audit = Audit(home.session(), b.Id, {unit});
    EXPECT_FALSE(audit.Passed);
    EXPECT_TRUE(audit.Text.contains("第【Y】列第1行表格,与公式计算的数据不相等!!"))
        << audit.Text.toStdString();
    EXPECT_TRUE(audit.Text.contains("第【Z】列第4行表格,与公式计算的数据不相等!!"))
        << audit.Text.toStdString();
    EXPECT_FALSE(audit.Text.contains("第【X】")) << audit.Text.toStdString();
}
