/*
 * Drives the data-entry window through its buttons, report tree and cell editor, then compares the
 * sheet, the message boxes and the database tables. The usual path is openReport, tbEdit, type and
 * tbSave, followed by checks of the last message, of world.rows and of EditState. Rows and
 * templates are stored before an EntryWindow is built, because opening a unit reads them and
 * creates fixed rows the unit lacks. On the fixed report data sits on sheet rows 4 to 6, amounts
 * in column 3 and counts in column 4; on the list report it starts at row 3 and the total row
 * follows the last data row.
 */
#include "EntryFixture.h"

#include "core/FaultInjection.h"
#include "core/Reference.h"
#include "platform/Messages.h"
#include "platform/sheet/SheetPaintWidget.h"
#include "tests/support/UncoveredAnswerer.h"

#include <QApplication>
#include <QTabBar>
#include <QTest>

namespace
{
// GoogleTest builds a new object of this class for each test, so rows, templates and queued
// answers in world do not pass from one test to the next. The windows are locals of the test
// bodies and keep a reference to world, so they are destroyed before it.
class EntryWindowTest : public ::testing::Test
{
protected:
    EntryWorld world;
    // Reaches the answerer of this fixture's own world. A test that builds a second EntryWorld has
    // to ask that world's home for its messages instead.
    ScriptedAnswerer &messages() { return world.home.messages(); }
};

// The inner block destroys the first window before a second one opens for the same unit. Three
// rows after the first opening and still three after the second show that rows are created because
// the unit has none, not because a window opens.
TEST_F(EntryWindowTest, OpeningCreatesTheFixedRowsOnceAndShowsTheFixedReport)
{
    {
        EntryWindow w(world, world.inside);
        EXPECT_EQ(w.form.Sheet().FRepCaption, "gz") << "the first fixed report opens";
        // rows() joins the asked columns with a bar in Id order: "5|津贴|0|0" is RowNum 5, its
        // caption, amount 0 and count 0.
        EXPECT_EQ(world.rows("gz2026", world.inside, kFixedColumns),
                  QStringList({"4|工资|0|0", "5|津贴|0|0", "6|合计|0|0"}));
        EXPECT_EQ(w.cell().GetCellString(1, 5), "津贴");
        EXPECT_EQ(w.form.edtUnit->text(), "001001 机关本级");
        QTreeWidgetItem *root = w.form.tvReport->topLevelItem(0);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->text(0), "本年度预算表");
        EXPECT_EQ(root->childCount(), 3);
    }
    EntryWindow again(world, world.inside);
    EXPECT_EQ(world.rows("gz2026", world.inside, {"RowNum"}).size(), 3) << "opening again creates nothing";
}

// A failed look at the unit's rows of a fixed report is no "the unit has
// none": opening the unit says why the rows could not be checked and
// creates nothing.
TEST_F(EntryWindowTest, AFailedCheckOfTheUnitsFixedRowsIsShownNotTakenForNoRows)
{
    // Drops whatever building the world may have shown, so the search below sees messages of the
    // opening alone.
    messages().clear();
    {
        // The fault has to be in place before the window is built, since the check of the unit's
        // rows runs while the window opens. Declared first, it is also destroyed last, after the
        // window.
        const TStatementFault fault(1, {}, QStringLiteral("SELECT 1 FROM \"gz2026\""));
        EntryWindow w(world, world.inside);
        // Guards the test itself: if the window's query were worded differently, the fault would
        // not fire and the checks below would say nothing about a failed look.
        ASSERT_TRUE(fault.Fired());
        bool shown = false;
        // Kind, text and reason must meet in one and the same message. The whole list is searched
        // because the error need not be the last message of the opening.
        for (const ScriptedAnswerer::Message &m : messages().messages())
            shown = shown || (m.kind == MessageKind::Error && m.text == QStringLiteral("报表信息错误！") &&
                              m.reason == TStatementFault::ErrorText(1));
        EXPECT_TRUE(shown) << messages().texts().join(" / ").toStdString();
    }
    // Read after the block, when the fault is gone, so this query cannot be the one that fails.
    EXPECT_TRUE(world.rows("gz2026", world.inside, {"RowNum"}).isEmpty());
}

// The designer's area labels (表头区, 数据区, 表尾区) mean nothing to a clerk:
// the row headers of data entry show row numbers, for fixed and list
// reports, also after rows are added.
TEST_F(EntryWindowTest, RowHeadersShowNoAreaLabels)
{
    world.addListRow(world.inside, 1, "张三", 1000, 200);
    EntryWindow w(world, world.inside);
    // Collects the non-empty texts of header column 0 as "row:text". Comparing with an empty list
    // then prints the row and the label of each offender, where a plain count would not.
    const auto labels = [&] {
        QStringList found;
        for (int row = 1; row < w.cell().GetRowCount(); ++row)
            if (!w.cell().GetCellString(0, row).isEmpty())
                found << QString::number(row) + u':' + w.cell().GetCellString(0, row);
        return found;
    };
    EXPECT_EQ(labels(), QStringList()) << "fixed report";
    w.openReport("ry");
    EXPECT_EQ(labels(), QStringList()) << "list report";
    w.click(w.form.tbEdit);
    EXPECT_EQ(labels(), QStringList()) << "list report being edited";
}

// Fixed rows stored out of RowNum order, with another unit's row between
// them and one missing, are shown on the rows they carry; the save puts them
// back in order and creates the missing one.
TEST_F(EntryWindowTest, FixedRowsAreShownOnTheRowTheyCarry)
{
    // Writes a row past the window, with a RowNum and an insertion order of the test's choosing.
    // The count is stored as 0.
    const auto store = [&](int unit, int rowNum, const QString &caption, double amount) {
        world.db->Exec("INSERT INTO gz2026 (UnitId, UnitCode, OutFlag, RecieveFlag, RowNum, xm, je, rs) "
                       "VALUES (?, '', 0, 0, ?, ?, ?, 0)",
                       {unit, rowNum, caption, amount});
    };
    // Inserted as row 6, then the other unit's row 4, then row 4; row 5 is left out. A window that
    // filled the sheet in Id order would put 合计 on sheet row 4.
    store(world.inside, 6, "合计", 100);
    store(world.outside, 4, "工资", 999);
    store(world.inside, 4, "工资", 100);
    EntryWindow w(world, world.inside);
    EXPECT_EQ(w.cell().GetCellString(1, 4), "工资");
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(3, 4), 100);
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(3, 6), 100);

    w.click(w.form.tbEdit);
    w.type(3, 5, "50");
    w.click(w.form.tbSave);
    EXPECT_EQ(messages().lastText(), "保存成功！");
    // rows() sorts by Id, so 4, 5, 6 here proves that the save stored the rows in sheet order and
    // did more than update them in place. The total is worked out anew: 100 + 50 = 150 replaces
    // the stored 100.
    EXPECT_EQ(world.rows("gz2026", world.inside, kFixedColumns),
              QStringList({"4|工资|100|0", "5|津贴|50|0", "6|合计|150|0"}));
    // The save must stay within its own unit: the row with 999 that lay between the others is
    // unchanged.
    EXPECT_EQ(world.rows("gz2026", world.outside, kFixedColumns), QStringList({"4|工资|999|0"}));
}

