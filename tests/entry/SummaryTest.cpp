/*
 * Checks the summary window TfrmBuildReport by storing rows directly in the report tables and
 * comparing the cells it shows with sums worked out in the tests. SetUp extends the fixture's
 * units into a department tree and keeps the new unit ids by code. A test then inserts rows, opens
 * the window for some ticked codes, picks a report in the tree if it needs another one, and reads
 * the workbook. Rows must be stored before the window opens or before a refresh is clicked,
 * because that is when they are summed. The read-only tests go the other way and try to write
 * through a shown summary.
 */
#include "../support/FailureLoop.h"
#include "../units/WidgetDriver.h"
#include "EntryFixture.h"

#include "entry/ImportEarlier.h"
#include "entry/RowEditing.h"
#include "entry/SaveData.h"
#include "entry/Summary.h"
#include "platform/Messages.h"
#include "units/UntSelUnit.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <map>
#include <random>

namespace
{
// A department tree three levels deep around the fixture's units:
//   001 财政部 ── 001001 机关本级 (leaf, the fixture's) ...
//   003 教育部 ── 003001 司局 ── 003001001 甲校, 003001002 乙校
//             └─ 003002 丙校
//   004 卫生部 ── 004001 丁院
class SummaryTest : public ::testing::Test
{
protected:
    // The budget type goes straight to EntryWorld, which is built before SetUp runs, so a derived
    // fixture can choose another type and still get the same units.
    explicit SummaryTest(int budgetType = 0) : world(budgetType) {}

    void SetUp() override
    {
        // Only the two new departments get a Dept row here. The units below take their department
        // from the first three characters of their code, so a unit under a new prefix needs its
        // Dept row as well.
        world.sys->Exec("INSERT INTO Dept (dept_code, dept_name) VALUES ('003', '教育部'), ('004', '卫生部')",
                        {});
        ids["003"] = addUnit("003", "教育部", 1, false);
        ids["003001"] = addUnit("003001", "司局", 2, false);
        ids["003001001"] = addUnit("003001001", "甲校", 3, true);
        ids["003001002"] = addUnit("003001002", "乙校", 3, true);
        ids["003002"] = addUnit("003002", "丙校", 2, true);
        ids["004"] = addUnit("004", "卫生部", 1, false);
        ids["004001"] = addUnit("004001", "丁院", 2, true);
    }
    // Adds one unit and returns its id. The place in the tree comes from the code: three
    // characters a level, so 003001002 gets the parent 003001 and the department 003, while a
    // three-character code gets an empty parent. Level 1 marks a department. The contact person is
    // the name plus 联系人, which the head cell check relies on.
    int addUnit(const QString &code, const QString &name, int level, bool leaf)
    {
        const QString dept = code.left(3);
        world.sys->Exec(
            "INSERT INTO Unit (CurYear, Dept_id, Dept_Code, Dept_Name, UnitTypeCode, UnitTypeName, "
            "UnitCode, ParenCode, IsDept, IsLeaf, IDClass, Name, Benelux, IsAtBJ, ProCode, LinkPerson) "
            "VALUES (?, 1, ?, '部门', '01', '行政单位', ?, ?, ?, ?, ?, ?, ?, 1, '', ?)",
            {world.home.session().Year, dept, code, code.size() > 3 ? code.left(code.size() - 3) : QString(),
             level == 1 ? 1 : 0, leaf ? 1 : 0, level, name, name, name + QStringLiteral("联系人")});
        // Must follow the insert directly on the same connection, since another insert in between
        // would replace the id.
        return int(world.sys->LastInsertId());
    }

    // Opens the summary window for the ticked units, as the main window
    // hands it the picker's choice.
    std::unique_ptr<TfrmBuildReport> openSummary(const QStringList &codes)
    {
        // Units are looked up by code alone, so a code must occur only once in Unit. The order of
        // the codes is kept, and the tests see it again in the unit box and in the head cells.
        TUnitChoices chosen;
        for (const QString &code : codes) {
            const int id = world.sys->Value("SELECT ID FROM Unit WHERE UnitCode=?", {code}).toInt();
            chosen << TUnitChoice{id, code,
                                  world.sys->Value("SELECT Name FROM Unit WHERE ID=?", {id}).toString(),
                                  QString(), QString()};
        }
        auto form = std::make_unique<TfrmBuildReport>(world.home.session(), nullptr, 1);
        // The choice has to be in place before show(): right after it the tests already expect the
        // first report, gz, to be summed on screen.
        form->FChosenUnits = chosen;
        form->resize(1200, 800);
        form->show();
        return form;
    }

