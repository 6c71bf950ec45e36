/*
 * Runs definitions that name their own result cells, both saved ones and ones built in the wizard,
 * and compares the whole result sheet with expected lines of text. ResultWorld adds to the query
 * fixture and stores definitions directly; the wizard tests go through GuideDriver and its helpers
 * instead. SheetRows turns the sheet into one string per row, so a test checks titles, groups,
 * order, cut and totals in one comparison. A group entry is needed in each definition, while
 * sorting, a top number and conditions are optional. The wizard tests queue the answer to the save
 * question before they press finish, since the question comes up during that click.
 */
#include "GuideDriver.h"

#include "platform/grid/DatatblWidget.h"
#include "query/CheckComboWidget.h"
#include "query/QueryGuide.h"
#include "query/UntQueryGuide.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include <functional>

// Figures of the world (report gz, data rows 4 工资 and 5 津贴; list ry):
//   unit              capital  type  je/4     je/5   rs/4  rs/5   ry rows (jbgz)
//   001001 机关本级    yes      01    100.25   50.5   3     1      王一 1000, O'Brien 2000.555
//   001002 京外单位    no       01    200      20.1   4     2      张三 3000
//   001003 事业单位甲  yes      02    1000     1      10    1      赵六 (no amount)
// all below 001 财政部; the code rule is 3-3-3.

using namespace querytest;

namespace
{
// One result column. The same field may appear twice with different rows, so a cell is told apart
// by field and row together.
struct Cell {
    QString field;
    int row; // sheet row of a fixed-row report, -1 for a list
    QString title;
    // Marks the column that orders the result; the direction is held once for the whole
    // definition.
    bool sort = false;
};

// A short form of a saved query, filled by position. The trailing members have defaults, so a case
// can stop after its cells when it needs no cut, direction or conditions.
struct Definition {
    QString name;
    bool list = false;
    QString groupField;
    // Used with a unit group: 0 groups by the unit itself, 1 by its first-level ancestor, which
    // puts the three units together under 001.
    int groupLevel = 0;
    QString groupTitle;
    QList<Cell> cells;
    // 0 keeps everything. In a fixed-row report the number cuts the groups; in a list it cuts the
    // rows inside each group.
    int top = 0;
    bool descending = false;
    QVector<TSavedQueryCondition> conditions = {};
};

// Adds what grouping needs beyond the query fixture: a code rule for unit levels, a proper type
// name for 001003 and a list row without an amount.
class ResultWorld : public QueryWorld
{
public:
    ResultWorld()
    {
        // Has to be set before a QueryWindow is built, as the form takes the world's session at
        // that moment.
        codeLevels = QStringLiteral("333");
        sysDb()->Exec(QStringLiteral("UPDATE Unit SET UnitTypeName='事业单位' WHERE UnitCode='001003'"));
        // The unit code is written here because the base constructor has already run the update
        // that fills it for the list. The NULL amount is there to test where such a row is sorted
        // and whether it survives a cut.
        yearDb()->Exec(
            QStringLiteral("INSERT INTO ry2026 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, jbgz) "
                           "VALUES (?, '001003', 0, 0, 1, '赵六', NULL)"),
            {third});
    }