// A formula of another report that reads this one but names a column that is
// gone keeps its old value: the save stores what was typed and names the
// cell instead of calling itself a success.
TEST_F(EntryWindowTest, AFormulaThatCannotBeComputedIsNamedAfterTheSave)
{
    // The second report has the same layout as gz but its own table. It has to be applied before
    // the window opens, because saving gz also computes formulas of other reports that read gz.
    const fixture::FixedReport other = fixture::AddFixedReport(world.home.session(), world.conn, "jj");
    TCell5 sheet;
    QString error;
    ASSERT_TRUE(
        ApplyReport(other.id, sheet, ReportSheetFileName(2026, world.type, other.id), world.conn, &error))
        << error.toStdString();
    // Repeated from the world's constructor because jj was added after it ran. With RepNum equal
    // to Id, the number in the expected message is the same whichever of the two it is taken from.
    world.db->Exec("UPDATE ReportM SET RepNum=Id", {});
    // The term points at gz, a report that exists, but at column Id 99999, which it does not have.
    // The failure is therefore one of the column and not of the report.
    fixture::AddCellTerm(world.conn, other.id, other.formCross, 1, world.fixed.id, 99999, -1, "sum", {});

    EntryWindow w(world, world.inside);
    ASSERT_EQ(w.form.Sheet().FRepCaption, "gz");
    w.click(w.form.tbEdit);
    w.type(3, 4, "100");
    w.click(w.form.tbSave);
    // The message counts rows from the first data row: the formula cell is on sheet row 6, data
    // starts on row 4, so it is named as row 6 - 4 + 1 = 3.
    EXPECT_EQ(
        messages().lastText(),
        QString("数据已保存，但以下计算公式无法计算，其数据未更新：\n报表【%1 工资统计表】第【人数】列第3行"
                "表格的计算公式无法计算：引用的列(编号99999)不存在!")
            .arg(other.id));
    EXPECT_FALSE(messages().contains("保存成功！"));
    EXPECT_EQ(world.rows("gz2026", world.inside, {"je"}).value(0), "100") << "what was typed is stored";
    // The data was committed, so editing ends as after a full success, although the message
    // reports a formula left out.
    EXPECT_EQ(w.form.EditState(), kBrowsing);
}

namespace
{
// A second fixed report "jj", applied, whose cross-report cell (人数, 合计)
// reads 金额 of gz on rowNum.
fixture::FixedReport AddReaderOfGz(EntryWorld &world, int rowNum)
{
    const fixture::FixedReport other = fixture::AddFixedReport(world.home.session(), world.conn, "jj");
    TCell5 sheet;
    QString error;
    // Throws because GoogleTest's fatal assertions return without a value and so cannot be used in
    // a function that returns one. The exception fails the calling test.
    if (!ApplyReport(other.id, sheet, ReportSheetFileName(2026, world.type, other.id), world.conn, &error))
        throw std::runtime_error(error.toStdString());
    world.db->Exec("UPDATE ReportM SET RepNum=Id", {});
    // One term without an aggregate: the cell takes the amount of the single gz row rowNum.
    // Callers pass 4 for a row that exists and 12 for one that does not.
    fixture::AddCellTerm(world.conn, other.id, other.formCross, 1, world.fixed.id, world.fixed.colAmount,
                         rowNum, {}, {});
    return other;
}

// Stores a row of jj for the inside unit, with amount 0 and the given count. The unit code written
// here is that of world.inside, so the helper does not serve other units.
void StoreJjRow(EntryWorld &world, int rowNum, const QString &caption, double count)
{
    world.db->Exec("INSERT INTO jj2026 (UnitId, UnitCode, OutFlag, RecieveFlag, RowNum, xm, je, rs) "
                   "VALUES (?, '001001', 0, 0, ?, ?, 0, ?)",
                   {world.inside, rowNum, caption, count});
}
} // namespace

// The unit lacks jj's 合计 row that a formula writes when gz is saved: the
// save creates it with the value, and jj then saves through its audit.
TEST_F(EntryWindowTest, AFormulaIntoAFixedRowTheUnitLacksCreatesTheRow)
{
    // The formula cell of jj stands on row 6. Storing rows 4 and 5 alone leaves no row for its
    // value to be written to.
    AddReaderOfGz(world, 4);
    StoreJjRow(world, 4, "工资", 0);
    StoreJjRow(world, 5, "津贴", 0);
    EntryWindow w(world, world.inside);
    ASSERT_EQ(w.form.Sheet().FRepCaption, "gz");
    w.click(w.form.tbEdit);
    w.type(3, 4, "100");
    w.click(w.form.tbSave);
    EXPECT_EQ(messages().lastText(), "保存成功！");
    // The new row carries its caption as well as the value: 合计 with amount 0 and count 100, the
    // amount typed on row 4 of gz.
    EXPECT_EQ(world.rows("jj2026", world.inside, kFixedColumns),
              QStringList({"4|工资|0|0", "5|津贴|0|0", "6|合计|0|100"}));

    w.openReport("jj");
    // openReport holds a fatal assertion of its own, but that returns from the helper and not from
    // the test. Checking the open report here stops the test before it would type into gz by
    // mistake.
    ASSERT_EQ(w.form.Sheet().FRepCaption, "jj");
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(4, 6), 100);
    w.click(w.form.tbEdit);
    // Typing 5 changes the amount total to 5 and leaves the count of 100 alone, so a clean save
    // shows that the created row agrees with the formula when jj is audited.
    w.type(3, 4, "5");
    w.click(w.form.tbSave);
    EXPECT_EQ(messages().lastText(), "保存成功！");
    EXPECT_EQ(messages().texts(MessageKind::Error), QStringList());
    EXPECT_EQ(world.rows("jj2026", world.inside, kFixedColumns),
              QStringList({"4|工资|5|0", "5|津贴|0|0", "6|合计|5|100"}));
}

// A cross-report term on a row gz does not have: the save names the cell
// instead of storing 0 and calling itself a success.
TEST_F(EntryWindowTest, ATermOnARowTheOtherReportLacksIsNamedAfterTheSave)
{
    // gz has rows 4 to 6, so a term on row 12 finds nothing to read.
    const fixture::FixedReport jj = AddReaderOfGz(world, 12);
    StoreJjRow(world, 4, "工资", 0);
    StoreJjRow(world, 5, "津贴", 0);
    // A value other than 0 is stored beforehand; otherwise "kept the old value" and "stored 0"
    // would look the same at the end.
    StoreJjRow(world, 6, "合计", 55);
    EntryWindow w(world, world.inside);
    w.click(w.form.tbEdit);
    w.type(3, 4, "100");
    w.click(w.form.tbSave);
    EXPECT_EQ(
        messages().lastText(),
        QString("数据已保存，但以下计算公式无法计算，其数据未更新：\n报表【%1 工资统计表】第【人数】列第3行"
                "表格的计算公式无法计算：引用的报表【%2 工资统计表】没有第12行!")
            .arg(jj.id)
            .arg(world.fixed.id));
    EXPECT_FALSE(messages().contains("保存成功！"));
    // Index 2 is the third row by Id, the 合计 row, still holding 55.
    EXPECT_EQ(world.rows("jj2026", world.inside, {"rs"}).value(2), "55");
}