    // Searches only the direct children of the first root and compares the caption held in the
    // node data, not the item's text. An empty tree or an unknown caption gives nullptr, which one
    // test uses to prove that a report is not offered.
    static QTreeWidgetItem *ReportItem(TfrmBuildReport &form, const QString &caption)
    {
        QTreeWidgetItem *root = form.tvReport->topLevelItem(0);
        for (int i = 0; root && i < root->childCount(); ++i)
            if (NodeData(root->child(i))->Value(kRepNodeCaption) == caption)
                return root->child(i);
        return nullptr;
    }
    // A failed assertion here leaves only this helper, not the calling test, so callers that
    // depend on the switch check FRepCaption afterwards. The item's rectangle is in viewport
    // coordinates, which is why the click goes to the viewport and not to the tree itself.
    static void OpenReport(TfrmBuildReport &form, const QString &caption)
    {
        QTreeWidgetItem *item = ReportItem(form, caption);
        ASSERT_NE(item, nullptr) << caption.toStdString();
        QTest::mouseClick(form.tvReport->viewport(), Qt::LeftButton, {},
                          form.tvReport->visualItemRect(item).center());
    }

    // A summary of the report on screen as the user sees it, and every way
    // of writing through it: the editing commands clicked although they are
    // not on the bar, their handlers run, and the logic called directly.
    // None may write a row or report a success.
    void expectReadOnly(TfrmBuildReport &form, const QString &caption)
    {
        SCOPED_TRACE(caption.toStdString());
        OpenReport(form, caption);
        ASSERT_EQ(form.Sheet().FRepCaption, caption);
        ASSERT_TRUE(form.tbRefresh->isVisible());
        // Both the button and its toolbar action must be hidden.
        for (QToolButton *b : {form.tbEdit, form.tbInsert, form.tbAppend, form.tbDelete, form.tbSave,
                               form.tbCancel, form.tbCheck, form.tbClear, form.tbInImport,
                               form.tbInImportConfig, form.tbOutImport, form.tbPaste}) {
            EXPECT_FALSE(b->isVisible()) << b->objectName().toStdString();
            ASSERT_NE(TFrmParentshow::ToolItemAction(b), nullptr);
            EXPECT_FALSE(TFrmParentshow::ToolItemAction(b)->isVisible()) << b->objectName().toStdString();
        }

        // Taken after the report has been opened, so that files touched by opening it do not count
        // as a change made by the commands.
        const QMap<QString, QByteArray> before = failureloop::Snapshot(world.home.path());
        world.home.messages().clear();
        // Every confirmation that might come up is answered with yes, so a declined question
        // cannot be the reason why nothing was written.
        for (int i = 0; i < 8; ++i)
            world.home.messages().queueYesNo(true);
        for (QToolButton *b : {form.tbEdit, form.tbInsert, form.tbAppend, form.tbSave, form.tbClear,
                               form.tbInImport, form.tbOutImport})
            QTest::mouseClick(b, Qt::LeftButton);
        // Selects cells of the first data row so that the handlers that work on a selection have a
        // target.
        form.Sheet().Cell.SelectRange(1, form.Sheet().FFirstDataRow, 3, form.Sheet().FFirstDataRow);
        // A save follows both the edit and the append. If either of them did open the sheet for
        // editing, that save would have something to write and the snapshot below would show it.
        form.tbEditClick();
        form.tbSaveClick();
        form.tbAppendClick();
        form.tbSaveClick();
        form.tbDeleteClick();
        form.tbClearClick();
        EXPECT_EQ(form.EditState(), kBrowsing);

        TEntrySheet &sheet = form.Sheet();
        // Both save functions are called whatever the kind of the report on screen, so the refusal
        // may not depend on whether it is a fixed report or a list.
        EXPECT_THROW(SaveFixedData(sheet), AppError);
        EXPECT_THROW(SaveFloatData(sheet), AppError);
        EXPECT_THROW((void)ClearReportData(sheet), AppError);
        EXPECT_THROW(DeleteStoredRows(sheet, sheet.FFirstDataRow, sheet.FFirstDataRow), AppError);
        EXPECT_THROW(ImportContext(sheet), AppError);

        // Compares the whole home folder, so a stray listing or a changed database counts as much
        // as a changed report row.
        EXPECT_EQ(failureloop::Differences(before, failureloop::Snapshot(world.home.path())), QStringList());
        for (const char *success : {"保存成功！", "清空数据成功！", "删除成功！"})
            EXPECT_FALSE(world.home.messages().contains(QString::fromUtf8(success))) << success;
    }