    // The group goes in as result 1 with its group flag set and its level, and the cells follow
    // from 2 in the order given, which is also the column order on the sheet. A cell's sort flag
    // comes from the definition, but the direction is written to every entry: 1 for ascending, 2
    // for descending.
    int save(const Definition &d)
    {
        TSavedQuery q;
        q.CurYear = home.session().Year;
        q.SearchName = d.name;
        q.ReportId = d.list ? list.id : fixed.id;
        q.TableName = d.list ? QStringLiteral("ry2026") : QStringLiteral("gz2026");
        q.RepType = d.list ? 1 : 0;
        q.BudgetType = 1;
        // Marks the definition as one with result cells, so that choosing it offers no unit tree
        // and its query fills a sheet of its own.
        q.IfSpecifyResultCol = 1;
        q.TopNum = d.top;
        const int sortType = d.descending ? 2 : 1;
        q.Results.append({1, d.groupField, d.groupTitle, -1, d.groupTitle, 1, d.groupLevel, 1, sortType});
        int seq = 2;
        for (const Cell &c : d.cells)
            q.Results.append({seq++, c.field, c.field, c.row, c.title, 0, 0, c.sort ? 1 : 0, sortType});
        q.Conditions = d.conditions;
        return SaveQueryDefinition(sysDb(), q);
    }
};

// The sheet's result rows from row 1 on, cells joined by "|": texts as
// shown, numbers as numbers.
QStringList SheetRows(TCell5 &cell)
{
    QStringList rows;
    for (int r = 1; r < cell.GetRowCount(0); ++r) {
        QStringList cells;
        // QString::number keeps six significant digits: 6000.56 comes through whole, while
        // 13000.56 would read 13000.6. Expected amounts have to stay within that. A missing amount
        // is not a number cell and yields an empty text.
        for (int c = 1; c < cell.GetColCount(0); ++c)
            cells << (cell.IsCellNumber(c, r, 0) ? QString::number(cell.GetCellDouble(c, r, 0))
                                                 : cell.GetCellString(c, r, 0));
        rows << cells.join(u'|');
    }
    return rows;
}

// The advanced tab with a saved definition chosen and queried by its button.
QStringList RunSaved(QueryWindow &window, const QString &name)
{
    window.form.pgSetQuery->setCurrentWidget(window.form.tsUnSimple);
    // Not fatal, because a fatal assertion can only stand in a function that returns nothing. The
    // name is printed to show which definition failed.
    EXPECT_TRUE(ChooseInCombo(window.form.cbSelCon, name)) << name.toStdString();
    EXPECT_TRUE(window.form.tBtnQuery->isEnabled());
    window.query();
    return SheetRows(window.cell());
}

// Groups by an entry of step 3, sorts by an item of the sort list, largest
// first, and keeps the first top.
void GroupSortTop(TFrmQueryGuide &guide, const QString &group, int sortItem, int top)
{
    // A fatal failure here leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(ChooseInCombo(guide.cbGruop, group));
    // The index follows the order in which the cells were chosen, so 1 is the second cell. The
    // item has to exist: value() gives null past the end.
    guide.cbSortField->list()->actions().value(sortItem)->trigger();
    // Clicks near the left edge, where the button's mark is. The centre of a widget wider than its
    // text may not react to the mouse.
    QTest::mouseClick(guide.rbDescending, Qt::LeftButton, {}, QPoint(6, guide.rbDescending->height() / 2));
    ClickCheck(guide.cbTop);
    guide.sedtTop->setValue(top);
}

// The field also serves as the caption. The cases pass row 0 for a unit column, a sheet row for a
// fixed-row amount and -1 for a list column; the connector stays empty as each definition has a
// single condition.
TSavedQueryCondition Condition(int seq, const QString &field, int row, const QString &relation,
                               const QString &value, const QString &connect = {})
{
    return {seq, field, field, row, relation, value, connect};
}
} // namespace