TEST_F(EntryWindowTest, TypedFixedValuesAreSavedWithTheirTotal)
{
    EntryWindow w(world, world.inside);
    w.click(w.form.tbEdit);
    EXPECT_EQ(w.form.EditState(), kEditingRows);
    EXPECT_TRUE(w.form.tbSave->isEnabled());
    w.type(3, 4, "100");
    w.type(3, 5, "50.5");
    w.type(4, 5, "7");
    // Checked before the save: 100 + 50.5 is worked out on the sheet as soon as an editor closes.
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(3, 6), 150.5) << "the total cell follows the typed values";

    w.click(w.form.tbSave);
    EXPECT_EQ(messages().lastText(), "保存成功！");
    // The 7 typed into the count column does not reach 合计, which keeps count 0; in this report the
    // amounts alone are summed.
    EXPECT_EQ(world.rows("gz2026", world.inside, kFixedColumns),
              QStringList({"4|工资|100|0", "5|津贴|50.5|7", "6|合计|150.5|0"}));
    EXPECT_EQ(w.form.EditState(), kBrowsing);
    EXPECT_TRUE(w.cell().IsCellLocked(3, 4)) << "saved rows are locked again";
    EXPECT_FALSE(w.form.tbSave->isEnabled());
}

TEST_F(EntryWindowTest, NoSuccessIsReportedAfterAnErrorOfTheSave)
{
    // Each statement of the save (audit, writes, and the reads that show
    // the saved rows again) fails in turn: a failure before the commit
    // fails the save, one after it says the data is saved but could not be
    // shown; no box says 保存成功 after an error box.
    EntryWindow w(world, world.inside);
    // Remembers over the rounds whether a failure ever came after the commit. Without it the loop
    // could pass while testing nothing but failures that roll back.
    bool afterCommit = false;
    // Round n makes the n-th statement of a save fail. The number of statements is not written
    // down here: the loop ends at the first n larger than it, so added statements are covered by
    // themselves.
    for (int n = 1;; ++n) {
        // Stops a save that would go on running into its fault instead of looping for ever.
        ASSERT_LT(n, 500);
        // A round that failed before the commit leaves the window in editing; a round that failed
        // later may have ended it. The button is clicked just when editing has to be opened again.
        if (w.form.EditState() != kEditingRows)
            w.click(w.form.tbEdit);
        // Each round types another amount, so the save has a new value to write whether or not the
        // round before was committed.
        w.type(3, 4, QString::number(n));
        messages().clear();
        // Built after the typing and right before the click, so that the count starts with the
        // statements of the save. It ends with the round, before the next one edits.
        const TStatementFault fault(n);
        w.click(w.form.tbSave);
        // No statement number n was reached, so this save ran through undisturbed and must report
        // success.
        if (!fault.Fired()) {
            EXPECT_EQ(messages().lastText(), "保存成功！");
            break;
        }
        afterCommit = afterCommit || fault.CommittedBeforeFailure();
        const QStringList errors = messages().texts(MessageKind::Error);
        EXPECT_FALSE(errors.isEmpty()) << "statement " << n << " " << fault.FailedSql().toStdString();
        EXPECT_FALSE(messages().contains("保存成功！"))
            << "statement " << n << " " << fault.FailedSql().toStdString() << ": "
            << messages().texts().join(" / ").toStdString();
    }
    EXPECT_TRUE(afterCommit) << "no read after the commit was made to fail";
}

TEST_F(EntryWindowTest, LaterYearsShowOnlyTheImportsTheReportTakes)
{
    // 2026: the import from an earlier year, its settings and the archive
    // import serve list reports; fixed reports and no report have none of
    // them on the bar, and only reports can be cleared.
    EntryWindow w(world, world.inside);
    // The width matters: isVisible() is also false for a button that the bar has no room for,
    // which would look like a button hidden on purpose.
    w.form.resize(1900, 800);
    // Lets the pending resize and layout events run before visibility is asked.
    QTest::qWait(0);
    // gz comes a second time at the end to show that the clear button returns after the root has
    // hidden it, and that the imports shown for ry do not stay behind.
    const struct {
        const char *report; // nullptr: the root
        bool imports, clear;
    } cases[] = {{"gz", false, true}, {"ry", true, true}, {nullptr, false, false}, {"gz", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.report ? c.report : "root");
        if (c.report) {
            w.openReport(QString::fromUtf8(c.report));
        } else {
            QTreeWidgetItem *root = w.form.tvReport->topLevelItem(0);
            QTest::mouseClick(w.form.tvReport->viewport(), Qt::LeftButton, {},
                              w.form.tvReport->visualItemRect(root).center());
        }
        ASSERT_TRUE(w.form.tbPrint->isVisible()) << "the whole bar fits the window";
        for (QToolButton *b : {w.form.tbInImport, w.form.tbInImportConfig, w.form.tbOutImport})
            EXPECT_EQ(b->isVisible(), c.imports) << b->objectName().toStdString();
        EXPECT_EQ(w.form.tbClear->isVisible(), c.clear);
    }
}

TEST_F(EntryWindowTest, RefusedValuesKeepTheEditorOpenWithTheMessage)
{
    EntryWindow w(world, world.inside);
    w.click(w.form.tbEdit);
    // In this budget year a count goes from 0 to 32767 and an amount has at most two decimals and
    // 14 digits before the point. Both sides of a limit are tried: 32768 is refused and 32767
    // taken, 15 whole digits are refused and 14 with one decimal taken.
    const struct {
        int col, row;
        const char *text;
        const char *message; // nullptr: accepted
    } cases[] = {
        {4, 5, "-1", "数据不能为负数！"},
        {4, 5, "32768", "数据不能大于 32767！"},
        {4, 5, "1 2", "数据字符非法！"},
        {4, 5, "-", "数据不能为负数！"},
        {3, 4, "1.234", "数据小数位不能超过2位！"},
        {3, 4, ".", "数据字符非法！"},
        {3, 4, "123456789012345", "数据整数位长度不能超过14位！"},
        {4, 5, "32767", nullptr},
        {4, 5, "+12", nullptr},
        {3, 4, "12345678901234.5", nullptr},
    };
    for (const auto &c : cases) {
        messages().clear();
        w.type(c.col, c.row, QString::fromUtf8(c.text));
        if (c.message) {
            // type() ends with Enter, which closes the editor when the value is accepted. An
            // editor still there is the sign of a refusal, and its text must be what was typed, so
            // the clerk can correct it.
            ASSERT_NE(w.editor(), nullptr) << c.text << ": the editor stays open";
            EXPECT_EQ(w.editor()->text(), QString::fromUtf8(c.text));
            EXPECT_EQ(messages().lastText(), QString::fromUtf8(c.message)) << c.text;
            // Leaves the refused text, so that the next case opens an editor of its own on its own
            // cell.
            QTest::keyClick(w.editor(), Qt::Key_Escape);
        } else {
            EXPECT_EQ(w.editor(), nullptr) << c.text;
            EXPECT_TRUE(messages().texts().isEmpty()) << c.text;
        }
    }
    // Two accepted values went into this cell, 32767 and then "+12"; the last one counts and is
    // read as the number 12.
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(4, 5), 12);
}