    EntryWorld world;
    // Holds only units added through addUnit and stored here by SetUp. The fixture's 001001 is
    // absent, and operator[] would quietly insert id 0 for it, so tests that use that code check
    // count() first and fall back to world.inside.
    std::map<QString, int> ids;
};

// One gz2026 row to be stored. The same list feeds both the inserts and the expected sums, so the
// two cannot drift apart.
struct FixedValue {
    QString code;
    int rowNum;
    double je;
    int rs;
};

TEST_F(SummaryTest, FixedSummaryOverAThreeLevelSubtreeEqualsTheSumsOfItsLeaves)
{
    // Rows written in a scrambled order. No counted unit has fixed row 5
    // (only the uncounted 001001 does): its sums must not slide up into it.
    std::vector<FixedValue> values;
    // A fixed seed gives the same amounts in each run, so a failure can be repeated.
    std::mt19937 random(14);
    for (const QString code : {"003001001", "003001002", "003002", "004001", "001001"})
        for (int rowNum : {6, 4, 5})
            if (rowNum != 5 || code == "001001")
                values.push_back({code, rowNum, double(random() % 100000) / 100.0, int(random() % 50)});
    std::shuffle(values.begin(), values.end(), random);
    for (const FixedValue &v : values)
        world.db->Exec("INSERT INTO gz2026 (UnitId, UnitCode, OutFlag, RecieveFlag, RowNum, xm, xh, je, rs) "
                       "VALUES (?, ?, 0, 0, ?, '', '', ?, ?)",
                       {ids.count(v.code) ? ids[v.code] : world.inside, v.code, v.rowNum, v.je, v.rs});

    // Ticked: a department, one of its own units again (counted once), and
    // a second-level unit of another department.
    std::map<int, double> je;
    std::map<int, long> rs;
    // Each stored row is added once, although 003001001 and 003001002 lie below both ticked codes
    // 003 and 003001. A summary that added the ticked units one by one would show these two
    // schools twice.
    for (const FixedValue &v : values)
        if (v.code.startsWith("003") || v.code.startsWith("004001")) {
            je[v.rowNum] += v.je;
            rs[v.rowNum] += v.rs;
        }

    std::unique_ptr<TfrmBuildReport> form = openSummary({"003", "003001", "004001"});
    ASSERT_EQ(form->Sheet().FRepCaption, "gz");
    TCell5 &cell = *form->CllReport->cell();
    EXPECT_EQ(form->edtUnit->text(), "教育部,司局,丁院");
    // The rows inserted above have an empty xm, so these captions have to come from the report's
    // own sheet.
    EXPECT_EQ(cell.GetCellString(1, 4), "工资");
    EXPECT_EQ(cell.GetCellString(1, 6), "合计");
    EXPECT_EQ(cell.GetCellString(2, 4), "-") << "a cell neither entered nor calculated shows its text";
    // One entry for each ticked unit, repeats included: 003 and 003001 both belong to department
    // 003, and 004001 to 004. Only the sums drop the overlap, not the heads.
    EXPECT_EQ(cell.GetCellString(1, 2), "003,003,004") << "unit-bound head cells list the chosen units";
    EXPECT_EQ(cell.GetCellString(3, 8), "教育部联系人,司局联系人,丁院联系人");
    for (int row : {4, 6}) {
        // The amounts have two decimals, so a tolerance of half a cent absorbs the rounding of
        // adding doubles in another order.
        EXPECT_NEAR(cell.GetCellDouble(3, row), je[row], 0.005) << "je row " << row;
        EXPECT_DOUBLE_EQ(cell.GetCellDouble(4, row), double(rs[row])) << "rs row " << row;
    }
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(3, 5), 0) << "no counted unit has row 5";
    EXPECT_FALSE(form->tbEdit->isVisible());
    EXPECT_FALSE(form->tbSave->isVisible());
    for (int row = 1; row < cell.GetRowCount(); ++row)
        for (int col = 1; col < cell.GetColCount(); ++col)
            ASSERT_TRUE(cell.IsCellLocked(col, row)) << col << "," << row;