// All definitions run one after the other in the same window, so the test also shows that a
// shorter result replaces a longer one: the five lines per unit are followed by three lines per
// first-level unit.
TEST(ResultQuery, SavedFixedRowDefinitionsSumTheirCellsPerGroupSortedAndCut)
{
    ResultWorld world;
    QueryWindow window(world);
    const Cell wages{QStringLiteral("je"), 4, QStringLiteral("工资")};
    const Cell allowance{QStringLiteral("je"), 5, QStringLiteral("津贴")};
    // The expected lines start with the title row and end with the totals row, if there is one.
    struct Case {
        Definition definition;
        QStringList rows;
    };
    // The totals row adds up the groups that were kept, not all of them: by unit type, 02 with 10
    // beats 01 with 3 + 4 = 7, and the total reads 10. In the capital the wages are 100.25 + 1000
    // and the allowances 50.5 + 1. Without a sort column the groups come in ascending order of
    // their value, so in the last case 京外 (0) stands before 京内 (1).
    const QList<Case> cases{
        // No unit meets the condition: titles only, no totals.
        {{QStringLiteral("无"),
          false,
          QStringLiteral("IsAtBJ"),
          0,
          QStringLiteral("是否在京"),
          {allowance},
          0,
          false,
          {Condition(1, QStringLiteral("UnitCode"), 0, QStringLiteral("="), QStringLiteral("999"))}},
         {QStringLiteral("是否在京|津贴")}},
        // Per unit, in code order, with the totals row.
        {{QStringLiteral("基层"),
          false,
          QStringLiteral("UnitCode"),
          0,
          QStringLiteral("预算单位-基层"),
          {wages, allowance}},
         {QStringLiteral("预算单位-基层|工资|津贴"), QStringLiteral("机关本级|100.25|50.5"),
          QStringLiteral("京外单位|200|20.1"), QStringLiteral("事业单位甲|1000|1"),
          QStringLiteral("合计|1300.25|71.6")}},
        // Per first-level unit: the three units under 001.
        {{QStringLiteral("一级"),
          false,
          QStringLiteral("UnitCode"),
          1,
          QStringLiteral("预算单位-一级"),
          {wages, {QStringLiteral("rs"), 4, QStringLiteral("人数")}}},
         {QStringLiteral("预算单位-一级|工资|人数"), QStringLiteral("财政部|1300.25|17"),
          QStringLiteral("合计|1300.25|17")}},
        // Per capital flag, sorted by the allowance, largest first.
        {{QStringLiteral("京内外"),
          false,
          QStringLiteral("IsAtBJ"),
          0,
          QStringLiteral("是否在京"),
          {wages, {QStringLiteral("je"), 5, QStringLiteral("津贴"), true}},
          0,
          true},
         {QStringLiteral("是否在京|工资|津贴"), QStringLiteral("京内|1100.25|51.5"),
          QStringLiteral("京外|200|20.1"), QStringLiteral("合计|1300.25|71.6")}},
        // Per unit type, the first one only.
        {{QStringLiteral("性质"),
          false,
          QStringLiteral("UnitTypeCode"),
          0,
          QStringLiteral("单位性质"),
          {{QStringLiteral("rs"), 4, QStringLiteral("人数"), true}},
          1,
          true},
         {QStringLiteral("单位性质|人数"), QStringLiteral("事业单位|10"), QStringLiteral("合计|10")}},
        // The same column on two rows: only the sorted row's cell counts
        // (by 工资 the first would be 事业单位甲).
        {{QStringLiteral("同列两行"),
          false,
          QStringLiteral("UnitCode"),
          0,
          QStringLiteral("预算单位-基层"),
          {wages, {QStringLiteral("je"), 5, QStringLiteral("津贴"), true}},
          1,
          true},
         {QStringLiteral("预算单位-基层|工资|津贴"), QStringLiteral("机关本级|100.25|50.5"),
          QStringLiteral("合计|100.25|50.5")}},
        // A tie at the cut (rs/5 is 1 for 001001 and 001003) falls by code.
        {{QStringLiteral("并列"),
          false,
          QStringLiteral("UnitCode"),
          0,
          QStringLiteral("预算单位-基层"),
          {{QStringLiteral("rs"), 5, QStringLiteral("津贴人数"), true}},
          1},
         {QStringLiteral("预算单位-基层|津贴人数"), QStringLiteral("机关本级|1"), QStringLiteral("合计|1")}},
        // Units are chosen by a row-4 condition; their row-5 cells are summed.
        {{QStringLiteral("条件"),
          false,
          QStringLiteral("IsAtBJ"),
          0,
          QStringLiteral("是否在京"),
          {allowance},
          0,
          false,
          {Condition(1, QStringLiteral("je"), 4, QStringLiteral(">"), QStringLiteral("150"))}},
         {QStringLiteral("是否在京|津贴"), QStringLiteral("京外|20.1"), QStringLiteral("京内|1"),
          QStringLiteral("合计|21.1")}},
    };
    // Saved after the window was built and still found, because the names are looked up only once
    // the saved-query page is shown.
    for (const Case &c : cases)
        world.save(c.definition);
    for (const Case &c : cases) {
        EXPECT_EQ(RunSaved(window, c.definition.name), c.rows) << c.definition.name.toStdString();
        EXPECT_TRUE(world.home.messages().texts().isEmpty())
            << world.home.messages().texts().join('|').toStdString();
    }
    // The last result's amounts carry the report's two places.
    EXPECT_EQ(window.cell().GetCellDecimals(2, 2, 0), 2);
}