TEST_F(EntryWindowTest, TypedFormulasStayTextAndLonePointsAreRefusedInFinalAccountsToo)
{
    // A final-accounts year with a home of its own beside the fixture's world. Its messages are
    // read through finals.home, as messages() would give those of the budget year.
    EntryWorld finals(1);
    EntryWindow w(finals, finals.inside);
    w.click(w.form.tbEdit);
    // Negative counts are allowed here, down to -32767. The limit mirrors the upper one, so -32768
    // is already refused.
    w.type(4, 5, "-32767");
    EXPECT_EQ(w.editor(), nullptr);
    w.type(4, 5, "-32768");
    EXPECT_EQ(finals.home.messages().lastText(), "数据不能小于 -32767！");
    QTest::keyClick(w.editor(), Qt::Key_Escape);
    // The same lone sign gets another message than in a budget year: negatives are allowed here,
    // so it is judged as a malformed number and not as a negative one.
    w.type(4, 5, "-");
    EXPECT_EQ(finals.home.messages().lastText(), "数据字符非法！") << "a lone sign is no number";
    QTest::keyClick(w.editor(), Qt::Key_Escape);
    w.type(3, 4, "=A1+B1");
    EXPECT_EQ(finals.home.messages().lastText(), "数据字符非法！") << "the formula is checked as typed text";
    QTest::keyClick(w.editor(), Qt::Key_Escape);
    // The text must not have become a formula on the cell either, which would put a calculated
    // value where a typed amount belongs.
    EXPECT_FALSE(w.cell().HasCellFormula(3, 4));
}

TEST_F(EntryWindowTest, EditConditionsOpenExactlyTheirCellsPerUnit)
{
    {
        EntryWindow w(world, world.outside);
        EXPECT_EQ(w.cell().GetCellString(4, 4), "不填") << "(IsAtBJ=True) fails outside the capital";
        // Cells can be open only while editing, so the locks are read after this click. Cell (4,
        // 4) depends on the unit, while (4, 5) beside it is open for both units and serves as the
        // comparison.
        w.click(w.form.tbEdit);
        EXPECT_FALSE(w.cell().CanEditCell(4, 4));
        EXPECT_TRUE(w.cell().CanEditCell(3, 4));
        EXPECT_TRUE(w.cell().CanEditCell(4, 5));
        EXPECT_FALSE(w.cell().CanEditCell(3, 6)) << "formula cell";
        EXPECT_FALSE(w.cell().CanEditCell(2, 4)) << "EditType 0";
        EXPECT_FALSE(w.cell().CanEditCell(1, 4)) << "caption column";
        w.click(w.form.tbSave);
        EXPECT_EQ(messages().lastText(), "保存成功！");
        // The sheet shows 不填 in this cell, but the column holds counts, so the save has to turn
        // the text into a number.
        EXPECT_EQ(world.rows("gz2026", world.outside, {"rs"}).value(0), "0")
            << "substitute text is stored as 0";
    }
    // The same cell is looked at for the other unit; nothing but the unit's IsAtBJ differs.
    EntryWindow w(world, world.inside);
    w.click(w.form.tbEdit);
    EXPECT_TRUE(w.cell().CanEditCell(4, 4)) << "the condition holds inside the capital";
    EXPECT_FALSE(w.cell().CanEditCell(3, 6));
}

TEST_F(EntryWindowTest, ListRowsAreEditedCalculatedAndSaved)
{
    world.addListRow(world.inside, 1, "张三", 1000, 200, "处长", "110101198001010010");
    world.addListRow(world.inside, 2, "王五", 800, 100, "科长", "110101198501010033");
    EntryWindow w(world, world.inside);
    w.openReport("ry");
    ASSERT_EQ(w.form.Sheet().FRepCaption, "ry");
    // Two stored rows lie on sheet rows 3 and 4, so the total row is row 5: 1000 + 200 + 800 + 100
    // = 2100.
    EXPECT_EQ(w.form.Sheet().FRowCount, 2);
    EXPECT_EQ(w.cell().GetCellString(2, 3), "张三");
    EXPECT_EQ(w.cell().GetCellString(8, 3), "是");
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(7, 5), 2100) << "total row";
    EXPECT_EQ(w.cell().GetCellString(2, 5), "合计");

    // The selection made before 编辑 spans both data rows and all nine columns, as the test types
    // into both rows below.
    w.cell().SelectRange(1, 3, 9, 4);
    w.click(w.form.tbEdit);
    ASSERT_EQ(w.form.EditState(), kEditingRows);
    w.type(5, 3, "2000");
    // Two steps follow from one typed value: the row's own sum becomes 2000 + 200 = 2200, then the
    // column total 2200 + 900 = 3100.
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(7, 3), 2200) << "the calculated column follows";
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(7, 5), 3100) << "and the total row";
    w.type(2, 4, "李四");
    // This is the number of 张三 on row 3. The check compares with the other rows on the sheet, so
    // it refuses a well-formed number before anything is saved.
    w.type(3, 4, "110101198001010010");
    EXPECT_EQ(messages().lastText(), "身份证号不允许重复！");
    QTest::keyClick(w.editor(), Qt::Key_Escape);
    w.type(9, 4, "1980-13-01");
    EXPECT_EQ(messages().lastText(), "日期格式错误！(可能为空或含非法字符)");
    QTest::keyClick(w.editor(), Qt::Key_Escape);

    w.click(w.form.tbSave);
    EXPECT_EQ(messages().lastText(), "保存成功！");
    // The refused ID number and date left no trace: the save passes, with the name changed to 李四
    // and the amounts of that row as they were.
    EXPECT_EQ(world.rows("ry2026", world.inside, {"xh", "xm", "jbgz", "hj"}),
              QStringList({"1|张三|2000|2200", "2|李四|800|900"}));
    EXPECT_EQ(w.form.EditState(), kBrowsing);
    EXPECT_TRUE(w.cell().IsCellLocked(2, 4));
}

// What a list sheet shows in its data rows, as the stored rows read back:
// id|xh|xm|sfzh|zw|jbgz|jt|hj|sfzz|csrq per row.
QStringList ShownListRows(EntryWindow &w)
{
    QStringList out;
    for (int r = w.form.Sheet().FFirstDataRow; r <= w.form.Sheet().FLastDataRow; ++r) {
        // The tag of header column 0 holds the Id of the stored row, which is how a sheet row is
        // matched with its table row.
        QStringList values{w.cell().GetCellTag(0, r)};
        for (int c = 1; c <= 9; ++c)
            values << w.cell().GetCellString(c, r);
        out << values.join('|');
    }
    return out;
}