    // 刷新 sums again what is stored now.
    world.db->Exec("UPDATE gz2026 SET je=je+1 WHERE UnitId=? AND RowNum=4", {ids["003002"]});
    // The expected value is the earlier sum plus 1, because the update touches one row: 003002 has
    // a single row 4.
    QTest::mouseClick(form->tbRefresh, Qt::LeftButton);
    EXPECT_NEAR(cell.GetCellDouble(3, 4), je[4] + 1, 0.005);
    EXPECT_TRUE(world.home.messages().texts(MessageKind::Error).isEmpty())
        << world.home.messages().texts().join('\n').toStdString();
}

TEST_F(SummaryTest, UnitsTickedAgainInThePickerAreSummedAfresh)
{
    world.db->Exec("INSERT INTO gz2026 (UnitId, UnitCode, OutFlag, RecieveFlag, RowNum, xm, xh, je, rs) "
                   "VALUES (?, '003002', 0, 0, 4, '', '', 10, 1), (?, '004001', 0, 0, 4, '', '', 5, 2)",
                   {ids["003002"], ids["004001"]});
    std::unique_ptr<TfrmBuildReport> form = openSummary({"003"});
    ASSERT_EQ(form->Sheet().FRepCaption, "gz");
    // This reference is used again after the units have been ticked anew, so the window must
    // refill the same workbook and not replace it.
    TCell5 &cell = *form->CllReport->cell();
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(3, 4), 10);

    bool ticked = false;
    // The click on BitBtn1 returns only when the modal picker closes. The timer is therefore set
    // first and fires inside the picker's own event loop, where it ticks the units and presses OK.
    QTimer::singleShot(0, [&] {
        auto *picker = qobject_cast<TFrmSelUnit *>(QApplication::activeModalWidget());
        ASSERT_NE(picker, nullptr);
        for (const char *code : {"003001", "004"}) {
            QTreeWidgetItem *item = UnitItem(picker->tvUnit, code);
            ASSERT_NE(item, nullptr) << code;
            ClickItem(picker->tvUnit, item);
        }
        QTest::mouseClick(picker->bbOk, Qt::LeftButton);
        ticked = true;
    });
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    // Assertions inside the lambda end only the lambda. The flag is set on its last line, so this
    // check stops the test if the picker was not worked through to the end.
    ASSERT_TRUE(ticked);
    EXPECT_EQ(form->edtUnit->text(), "司局,卫生部");
    EXPECT_EQ(form->Sheet().FUnitCodes, (QStringList{"003001", "004"}));
    EXPECT_EQ(form->Sheet().FUnitIds, (QList<qint64>{ids["003001"], ids["004"]}));
    EXPECT_EQ(form->Sheet().FRepCaption, "gz");
    // The 10 of 003002 drops out because that unit lies below 003 but not below 003001. The 5 of
    // 004001 comes in through 004.
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(3, 4), 5) << "only 004001 lies below the units now ticked";
    EXPECT_TRUE(world.home.messages().texts(MessageKind::Error).isEmpty())
        << world.home.messages().texts().join('\n').toStdString();
}

TEST_F(SummaryTest, ShownSummaryOffersNoEditingCommandAndWritesNothing)
{
    world.db->Exec("INSERT INTO gz2026 (UnitId, UnitCode, OutFlag, RecieveFlag, RowNum, xm, xh, je, rs) "
                   "VALUES (?, '003002', 0, 0, 4, '工资', '', 10, 1)",
                   {ids["003002"]});
    std::unique_ptr<TfrmBuildReport> form = openSummary({"003"});
    for (const char *caption : {"gz", "fm"})
        expectReadOnly(*form, QString::fromUtf8(caption));
}