// A list result keeps its single rows instead of summing them, so a group's caption is repeated on
// each of its rows.
TEST(ResultQuery, SavedListDefinitionsKeepTheFirstRowsOfEachGroupWithMissingAmountsLast)
{
    ResultWorld world;
    QueryWindow window(world);
    const Cell name{QStringLiteral("xm"), -1, QStringLiteral("姓名")};
    // The sort column in the cases that use it; 赵六 has no value in it.
    const Cell base{QStringLiteral("jbgz"), -1, QStringLiteral("基本工资"), true};
    struct Case {
        Definition definition;
        QStringList rows;
    };
    // In the first case 京内 has 1000, 2000.555 and a missing amount; the first two stay, and with
    // 3000 from outside the total is 6000.555, shown as 6000.56. In the second each group keeps
    // its largest, 2000.555 + 3000. The third has only names, hence no totals row. In the last,
    // 2000 as lower bound removes 王一 and also 赵六, whose missing amount meets no comparison.
    const QList<Case> cases{
        // Ascending: 京外 (0) first; in 京内 the row without an amount would be
        // the first ascending, but comes last and is cut.
        {{QStringLiteral("升序前二"),
          true,
          QStringLiteral("IsAtBJ"),
          0,
          QStringLiteral("是否在京"),
          {name, base},
          2},
         {QStringLiteral("是否在京|姓名|基本工资"), QStringLiteral("京外|张三|3000"),
          QStringLiteral("京内|王一|1000"), QStringLiteral("京内|O'Brien|2000.56"),
          QStringLiteral("合计||6000.56")}},
        {{QStringLiteral("降序前一"),
          true,
          QStringLiteral("IsAtBJ"),
          0,
          QStringLiteral("是否在京"),
          {name, base},
          1,
          true},
         {QStringLiteral("是否在京|姓名|基本工资"), QStringLiteral("京内|O'Brien|2000.56"),
          QStringLiteral("京外|张三|3000"), QStringLiteral("合计||5000.56")}},
        // Per unit, every row; a unit's rows in entry order when nothing is sorted.
        {{QStringLiteral("按单位"),
          true,
          QStringLiteral("UnitCode"),
          0,
          QStringLiteral("预算单位-基层"),
          {name}},
         {QStringLiteral("预算单位-基层|姓名"), QStringLiteral("机关本级|王一"),
          QStringLiteral("机关本级|O'Brien"), QStringLiteral("京外单位|张三"),
          QStringLiteral("事业单位甲|赵六")}},
        // Conditions filter the rows themselves.
        {{QStringLiteral("二千以上"),
          true,
          QStringLiteral("UnitCode"),
          0,
          QStringLiteral("预算单位-基层"),
          {name, base},
          0,
          false,
          {Condition(1, QStringLiteral("jbgz"), -1, QStringLiteral(">="), QStringLiteral("2000"))}},
         {QStringLiteral("预算单位-基层|姓名|基本工资"), QStringLiteral("机关本级|O'Brien|2000.56"),
          QStringLiteral("京外单位|张三|3000"), QStringLiteral("合计||5000.56")}},
    };
    for (const Case &c : cases)
        world.save(c.definition);
    for (const Case &c : cases) {
        EXPECT_EQ(RunSaved(window, c.definition.name), c.rows) << c.definition.name.toStdString();
        EXPECT_TRUE(world.home.messages().texts().isEmpty())
            << world.home.messages().texts().join('|').toStdString();
    }
}