// Counterpart of ShownListRows: it formats stored values the way the sheet displays them, so the
// two lists can be compared as text. Amounts get two decimals and sfzz becomes 是 or 否.
QStringList StoredListRows(EntryWorld &world, int unit)
{
    QStringList out;
    TAdoQuery q(world.db);
    // Ordered by serial number and not by Id, since that is the order of the rows on the sheet.
    q.Open(QStringLiteral("SELECT Id, xh, xm, sfzh, zw, jbgz, jt, hj, sfzz, csrq FROM ry2026 WHERE UnitId=? "
                          "ORDER BY xh"),
           {unit});
    for (q.First(); !q.Eof(); q.Next())
        out << QStringList{q.Fields(0).toString(),
                           q.Fields(1).toString(),
                           q.Fields(2).toString(),
                           q.Fields(3).toString(),
                           q.Fields(4).toString(),
                           QString::number(q.Fields(5).toDouble(), 'f', 2),
                           QString::number(q.Fields(6).toDouble(), 'f', 2),
                           QString::number(q.Fields(7).toDouble(), 'f', 2),
                           q.Fields(8).toInt() ? QStringLiteral("是") : QStringLiteral("否"),
                           q.Fields(9).toString()}
                   .join('|');
    return out;
}

TEST_F(EntryWindowTest, AListSaveWritesTheChangedRowsAndTheSheetShowsWhatIsStored)
{
    world.addListRow(world.inside, 1, "张三", 1000, 200, "处长", "110101198001010010");
    world.addListRow(world.inside, 2, "王五", 800, 100, "科长", "110101198501010033");
    world.addListRow(world.inside, 3, "赵六", 700, 50, "科长", IdCard15To18("110101900101001"));
    // A log of the rows the save updates. SQLite fires the trigger for an UPDATE even if the
    // values stay the same, so a needless write of an unchanged row would show up here.
    world.db->Exec("CREATE TABLE written (Id INTEGER)", {});
    world.db->Exec(
        "CREATE TRIGGER ry_written AFTER UPDATE ON ry2026 BEGIN INSERT INTO written VALUES (new.Id); END",
        {});
    EntryWindow w(world, world.inside);
    w.openReport("ry");
    // Taken before editing, while the tags still come from the first load; they name the expected
    // row and the row deleted later.
    const QStringList ids{w.cell().GetCellTag(0, 3), w.cell().GetCellTag(0, 4), w.cell().GetCellTag(0, 5)};

    w.cell().SelectRange(1, 3, 9, 5);
    w.click(w.form.tbEdit);
    w.type(6, 4, "150");
    w.type(2, 5, "赵六\u3000"); // the same name once its wide blank is dropped
    w.click(w.form.tbSave);
    ASSERT_EQ(messages().lastText(), "保存成功！");

    TAdoQuery written(world.db);
    written.Open("SELECT Id FROM written ORDER BY Id");
    QStringList writtenIds;
    for (written.First(); !written.Eof(); written.Next())
        writtenIds << written.Fields(0).toString();
    // Three rows were open and two typed into, yet one was written: the amount on row 4 differs
    // from the stored one, while the name on row 5 equals it once trimmed.
    EXPECT_EQ(writtenIds, QStringList{ids[1]}) << "rows that already held their values are left alone";

    // The whole sheet is compared with the table, so the trimmed name must be shown without its
    // blank as well.
    EXPECT_EQ(ShownListRows(w), StoredListRows(world, world.inside));
    EXPECT_EQ(world.rows("ry2026", world.inside, {"jt", "hj"}),
              QStringList({"200|1200", "150|950", "50|750"}));
    // 1200 + 950 + 750 = 2900, with the total on row 6 behind three data rows.
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(7, 6), 2900) << "the total row";
    for (int c = 1; c <= 9; ++c)
        EXPECT_TRUE(w.cell().IsCellLocked(c, 4)) << c;
    EXPECT_EQ(w.form.EditState(), kBrowsing);

    // A row deleted behind the window's back fails the save as a whole.
    w.cell().SelectRange(1, 3, 9, 5);
    w.click(w.form.tbEdit);
    w.type(6, 3, "300");
    // The row with the third Id is removed while its sheet row is open. The typed change is on the
    // first row, so the test shows that a missing row also stops the writing of the others.
    world.db->Exec("DELETE FROM ry2026 WHERE Id=?", {ids[2].toLongLong()});
    messages().clear();
    w.click(w.form.tbSave);
    EXPECT_TRUE(messages().texts(MessageKind::Error).contains("保存失败！"));
    // The first row still has 200 and not the typed 300. Two values are left because the test
    // itself deleted the third row.
    EXPECT_EQ(world.rows("ry2026", world.inside, {"jt"}), QStringList({"200", "150"})) << "nothing written";
    EXPECT_EQ(w.form.EditState(), kEditingRows);
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(6, 3), 300) << "the typed value stays";
}

TEST_F(EntryWindowTest, AFailingSaveKeepsTheStoredRowsAndTheTypedEntries)
{
    EntryWindow w(world, world.inside);
    const QStringList before = world.rows("gz2026", world.inside, kFixedColumns);
    // Opening the window inserts the unit's fixed rows, so the trigger is created after it; made
    // earlier, it would already block the opening. From here on it hits the rows the save inserts.
    world.db->Exec(
        "CREATE TRIGGER gz_readonly BEFORE INSERT ON gz2026 BEGIN SELECT RAISE(ABORT, 'read-only'); END", {});
    w.click(w.form.tbEdit);
    w.type(3, 4, "100");
    w.click(w.form.tbSave);
    EXPECT_TRUE(messages().texts(MessageKind::Error).contains("保存失败！"));
    EXPECT_FALSE(messages().contains("保存成功！"));
    EXPECT_EQ(world.rows("gz2026", world.inside, kFixedColumns), before) << "the delete was rolled back";
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(3, 4), 100) << "the typed value stays on the sheet";
    EXPECT_EQ(w.form.EditState(), kEditingRows);

    world.db->Exec("DROP TRIGGER gz_readonly", {});
    // A second click without typing again: the entries kept on the sheet are enough to save once
    // the table takes rows.
    w.click(w.form.tbSave);
    EXPECT_EQ(messages().lastText(), "保存成功！");
    EXPECT_EQ(world.rows("gz2026", world.inside, {"je"}).value(0), "100");
}

TEST_F(EntryWindowTest, SwitchingReportsAsksAndKeepsEachSheet)
{
    EntryWindow w(world, world.inside);
    w.click(w.form.tbEdit);
    w.type(3, 4, "100");
    // Answers must be queued before the click that raises the question, as the click does not
    // return until the question is answered.
    messages().queueYesNo(false);
    w.openReport("ry");
    EXPECT_TRUE(messages().contains("数据可能未保存！是否退出该报表？"));
    EXPECT_EQ(w.form.Sheet().FRepCaption, "gz") << "No keeps the report";
    EXPECT_EQ(w.form.EditState(), kEditingRows);
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(3, 4), 100);

    w.click(w.form.tbSave);
    ASSERT_EQ(messages().lastText(), "保存成功！");
    // Nothing is unsaved now, so the switch goes through with no answer queued.
    w.openReport("ry");
    EXPECT_EQ(w.form.Sheet().FRepCaption, "ry");
    // Behind the window's back: a loaded sheet is not read again.
    world.db->Exec("UPDATE gz2026 SET je=999", {});
    w.openReport("gz");
    EXPECT_EQ(w.form.Sheet().FRepCaption, "gz");
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(3, 4), 100);
    // The row bounds belong to the sheet shown: ry starts its data on row 3, so 4 and 6 show that
    // those of gz came back together with its cells.
    EXPECT_EQ(w.form.Sheet().FFirstDataRow, 4);
    EXPECT_EQ(w.form.Sheet().FLastDataRow, 6);
    // The table was changed to 999 before gz was opened again, and the sheet still showed 100.
    // Refreshing is what brings the stored value in.
    w.click(w.form.tbRefresh);
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(3, 4), 999) << "刷新 reads the table";
}