TEST(SummaryCondition, CodesOfAnyLengthCoverTheirSubtreesOnce)
{
    const TSqlPart part = UnitCodeCondition({"003", " 003001 ", "", "004001"});
    // Blank entries are skipped, and each of the three remaining codes brings two parameters,
    // which makes six. 003001 keeps its pair although 003 already covers it: the overlap does no
    // harm in one condition, as a row either matches or does not.
    EXPECT_EQ(part.Params.size(), 6);
    const TSqlPart none = UnitCodeCondition({});
    EXPECT_EQ(none.Sql, "0") << "no unit ticked: no row counts";
}

// The same department tree under budget type 1, since the inherited SetUp still runs. The list
// reports are summed here.
class FinalSummaryTest : public SummaryTest
{
protected:
    FinalSummaryTest() : SummaryTest(1) {}
};

TEST_F(FinalSummaryTest, ListSummaryShowsOneNumberedRowPerUnitWithItsSums)
{
    const struct {
        const char *code;
        double base, allowance;
    } people[] = {{"003001001", 100, 1},
                  {"003001001", 200, 2},
                  {"003002", 50, 5},
                  {"004001", 70, 7},
                  {"001001", 999, 9}};
    // Stores hj as the sum of the two amounts, so the total column agrees whether it is read or
    // calculated. The 001001 row lies outside the ticked departments, and its 999 would stand out
    // in any sum.
    for (const auto &p : people) {
        const QString code = QString::fromUtf8(p.code);
        world.db->Exec(
            "INSERT INTO ry2026 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, jbgz, jt, hj) "
            "VALUES (?, ?, 0, 0, 1, '某人', ?, ?, ?)",
            {ids.count(code) ? ids[code] : world.inside, code, p.base, p.allowance, p.base + p.allowance});
    }
    std::unique_ptr<TfrmBuildReport> form = openSummary({"003", "004"});
    OpenReport(*form, "ry");
    ASSERT_EQ(form->Sheet().FRepCaption, "ry");
    TCell5 &cell = *form->CllReport->cell();
    ASSERT_EQ(form->Sheet().FRowCount, 3) << world.home.messages().texts().join('\n').toStdString();
    QStringList shown;
    for (int r = 3; r <= 5; ++r)
        shown << QStringLiteral("%1|%2|%3|%4|%5")
                     .arg(cell.GetCellString(1, r), cell.GetCellString(2, r))
                     .arg(cell.GetCellDouble(5, r))
                     .arg(cell.GetCellDouble(6, r))
                     .arg(cell.GetCellDouble(7, r));
    // 甲校 has two people, shown as one row: 100+200 is 300, 1+2 is 3 and 101+202 is 303. The units
    // follow the order of their codes, and the numbering runs over the shown rows, not over the
    // stored xh.
    EXPECT_EQ(shown, QStringList({"1|甲校|300|3|303", "2|丙校|50|5|55", "3|丁院|70|7|77"}));
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(5, 6), 420) << "total row";
    EXPECT_FALSE(form->tbInsert->isVisible());
    EXPECT_FALSE(form->tbDelete->isVisible());
}
TEST_F(FinalSummaryTest, ShownListSummaryOffersNoEditingCommandAndWritesNothing)
{
    // Gives the list one summed row, so that the row commands have something to act on.
    world.db->Exec("INSERT INTO ry2026 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, jbgz, jt, hj) "
                   "VALUES (?, '003002', 0, 0, 1, '某人', 100, 1, 101)",
                   {ids["003002"]});
    std::unique_ptr<TfrmBuildReport> form = openSummary({"003"});
    expectReadOnly(*form, QStringLiteral("ry"));
}