// Each failing definition runs right after a working one, so the sheet is known to be filled and
// has to be emptied by the failure.
TEST(ResultQuery, ALostColumnOrAMalformedConditionSaysSoAndShowsNothing)
{
    ResultWorld world;
    QueryWindow window(world);
    const Cell wages{QStringLiteral("je"), 4, QStringLiteral("工资")};
    world.save(
        {QStringLiteral("好"), false, QStringLiteral("IsAtBJ"), 0, QStringLiteral("是否在京"), {wages}});
    // The first cell is valid and only the second names an unknown column. The query is refused as
    // a whole, not shown with the one good column.
    world.save({QStringLiteral("丢列"),
                false,
                QStringLiteral("IsAtBJ"),
                0,
                QStringLiteral("是否在京"),
                {wages, {QStringLiteral("gone"), 5, QStringLiteral("已删")}}});
    // The value begins with a digit, but the text has to be a number from start to end. It comes
    // back unchanged in the message.
    world.save({QStringLiteral("坏值"),
                false,
                QStringLiteral("IsAtBJ"),
                0,
                QStringLiteral("是否在京"),
                {wages},
                0,
                false,
                {Condition(1, QStringLiteral("je"), 4, QStringLiteral(">"), QStringLiteral("1e'; drop"))}});
    // xm is a column of the report, yet not one that a fixed-row result can be grouped by. The
    // message gives the group's title and not its field name.
    world.save({QStringLiteral("坏组"), false, QStringLiteral("xm"), 0, QStringLiteral("项目"), {wages}});
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("丢列"), QStringLiteral("查询结果的列不存在：gone")},
        {QStringLiteral("坏值"), QStringLiteral("查询条件的值不是数字：1e'; drop")},
        {QStringLiteral("坏组"), QStringLiteral("查询结果的分组不正确：项目")},
    };
    for (const auto &[name, reason] : cases) {
        // Four lines: titles, 京外, 京内 and totals. This fills the sheet that the failing run then
        // has to clear.
        EXPECT_EQ(RunSaved(window, QStringLiteral("好")).size(), 4);
        world.home.messages().clear();
        const QStringList rows = RunSaved(window, name);
        EXPECT_EQ(world.home.messages().lastText(), QStringLiteral("查询失败！\n") + reason);
        // Rows may remain on the sheet as long as their cells are empty, so the separators are
        // taken out before the check.
        EXPECT_TRUE(rows.join(QString()).remove(u'|').isEmpty()) << rows.join('/').toStdString();
    }
    // The nine stored rows, three for each of three units, are still there after the failed runs.
    EXPECT_EQ(world.yearDb()->Value(QStringLiteral("SELECT count(*) FROM gz2026")).toInt(), 9);
}

// A definition with result cells can be run from the wizard without being stored. The window then
// shows the result but no chosen definition, no report text and no unit tree.
TEST(ResultQuery, FinishWithoutSavingRunsTheWizardsResultCellsOnceAndStoresNothing)
{
    ResultWorld world;
    GuideDriver driver(world);
    ASSERT_TRUE(driver.run([&](TFrmQueryGuide &guide) {
        // The pairs are a row and a column of the wizard's grid, both counted from 0: row 0 is 工资
        // and row 1 is 津贴, as the result titles show.
        StepThreeWithCells(guide, QStringLiteral("临时"), world.reportText(world.fixed.id),
                           {{0, kGridAmount}, {1, kGridAmount}});
        ASSERT_EQ(guide.Step(), 3);
        // Makes sure that index 1, passed to GroupSortTop below, really is the allowance.
        ASSERT_EQ(guide.cbSortField->list()->actions().value(1)->text(), QStringLiteral("3 金额-2 津贴"));
        GroupSortTop(guide, QStringLiteral("是否在京"), 1, 1);
        // Queued before the click, since the question has to be answered while finish is still
        // running. No means run without saving.
        world.home.messages().queueYesNo(false);
        Click(guide.bbFinish);
        EXPECT_FALSE(guide.isVisible());
        // The wizard keeps each sort column as its caption and a direction, where "2" is
        // descending as in the saved form.
        EXPECT_EQ(guide.State().SortCols,
                  (QVector<QStringList>{{QStringLiteral("3 金额-2 津贴"), QStringLiteral("2")}}));
    }));
    EXPECT_EQ(world.home.messages().texts(),
              QStringList{QStringLiteral("查询条件可能未保存,是否保存该查询条件？")});
    // 京内 sums 001001 and 001003; its 津贴 51.5 is above 京外's 20.1.
    EXPECT_EQ(SheetRows(driver.window.cell()),
              (QStringList{QStringLiteral("是否在京|3 金额-1 工资|3 金额-2 津贴"),
                           QStringLiteral("京内|1100.25|51.5"), QStringLiteral("合计|1100.25|51.5")}));
    // The run worked from what the wizard held: not even a temporary definition is left in the
    // table.
    EXPECT_EQ(world.sysDb()->Value(QStringLiteral("SELECT count(*) FROM SelCondition")).toInt(), 0);
    EXPECT_EQ(driver.window.form.cbSelCon->currentIndex(), -1);
    EXPECT_TRUE(driver.window.form.edtReport->text().isEmpty());
    EXPECT_FALSE(driver.window.form.tvQryUnit->isVisible());
}