TEST_F(EntryWindowTest, UnsavedEntriesAreNeverDroppedUnasked)
{
    EntryWindow w(world, world.inside);
    w.click(w.form.tbEdit);
    w.type(3, 4, "100");

    messages().queueYesNo(false);
    w.click(w.form.tBtnClose);
    EXPECT_TRUE(messages().contains("数据可能未保存！确定要关闭该窗口吗？"));
    EXPECT_TRUE(w.form.isVisible());

    // Supplies the choice of a unit in place of a dialog that would wait for a user. It is a
    // static member and outlives the window.
    TfrmBuildReport::ChooseUnit = [&](const TSession &) {
        return std::optional<TEntryUnit>(world.unit(world.outside));
    };
    QTest::mouseClick(w.form.BitBtn1, Qt::LeftButton);
    // While rows are being edited the change of unit is refused outright, without a question, and
    // the sheet stays with 001001.
    EXPECT_EQ(messages().lastText(), "当前报表处于编辑状态,请保存后,再切换其他单位!");
    EXPECT_EQ(w.form.Sheet().FUnitCodes, QStringList{"001001"});

    // The question of 撤销 gets a Yes; it discards the typed 100 and ends editing, after which the
    // change of unit is allowed.
    messages().queueYesNo(true);
    w.click(w.form.tbCancel);
    EXPECT_EQ(w.form.EditState(), kBrowsing);
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(3, 4), 0) << "撤销 reloads the stored value";

    QTest::mouseClick(w.form.BitBtn1, Qt::LeftButton);
    EXPECT_EQ(w.form.Sheet().FUnitCodes, QStringList{"001002"});
    EXPECT_EQ(w.form.edtUnit->text(), "001002 京外单位");
    EXPECT_EQ(w.cell().GetCellString(4, 4), "不填");
    // The lambda refers to this test's world, so it must not stay behind in the static member when
    // the world is gone.
    TfrmBuildReport::ChooseUnit = nullptr;
}

TEST_F(EntryWindowTest, ListRowsWithAnUnknownStandardDutyAreShownInDutyOrder)
{
    // A second list report whose duty column is pointed at StandardDuty. The reference is changed
    // before ApplyReport, so that the report is applied with it.
    const entryfixture::ListReport std = entryfixture::AddListReport(world.home.session(), world.conn, "ryb");
    world.db->Exec("UPDATE ReportQuate SET TableName='StandardDuty', FName='SD_Name' WHERE ReportId=?",
                   {std.id});
    world.db->Exec("UPDATE ReportM SET RepNum=Id", {});
    TCell5 scratch;
    ASSERT_TRUE(ApplyReport(std.id, scratch, ReportSheetFileName(2026, TBudgetType::Budget, std.id),
                            world.home.session().BudgetDb));
    for (const char *name : {"正处", "科级"})
        world.sys->Exec("INSERT INTO StandardDuty (SD_Name) VALUES (?)", {QString::fromUtf8(name)});
    // One known duty out of order, an empty one, another known one and one that is in no table,
    // with stored serials 1 to 4.
    const struct {
        int serial;
        const char *name, *duty;
    } rows[] = {{1, "甲", "科级"}, {2, "乙", ""}, {3, "丙", "正处"}, {4, "丁", "不在表中"}};
    for (const auto &r : rows)
        world.db->Exec("INSERT INTO ryb2026 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, zw, jbgz, jt) "
                       "VALUES (?, '001001', 0, 0, ?, ?, ?, 1, 1)",
                       {world.inside, r.serial, QString::fromUtf8(r.name), QString::fromUtf8(r.duty)});
    EntryWindow w(world, world.inside);
    w.openReport("ryb");
    ASSERT_EQ(w.form.Sheet().FRowCount, 4) << "the row naming no standard duty is shown";
    QStringList shown;
    for (int r = 3; r <= 6; ++r)
        shown << w.cell().GetCellString(1, r) + w.cell().GetCellString(2, r);
    // 正处 was added to the duty table first, so 丙 leads and 甲 with 科级 follows. The two without a
    // known duty come last in the order of their serials, 乙 (2) before 丁 (4), and the shown
    // serials run anew from 1.
    EXPECT_EQ(shown, QStringList({"1丙", "2甲", "3乙", "4丁"})) << "serials follow the display order";
}

TEST_F(EntryWindowTest, AddedListRowsMoveTheSerialsBehindThemAndStoreNewDuties)
{
    world.addListRow(world.inside, 1, "张三", 1000, 200);
    world.addListRow(world.inside, 2, "王五", 800, 100);
    EntryWindow w(world, world.inside);
    w.openReport("ry");
    // A row added before the second stored row, as 插入行 leaves it.
    w.form.Sheet().InsertFormattedRows(4, 1, false);
    ASSERT_EQ(w.form.EditState(), kRowsAdded);
    // The inserted row takes serial 2 at once, and 王五 moves on to sheet row 5.
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(1, 4), 2);
    w.cell().SetCellString(2, 4, -1, "新人");
    // The blanks around the duty are deliberate: both the row and the duty table must end up with
    // the trimmed text.
    w.cell().SetCellString(4, 4, -1, QStringLiteral(" 新职务 "));
    w.cell().SetCellDouble(5, 4, -1, 500);
    // what the sheet audit requires of a new person
    w.cell().SetCellString(3, 4, -1, "110101198001010029");
    w.cell().SetCellString(8, 4, -1, "是");
    w.cell().SetCellString(9, 4, -1, "1980-01-01");
    w.form.tbSave->setEnabled(true); // as 插入行 leaves it
    w.click(w.form.tbSave);
    EXPECT_EQ(messages().lastText(), "保存成功！");
    // Listed by Id, so the new row stands last although its serial is 2. 王五 was stored with serial
    // 2 and has been rewritten to 3, which keeps the serials free of duplicates.
    EXPECT_EQ(world.rows("ry2026", world.inside, {"xh", "xm", "zw"}),
              QStringList({"1|张三|处长", "3|王五|处长", "2|新人|新职务"}));
    EXPECT_EQ(world.sys->Count("SELECT 1 FROM Duty WHERE D_Name='新职务'"), 1);
    EXPECT_EQ(w.cell().GetCellString(2, 4), "新人");
    // After the save the added row must carry the Id the database gave it; a later edit needs the
    // tag to find the stored row.
    EXPECT_EQ(w.cell().GetCellTag(0, 4), world.db->Value("SELECT Id FROM ry2026 WHERE xm='新人'").toString());
    EXPECT_TRUE(w.cell().GetCellChoiceList(4, 3).contains("新职务")) << "every row offers the new duty";
}