TEST_F(FinalSummaryTest, AttachmentTwoSumsItsAppliedCompanionTables)
{
    const int report = entryfixture::AddListReport(world.home.session(), world.conn, "fujiantwo").id;
    const int inside = entryfixture::AddListReport(world.home.session(), world.conn, "nnnfujiantwoone").id;
    const int outside = entryfixture::AddListReport(world.home.session(), world.conn, "wwwfujiantwotwo").id;
    world.db->Exec("UPDATE ReportM SET RepNum=Id", {});
    TCell5 scratch;
    // A companion counts only while it is applied, so all three reports are applied before any
    // rows are stored.
    for (int id : {report, inside, outside})
        ASSERT_TRUE(ApplyReport(id, scratch, ReportSheetFileName(2026, TBudgetType::FinalAccounts, id),
                                world.home.session().FinalDb));
    const struct {
        const char *table, *code;
        double base;
    } rows[] = {{"nnnfujiantwoone2026", "003002", 10},
                {"wwwfujiantwotwo2026", "003002", 5},
                {"wwwfujiantwotwo2026", "004001", 7},
                {"fujiantwo2026", "003002", 1000}}; // the attachment's own rows are not read
    for (const auto &r : rows) {
        const QString code = QString::fromUtf8(r.code);
        world.db->Exec(
            QStringLiteral("INSERT INTO %1 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, jbgz, jt, "
                           "hj) VALUES (?, ?, 0, 0, 1, '某人', ?, 0, ?)")
                .arg(QString::fromUtf8(r.table)),
            {ids[code], code, r.base, r.base});
    }
    {
        // The inner scope closes this window before the companions are switched off, so the second
        // window starts afresh.
        std::unique_ptr<TfrmBuildReport> form = openSummary({"003", "004"});
        OpenReport(*form, "fujiantwo");
        TCell5 &cell = *form->CllReport->cell();
        ASSERT_EQ(form->Sheet().FRowCount, 2);
        EXPECT_EQ(cell.GetCellString(2, 3), "丙校");
        // 003002 gets 10 from the first companion and 5 from the second. If the attachment's own
        // table were read as well, this would be 1015.
        EXPECT_DOUBLE_EQ(cell.GetCellDouble(5, 3), 15);
        EXPECT_EQ(cell.GetCellString(2, 4), "丁院");
        EXPECT_DOUBLE_EQ(cell.GetCellDouble(5, 4), 7);
        EXPECT_EQ(ReportItem(*form, "nnnfujiantwoone"), nullptr) << "companions are not summed on their own";
    }
    world.db->Exec("UPDATE ReportM SET IsApply=0 WHERE Id IN (?, ?)", {inside, outside});
    // Clears the messages so that the text checked below can only come from the second window.
    world.home.messages().clear();
    std::unique_ptr<TfrmBuildReport> form = openSummary({"003"});
    OpenReport(*form, "fujiantwo");
    EXPECT_EQ(world.home.messages().lastText(), "对应汇总的明细表没有应用,请确认");
    EXPECT_EQ(form->Sheet().FRowCount, 0);
}