// Without result cells there is nothing to run at once, so finish hands the matching units to the
// window's tree and the user queries from there.
TEST(ResultQuery, FinishWithoutSavingAndWithoutResultCellsLeavesTheMatchingUnitsToQuery)
{
    ResultWorld world;
    GuideDriver driver(world);
    ASSERT_TRUE(driver.run([&](TFrmQueryGuide &guide) {
        TypeName(guide, QStringLiteral("京外的"));
        ASSERT_TRUE(ChooseInCombo(guide.cbQReport, world.reportText(world.fixed.id)));
        Click(guide.bbNext);
        // One step forward from the first page is enough here, while the reopened definitions in
        // the next test need two.
        ASSERT_EQ(guide.Step(), 3);
        // The row stays blank because the capital flag belongs to the unit and not to a row of the
        // report.
        FillCondition(guide.dtQryCon, 0, {"是否在京", "", "等于", "京外"});
        world.home.messages().queueYesNo(false);
        Click(guide.bbFinish);
        EXPECT_FALSE(guide.isVisible());
    }));
    QueryWindow &window = driver.window;
    ASSERT_TRUE(window.form.tvQryUnit->isVisible());
    EXPECT_NE(UnitItem(window.form.tvQryUnit, "001002"), nullptr);
    EXPECT_EQ(UnitItem(window.form.tvQryUnit, "001001"), nullptr);
    EXPECT_TRUE(window.form.edtReport->text().isEmpty());
    // The parent is clicked, but 001002 is the only unit left below it, so the sums are that
    // unit's own 200 and 20.1.
    window.clickNode(QStringLiteral("001"));
    // Removes the save question, so that the check below covers the query alone.
    world.home.messages().clear();
    window.query();
    EXPECT_TRUE(world.home.messages().texts().isEmpty())
        << world.home.messages().texts().join('|').toStdString();
    EXPECT_DOUBLE_EQ(window.number(3, 4), 200);
    EXPECT_DOUBLE_EQ(window.number(3, 5), 20.1);
}