TEST_F(EntryWindowTest, FinalAccountsUnitsSeeTheAttachmentsOfTheirSideOfTheCapital)
{
    EntryWorld finals(1);
    // These two are marked as applied by SQL instead of going through ApplyReport. The test reads
    // the tree alone and does not open them.
    for (const char *caption : {"nnnfj", "wwwfj"}) {
        const int id =
            fixture::AddReport(finals.home.session(), finals.home.session().FinalDb,
                               QString::fromLatin1(caption), QString::fromLatin1(caption), 2, -1, -1, 4, 3);
        fixture::Exec(finals.home.session().FinalDb, "UPDATE ReportM SET IsApply=1, RepNum=Id WHERE Id=?",
                      {id});
    }
    // Opens a window for the unit, lists the reports below the root and closes the window again on
    // return, so the two units are looked at one after the other.
    auto captions = [&](int unit) {
        EntryWindow w(finals, unit);
        QStringList out;
        QTreeWidgetItem *root = w.form.tvReport->topLevelItem(0);
        for (int i = 0; i < root->childCount(); ++i)
            out << NodeData(root->child(i))->Value(kRepNodeCaption);
        EXPECT_EQ(root->text(0), "本年度决算表");
        return out;
    };
    EXPECT_EQ(captions(finals.inside), QStringList({"gz", "ry", "fm", "nnnfj"}));
    EXPECT_EQ(captions(finals.outside), QStringList({"gz", "ry", "fm", "wwwfj"}));
}
TEST_F(EntryWindowTest, ClearingZeroesTheNumbersOfTheCurrentReportOnly)
{
    world.addListRow(world.inside, 1, "张三", 1000, 200);
    EntryWindow w(world, world.inside);
    w.click(w.form.tbEdit);
    w.type(3, 4, "100");
    w.type(4, 5, "3");
    w.click(w.form.tbSave);
    ASSERT_EQ(messages().lastText(), "保存成功！");

    messages().queueYesNo(false);
    w.click(w.form.tbClear);
    EXPECT_TRUE(messages().contains("是否当前表的数据？清空的数据将不可恢复！"));
    // The table is read after the No, while it holds 100; the same cell is 0 after the Yes below,
    // so the answer alone makes the difference.
    EXPECT_EQ(world.rows("gz2026", world.inside, {"je"}).value(0), "100") << "No clears nothing";

    messages().queueYesNo(true);
    w.click(w.form.tbClear);
    EXPECT_EQ(messages().lastText(), "清空数据成功！");
    // The question and the message came up with no wait box on the screen,
    // and the question before the wait box existed at all.
    EXPECT_EQ(dynamic_cast<UncoveredAnswerer &>(messages()).coveredTexts(), QStringList());
    // The three rows remain with their captions, and the total is 0 as well, in step with the
    // emptied cells.
    EXPECT_EQ(world.rows("gz2026", world.inside, kFixedColumns),
              QStringList({"4|工资|0|0", "5|津贴|0|0", "6|合计|0|0"}))
        << "rows and captions stay";
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(3, 4), 0);
    EXPECT_EQ(world.rows("ry2026", world.inside, {"xm"}), QStringList({"张三"}))
        << "other reports keep their rows";
}

TEST_F(EntryWindowTest, KeysOfTheSheetAndPastedValuesFollowTheTypingRules)
{
    EntryWindow w(world, world.inside);
    w.click(w.form.tbEdit);
    w.type(3, 4, "100");
    w.type(3, 5, "20");
    ASSERT_DOUBLE_EQ(w.cell().GetCellDouble(3, 6), 120);

    // Delete empties the open cells of the selection and the total follows.
    w.cell().SetCurrentCell(3, 4);
    w.cell().SelectRange(3, 4, 3, 4);
    // Delete acts on the selection, here a single open cell. The total drops from 120 to the
    // remaining 20, so the emptied cell counts as 0.
    QTest::keyClick(w.grid, Qt::Key_Delete);
    EXPECT_EQ(w.cell().GetCellString(3, 4), "");
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(3, 6), 20);

    QTest::keyClick(w.grid, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(w.cell().GetCellString(3, 5), "20.00") << "cutting is not allowed";

    QTest::keyClick(w.grid, Qt::Key_A, Qt::ControlModifier);
    // Left column, top row, right column, bottom row: selecting all covers the data on rows 4 to 6
    // and leaves out title and column heads.
    EXPECT_EQ(w.cell().GetSelectRange(), (sheet::CellRange{1, 4, 4, 6}));

    // A copied text cell pasted into an amount is refused like typing it.
    w.cell().SetCurrentCell(1, 4);
    w.cell().SelectRange(1, 4, 1, 4);
    w.click(w.form.tbCopy);
    w.cell().SetCurrentCell(3, 5);
    w.cell().SelectRange(3, 5, 3, 5);
    // Cleared after the copy, so that the message checked next can come from the paste alone.
    messages().clear();
    w.click(w.form.tbPaste);
    EXPECT_EQ(messages().lastText(), "数据字符非法！");
    EXPECT_DOUBLE_EQ(w.cell().GetCellDouble(3, 5), 20) << "the refused value gives way to the old one";
}

// A cover has no data of its own to enter: its head cell is filled from the unit, editing is off,
// and copying remains possible.
TEST_F(EntryWindowTest, ACoverShowsTheUnitItsHeadCellsName)
{
    EntryWindow w(world, world.inside);
    w.openReport("fm");
    EXPECT_EQ(w.form.Sheet().FRepType, kCoverReport);
    EXPECT_EQ(w.cell().GetCellString(1, 2), "001001 机关本级");
    EXPECT_FALSE(w.form.tbEdit->isEnabled());
    EXPECT_TRUE(w.form.tbCopy->isEnabled());
}
} // namespace