TEST_F(FinalSummaryTest, ListSummaryRowsKeepEveryUnitsValuesInOrder)
{
    // 005: a thousand units (more rows than the summary reads in one block),
    // names repeated by neighbours, some sums of NULLs only; 006: a unit
    // without a name whose values are all NULL; 003: units without rows.
    constexpr int kMany = 1000;
    world.sys->Exec("INSERT INTO Dept (dept_code, dept_name) VALUES ('005', '五部'), ('006', '六部')", {});
    addUnit("005", "五部", 1, false);
    addUnit("006", "六部", 1, false);
    addUnit("006001", "", 2, true);
    // Codes are padded to four digits, 0050001 to 0051000, so their text order is also their
    // number order. The integer division i / 2 gives neighbours the same name: units 2 and 3 are
    // both 单位1. Rows grouped by name and not by unit would therefore merge.
    world.sys->Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?) "
        "INSERT INTO Unit (CurYear, Dept_id, Dept_Code, Dept_Name, UnitTypeCode, UnitTypeName, "
        "UnitCode, ParenCode, IsDept, IsLeaf, IDClass, Name, Benelux, IsAtBJ, ProCode, LinkPerson) "
        "SELECT ?, 1, '005', '部门', '01', '行政单位', '005' || printf('%04d', i), '005', 0, 1, 2, "
        "'单位' || (i / 2), '', 1, '', '' FROM n",
        {kMany, world.home.session().Year});
    // Every unit gets one row, and every fourth a second equal one. The base pay is NULL for
    // multiples of 10 and hj for multiples of 13, in all rows of such a unit, so their sums have
    // no value to add.
    world.db->Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?), k(k) AS (VALUES (1), "
        "(2)) INSERT INTO ry2026 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, jbgz, jt, hj) "
        "SELECT (SELECT ID FROM Unit WHERE UnitCode='005' || printf('%04d', i)), "
        "'005' || printf('%04d', i), 0, 0, k, '某人', CASE WHEN i % 10 = 0 THEN NULL ELSE i * 0.5 END, "
        "i % 7, CASE WHEN i % 13 = 0 THEN NULL ELSE i END FROM n, k WHERE k = 1 OR i % 4 = 0",
        {kMany});
    world.db->Exec("INSERT INTO ry2026 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, jbgz, jt, hj) "
                   "VALUES (?, '006001', 0, 0, 1, NULL, NULL, NULL, NULL)",
                   {world.sys->Value("SELECT ID FROM Unit WHERE UnitCode='006001'", {})});

    struct Row {
        QString name;
        double base, allowance, total;
    };
    std::vector<Row> many;
    for (int i = 1; i <= kMany; ++i) {
        const int records = i % 4 == 0 ? 2 : 1;
        const double base = i % 10 == 0 ? 0 : records * i * 0.5, allowance = records * (i % 7);
        // The calculated column shows its formula's value, not the stored sums.
        many.push_back({QStringLiteral("单位%1").arg(i / 2), base, allowance, base + allowance});
    }
    const struct {
        QStringList codes;
        std::vector<Row> rows;
    } cases[] = {{{"005"}, many}, {{"006"}, {{"", 0, 0, 0}}}, {{"003"}, {}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.codes.join(',').toStdString());
        std::unique_ptr<TfrmBuildReport> form = openSummary(c.codes);
        OpenReport(*form, "ry");
        TCell5 &cell = *form->CllReport->cell();
        ASSERT_EQ(form->Sheet().FRowCount, int(c.rows.size()))
            << world.home.messages().texts().join('\n').toStdString();
        double base = 0, total = 0;
        int wrong = 0;
        for (int n = 1; n <= int(c.rows.size()); ++n) {
            const Row &want = c.rows[n - 1];
            // Data starts in sheet row 3, so summary row 1 stands in row 3 and the total in the
            // row after the last unit. With no units the total row itself moves up to row 3.
            const int r = 2 + n;
            base += want.base;
            total += want.total;
            // Exact comparison of doubles is fine here: all values are whole numbers or halves,
            // which a double holds without rounding. Column 7 must still carry its formula for its
            // own row, such as E3+F3.
            const bool same =
                cell.GetCellString(1, r) == QString::number(n) &&
                cell.GetCellTag(1, r) == QString::number(n) && cell.GetCellTag(0, r) == want.name &&
                cell.GetCellString(2, r) == want.name && cell.GetCellDouble(5, r) == want.base &&
                cell.GetCellDouble(6, r) == want.allowance && cell.GetCellDouble(7, r) == want.total &&
                cell.GetCellFormula(7, r) == QStringLiteral("E%1+F%1").arg(r) && cell.IsCellLocked(5, r);
            // Reports at most three wrong rows, so that one shift in a thousand rows does not
            // flood the output. The first of them already fails the test.
            if (!same && ++wrong <= 3)
                ADD_FAILURE() << "row " << n << ": " << cell.GetCellString(1, r).toStdString() << '|'
                              << cell.GetCellString(2, r).toStdString() << '|' << cell.GetCellDouble(5, r)
                              << '|' << cell.GetCellDouble(6, r) << '|' << cell.GetCellDouble(7, r) << '|'
                              << cell.GetCellFormula(7, r).toStdString();
        }
        const int totalRow = 3 + int(c.rows.size());
        EXPECT_EQ(cell.GetCellString(2, totalRow), "合计");
        EXPECT_DOUBLE_EQ(cell.GetCellDouble(5, totalRow), base);
        EXPECT_DOUBLE_EQ(cell.GetCellDouble(7, totalRow), total);
        // Three more than the total row's index in all three cases, so the sheet must grow and
        // shrink with the number of units and leave no spare rows behind.
        EXPECT_EQ(cell.GetRowCount(), totalRow + 3);
    }
}
} // namespace