// Each case goes twice through the wizard: first to build, save and run a definition, then to open
// it again, compare the settings and run it without saving. The same lines are expected from
// finish, from the query button and from the second finish.
TEST(ResultQuery, DefinitionsSavedFromTheWizardAreListedRunAndLoadedBackTheSame)
{
    ResultWorld world;
    // The CASE has no ELSE, so 赵六 is left without a key and can show where such a row ends up.
    world.yearDb()->Exec(
        QStringLiteral("UPDATE ry2026 SET sfzh=CASE xm WHEN '王一' THEN '110' WHEN 'O''Brien' THEN '120' "
                       "WHEN '张三' THEN '130' END"),
        {});
    struct Case {
        QString name;
        int report;
        // Grid positions from 0. For the list the second number is the column, so 1 is "2 姓名" and
        // 4 is "5 基本工资".
        QList<QPair<int, int>> cells;
        QString group;
        int sortItem; // -1 for none
        int top;      // 0 for none
        // What the sort box shows after reopening. It is empty for the case grouped by key,
        // although the box names the group right after saving.
        QString sortText;
        QStringList rows;
    };
    // In the second case the allowance counts are 1, 2 and 1. 京外单位 comes first with 2, then 机关本级
    // wins the tie by its lower code, and the totals are 200 + 100.25 and 2 + 1. In the third each
    // key has one row, the missing key and amount stay blank, and the total is 1000 + 2000.555 +
    // 3000, shown as 6000.56.
    const QList<Case> cases{
        // 姓名 and 基本工资 of the list: the largest of each group.
        {QStringLiteral("各组最高"),
         world.list.id,
         {{0, 1}, {0, 4}},
         QStringLiteral("是否在京"),
         1,
         1,
         QStringLiteral("5 基本工资"),
         {QStringLiteral("是否在京|2 姓名|5 基本工资"), QStringLiteral("京内|O'Brien|2000.56"),
          QStringLiteral("京外|张三|3000"), QStringLiteral("合计||5000.56")}},
        // 金额 of 工资 and 人数 of 津贴 per unit, the two largest 津贴 counts:
        // 001001 and 001003 tie at 1 and the code decides.
        {QStringLiteral("津贴人数前二"),
         world.fixed.id,
         {{0, kGridAmount}, {1, kGridCount}},
         QStringLiteral("预算单位-基层"),
         1,
         2,
         QStringLiteral("4 人数-2 津贴"),
         {QStringLiteral("预算单位-基层|3 金额-1 工资|4 人数-2 津贴"), QStringLiteral("京外单位|200|2"),
          QStringLiteral("机关本级|100.25|1"), QStringLiteral("合计|300.25|3")}},
        // Grouped by the list's key column, which is not repeated; the row
        // without a key comes last.
        {QStringLiteral("按身份证号"),
         world.list.id,
         {{0, 1}, {0, 2}, {0, 4}},
         QStringLiteral("3 身份证号"),
         -1,
         0,
         QString(),
         {QStringLiteral("3 身份证号|2 姓名|5 基本工资"), QStringLiteral("110|王一|1000"),
          QStringLiteral("120|O'Brien|2000.56"), QStringLiteral("130|张三|3000"), QStringLiteral("|赵六|"),
          QStringLiteral("合计||6000.56")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // A new window and wizard for each case, on the same world. The definitions of earlier
        // cases stay stored, so the names have to differ.
        GuideDriver driver(world);
        ASSERT_TRUE(driver.run([&](TFrmQueryGuide &guide) {
            StepThreeWithCells(guide, c.name, world.reportText(c.report), c.cells);
            if (c.sortItem >= 0)
                GroupSortTop(guide, c.group, c.sortItem, c.top);
            else
                ASSERT_TRUE(ChooseInCombo(guide.cbGruop, c.group));
            if (c.sortItem < 0) {
                // 保存 first: a list grouped by its key is then sorted by it.
                Click(guide.bbSave);
                EXPECT_EQ(guide.cbSortField->text(), c.group);
            } else {
                // Yes makes finish save the definition first. The other branch has already saved
                // with 保存, so no answer is queued there.
                world.home.messages().queueYesNo(true);
            }
            Click(guide.bbFinish);
            EXPECT_FALSE(guide.isVisible());
        }));
        // Saved, listed, chosen and run at once.
        EXPECT_EQ(driver.window.form.cbSelCon->currentText(), c.name);
        EXPECT_EQ(SheetRows(driver.window.cell()), c.rows);
        // Choosing the definition by hand and pressing query has to give the same lines as the run
        // that finish started.
        EXPECT_EQ(RunSaved(driver.window, c.name), c.rows);

        // Empties the sheet, so that the lines compared after the second wizard run cannot be left
        // over from the first.
        driver.window.cell().ResetWorkbook();
        world.home.messages().clear();
        // The wizard opens on the definition chosen in the window, so its name is already filled
        // in and two steps lead to the loaded settings.
        ASSERT_TRUE(driver.run([&](TFrmQueryGuide &guide) {
            EXPECT_EQ(guide.cbQryName->currentText(), c.name);
            Click(guide.bbNext);
            Click(guide.bbNext);
            ASSERT_EQ(guide.Step(), 3);
            EXPECT_EQ(guide.cbGruop->currentText(), c.group);
            EXPECT_EQ(guide.cbSortField->text(), c.sortText);
            // Descending was set only by GroupSortTop, that is in the cases with a sort item.
            EXPECT_EQ(guide.rbDescending->isChecked(), c.sortItem >= 0);
            EXPECT_EQ(guide.cbTop->isChecked(), c.top > 0);
            // Nothing was changed, yet the question is asked again. Answered with no, the loaded
            // settings have to produce the same result by themselves.
            world.home.messages().queueYesNo(false);
            Click(guide.bbFinish);
        }));
        EXPECT_EQ(SheetRows(driver.window.cell()), c.rows);
        EXPECT_EQ(world.home.messages().texts(),
                  QStringList{QStringLiteral("查询条件可能未保存,是否保存该查询条件？")});
    }
}