namespace
{
TEST_F(EntryWindowTest, PastedListRowsGetTheKindsOfTheirColumnsAgain)
{
    world.addListRow(world.inside, 1, "张三", 1000, 200, "处长", "110101198001010010");
    world.addListRow(world.inside, 2, "王五", 800, 100, "科长", "110101198501010033");
    EntryWindow w(world, world.inside);
    w.openReport("ry");
    w.cell().SelectRange(1, 3, 9, 4);
    w.click(w.form.tbEdit);
    ASSERT_EQ(w.form.EditState(), kEditingRows);

    // Pasting into the total row is refused.
    w.cell().SetCurrentCell(2, 5);
    w.cell().SelectRange(2, 5, 2, 5);
    // Row 5 is the total row behind two data rows. It is calculated, so the paste is turned down
    // before any cell is changed.
    w.click(w.form.tbPaste);
    EXPECT_EQ(messages().lastText(), "请选择编辑区粘贴！");

    // The first person's name to amounts copied over the second row: the
    // same ID number is refused like typing it, the rest takes the kinds of
    // the columns it lands in.
    w.cell().SelectRange(2, 3, 9, 3);
    w.click(w.form.tbCopy);
    w.cell().SetCurrentCell(2, 4);
    // A single cell is selected as the target. The copied block of columns 2 to 9 is laid out from
    // there, so it covers row 4 without the serial number in column 1.
    w.cell().SelectRange(2, 4, 2, 4);
    messages().clear();
    w.click(w.form.tbPaste);
    EXPECT_EQ(messages().lastText(), "身份证号不允许重复！");
    TCell5 &cell = w.cell();
    EXPECT_EQ(cell.GetCellString(3, 4), "110101198501010033")
        << "the refused number gives way to the old one";
    EXPECT_EQ(cell.GetCellString(2, 4), "张三");
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(5, 4), 1000);
    // Pasting must not leave the cells with bare values: the amount column and the date column
    // keep the settings by which later typing is checked and shown.
    EXPECT_EQ(cell.GetCellDataType(5, 4), 1);
    EXPECT_EQ(cell.GetCellInputMode(5, 4), 2);
    EXPECT_EQ(cell.GetCellDecimals(5, 4), 2);
    EXPECT_EQ(cell.GetCellDataType(9, 4), 3);
    EXPECT_EQ(cell.GetCellDateFormat(9, 4), 22);
    EXPECT_EQ(cell.GetCellChoiceList(8, 4), "是\r\n否\r\n");
    EXPECT_TRUE(cell.GetCellChoiceList(4, 4).contains("处长"));
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(1, 4), 2) << "the serial number stays";
    EXPECT_TRUE(cell.IsCellLocked(1, 4));
    EXPECT_TRUE(cell.HasCellFormula(7, 4));
    EXPECT_TRUE(cell.IsCellLocked(7, 4));
    // The copied 1200 is not what makes this right: the cell still has its formula, and 1000 + 200
    // gives the value. The base total becomes 1000 + 1000 = 2000.
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(7, 4), 1200) << "the calculated column follows the pasted amounts";
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(5, 5), 2000) << "and the total row";
    EXPECT_EQ(cell.GetCellString(2, 5), "合计") << "the total row took nothing";

    w.click(w.form.tbSave);
    // Both rows now have the same name, but the refused paste left two different ID numbers, so
    // the save is not stopped.
    EXPECT_EQ(messages().lastText(), "保存成功！");
    EXPECT_EQ(world.rows("ry2026", world.inside, {"xh", "xm", "jbgz", "hj"}),
              QStringList({"1|张三|1000|1200", "2|张三|1000|1200"}));
}
} // namespace

namespace
{
// Whether a pixel is dark enough to be ink rather than a cell colour.
bool IsInk(QRgb pixel)
{
    // qGray runs from 0 for black to 255 for white. Cell backgrounds are expected above 200, so a
    // limit of 110 leaves a wide gap between ink and colour.
    return qGray(pixel) < 110;
}
} // namespace

TEST_F(EntryWindowTest, TheSheetLooksLikePaperBeyondItsCellsAndMergedTitlesDrawWhole)
{
    EntryWindow w(world, world.inside);
    // Lets the layout and paint events of the new window run before its picture is taken.
    QApplication::processEvents();
    QWidget *viewport = w.form.CllReport->gridViewport();
    const QImage shot = viewport->grab().toImage();
    ASSERT_FALSE(shot.isNull());

    // The sheet ends well inside the window: everything below and right of
    // its last cell is the base colour, never black.
    const QRect last = w.form.CllReport->cellRect(w.cell().GetColCount() - 1, w.cell().GetRowCount() - 1);
    // An empty rectangle would mean the last cell is not on the screen, and the points derived
    // from it would prove nothing.
    ASSERT_FALSE(last.isEmpty());
    const QColor base = viewport->palette().color(QPalette::Base);
    for (const QPoint &beyond :
         {QPoint(last.right() + 20, last.top()), QPoint(last.left(), last.bottom() + 20),
          QPoint(shot.width() - 3, shot.height() - 3)}) {
        // Reading a pixel outside the image gives no usable colour, so each point is first checked
        // to lie inside the picture.
        ASSERT_TRUE(shot.rect().contains(beyond));
        EXPECT_EQ(QColor(shot.pixel(beyond)), base) << beyond.x() << "," << beyond.y();
    }

    // Read-only cells are light: black text stays readable on them.
    const QRect data = w.form.CllReport->cellRect(3, w.form.Sheet().FStartRow);
    // Sampled two pixels inside the corner, which keeps clear of the cell's border and of its
    // text.
    EXPECT_GT(qGray(shot.pixel(data.left() + 2, data.top() + 2)), 200);

    // The title merged over columns 1 to 4 is drawn across them, not cut at
    // the edge of its first column.
    const QRect title = w.form.CllReport->cellRect(1, 1);
    const QRect firstColumn = w.form.CllReport->cellRect(1, 2);
    // Row 2 is not merged in this column, so its cell gives the width of column 1 alone. The title
    // must be wider, or the check of the ink below would hold for a cut title too.
    ASSERT_GT(title.width(), firstColumn.width());
    // The starting values are past either end, so the first dark pixel sets both; inkRight stays
    // at -1 if there is none.
    int inkLeft = shot.width(), inkRight = -1;
    // The outermost pixels of the merged cell are left out, so that its border lines are not
    // counted as ink.
    for (int y = title.top() + 1; y < title.bottom(); ++y)
        for (int x = title.left() + 1; x < title.right(); ++x)
            if (IsInk(shot.pixel(x, y))) {
                inkLeft = std::min(inkLeft, x);
                inkRight = std::max(inkRight, x);
            }
    ASSERT_GE(inkRight, 0) << "no title drawn";
    const int textWidth = QFontMetrics(sheet::CellFont(w.cell().GetCellFormat(1, 1), 1.0))
                              .horizontalAdvance(w.cell().GetCellString(1, 1));
    // Allows for the blank margins of the glyphs. For a text 100 pixels wide the limit is 90, so
    // ink spanning 86 pixels just passes with the 4 added.
    EXPECT_GE(inkRight - inkLeft + 4, textWidth * 9 / 10) << "title ink " << inkLeft << ".." << inkRight;

    // The sheet's own tab bar (shown by the query window) is drawn light too,
    // whatever background picture the form has.
    QTabBar *tabs = w.form.CllReport->sheetTabs();
    ASSERT_GT(tabs->count(), 0);
    // The bar is not laid out by this window, so it gets its preferred size here; otherwise the
    // picture might have no area to sample.
    tabs->resize(tabs->sizeHint());
    const QImage tabShot = tabs->grab().toImage();
    const QRect tab = tabs->tabRect(0);
    EXPECT_GT(qGray(tabShot.pixel(tab.left() + 4, tab.center().y())), 150);

    // A report name too long for the tree shows whole on hover.
    QTreeWidgetItem *report = w.reportItem("gz");
    ASSERT_NE(report, nullptr);
    // The tooltip repeats the text of the item, so the two have to change together when a report
    // is renamed.
    EXPECT_EQ(report->data(0, Qt::ToolTipRole).toString(), report->text(0));
}
