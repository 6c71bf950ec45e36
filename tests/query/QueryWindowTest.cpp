/*
 * Drives the query window mostly as a user would, through its combo boxes, unit picker, tree and
 * buttons, and checks the sheet cells and message boxes that result. Each test first builds a
 * QueryWorld, which fills the databases, and then a window on that world's session. The usual path
 * is to choose a report, pick a unit, press query and read cells by column and row. Changes to the
 * stored data that the window reads while opening, such as extra reports, have to come before the
 * window is built. Messages pile up in the world until a test clears them, so an empty list means
 * that nothing has been reported since the last clear.
 */
#include "QueryWorld.h"

#include "app/UntMain.h"
#include "core/FaultInjection.h"
#include "query/CheckComboWidget.h"
#include "query/QueryConditions.h"
#include "tests/support/FileDialogAnswer.h"

#include <QMenu>
#include <QTemporaryDir>

namespace
{
// Rows of the list report ry: data from row 3, 合计 in column 2.
constexpr int kListName = 2, kListBase = 5, kListTotal = 7;
// Columns of the fixed report gz: 2 serial, 3 amount, 4 count; data rows 4-6.
constexpr int kSerial = 2, kAmount = 3, kCount = 4;

// The definition carries conditions but no result cells, so choosing it leaves a tree of matching
// units to query. Its ReportId and TableName both refer to the fixed report, so the columns named
// in the conditions have to exist in gz2026.
int SaveDefinition(QueryWorld &world, const QString &name, const QVector<TSavedQueryCondition> &conditions)
{
    TSavedQuery q;
    q.CurYear = world.session().Year;
    q.SearchName = name;
    q.ReportId = world.fixed.id;
    q.TableName = QStringLiteral("gz2026");
    q.RepType = 0;
    q.BudgetType = 1;
    q.Conditions = conditions;
    return SaveQueryDefinition(world.sysDb(), q);
}
} // namespace

// One window runs three queries in a row with two, one and no data rows, so the totals row moves
// up from row 5 to row 4 to row 3. Stored 2000.555 is shown as 2000.56, and the total 1000 +
// 2000.555 as 3000.56. Column 7 adds the 100 and 200 as well: 3300.555, shown as 3300.56.
TEST(QueryWindow, AUnitsListRowsAreShownWithTheirTotalsRowAndASecondUnitReplacesThem)
{
    QueryWorld world;
    QueryWindow window(world);
    window.chooseReport(world.list.id);
    window.pickUnit(QStringLiteral("001001"));
    EXPECT_EQ(window.form.edtUnit->text(), QStringLiteral("001001 机关本级"));
    window.query();
    EXPECT_TRUE(world.home.messages().texts().isEmpty())
        << world.home.messages().texts().join('|').toStdString();
    EXPECT_EQ(window.text(kListName, 3), QStringLiteral("王一"));
    EXPECT_EQ(window.text(kListName, 4), QStringLiteral("O'Brien"));
    EXPECT_EQ(window.text(kListName, 5), QStringLiteral("合计"));
    EXPECT_DOUBLE_EQ(window.number(kListBase, 4), 2000.56); // two places, never scaled
    EXPECT_DOUBLE_EQ(window.number(kListBase, 5), 3000.56);
    EXPECT_DOUBLE_EQ(window.number(kListTotal, 5), 3300.56);

    window.pickUnit(QStringLiteral("001002"));
    window.query();
    EXPECT_EQ(window.text(kListName, 3), QStringLiteral("张三"));
    EXPECT_EQ(window.text(kListName, 4), QStringLiteral("合计"));
    EXPECT_DOUBLE_EQ(window.number(kListBase, 4), 3000);
    // Row 5 held the totals of the first unit. With a single data row the totals now stand on row
    // 4, and a leftover on row 5 would mean that the sheet was not cleared between queries.
    EXPECT_NE(window.text(kListName, 5), QStringLiteral("合计"));

    // No rows at all: the totals row sits on the first data row.
    window.pickUnit(QStringLiteral("001003"));
    window.query();
    EXPECT_EQ(window.text(kListName, 3), QStringLiteral("合计"));
    EXPECT_DOUBLE_EQ(window.number(kListBase, 3), 0);
    EXPECT_NE(window.text(kListName, 4), QStringLiteral("张三"));
}

TEST(QueryWindow, AParentShowsPerRowSumsOverItsSubtreeAndALeafItsOwnFigures)
{
    QueryWorld world;
    QueryWindow window(world);
    window.chooseReport(world.fixed.id);
    window.pickUnit(QStringLiteral("001"));
    window.query();
    EXPECT_TRUE(world.home.messages().texts().isEmpty())
        << world.home.messages().texts().join('|').toStdString();
    EXPECT_DOUBLE_EQ(window.number(kAmount, 4), 1300.25);
    EXPECT_DOUBLE_EQ(window.number(kAmount, 5), 71.6);
    EXPECT_DOUBLE_EQ(window.number(kAmount, 6), 1371.85);
    EXPECT_DOUBLE_EQ(window.number(kCount, 4), 17);
    // The rows are stored with an empty xh, so the 2 cannot come from the table: row 5 is the
    // second data row.
    EXPECT_EQ(window.text(kSerial, 5), QStringLiteral("2")); // the row's serial number
    EXPECT_EQ(window.text(1, 5), QStringLiteral("津贴"));

    // The unit outside the capital may not fill its count on row 4.
    window.clickNode(QStringLiteral("001002"));
    window.query();
    EXPECT_DOUBLE_EQ(window.number(kAmount, 4), 200);
    EXPECT_DOUBLE_EQ(window.number(kAmount, 5), 20.1);
    // The stored count for this unit and row is 4, yet the mark is shown in its place. The
    // parent's 17 above still includes that 4.
    EXPECT_EQ(window.text(kCount, 4), QStringLiteral("不填"));
    // Outside the data rows the sheet also shows details of the unit: this is the LinkPerson that
    // QueryWorld sets for 001002 alone.
    EXPECT_EQ(window.text(3, 8), QStringLiteral("李四"));
}

// The connectors group from the left. 001003 is in the capital and of type 02; 001002 gets in
// through its 200 on row 4; 001001 is in the capital but of type 01 with only 100.25. Read as "in
// the capital AND (type 02 OR amount)", the conditions would lose 001002, so the tree tells the
// two groupings apart.
TEST(QueryWindow, ASavedDefinitionSumsOverTheUnitsThatMeetItsConditions)
{
    QueryWorld world;
    // ((in the capital AND type 02) OR amount of row 4 above 150): 001002 and 001003.
    SaveDefinition(world, QStringLiteral("大额或事业"),
                   {{1, "IsAtBJ", kAtBJCaption, -1, "=", "True", "AND"},
                    {2, "UnitTypeCode", kUnitTypeCaption, -1, "=", "02", "OR"},
                    {3, "je", QStringLiteral("3 金额"), 4, ">", "150", ""}});
    // The largest amount on row 4 is 1000, so no unit gets past this bound.
    SaveDefinition(world, QStringLiteral("无人满足"),
                   {{1, "je", QStringLiteral("3 金额"), 4, ">", "99999", ""}});
    QueryWindow window(world);
    // Definitions are chosen on this page, and no report is picked: the choice itself brings the
    // report along, as edtReport shows.
    window.form.pgSetQuery->setCurrentWidget(window.form.tsUnSimple);
    ASSERT_TRUE(ChooseInCombo(window.form.cbSelCon, QStringLiteral("大额或事业")));
    EXPECT_EQ(window.form.edtReport->text(), world.reportText(world.fixed.id));
    // The tree holds the matching units and their ancestors.
    EXPECT_NE(UnitItem(window.form.tvQryUnit, "001003"), nullptr);
    EXPECT_NE(UnitItem(window.form.tvQryUnit, "001002"), nullptr);
    EXPECT_EQ(UnitItem(window.form.tvQryUnit, "001001"), nullptr);
    // The parent now sums over the units that met the conditions and not over its whole subtree:
    // 200 + 1000 = 1200 instead of 1300.25 on row 4, and 2 + 1 = 3 for the counts on row 5.
    window.clickNode(QStringLiteral("001"));
    window.query();
    EXPECT_TRUE(world.home.messages().texts().isEmpty())
        << world.home.messages().texts().join('|').toStdString();
    EXPECT_DOUBLE_EQ(window.number(kAmount, 4), 1200);
    EXPECT_DOUBLE_EQ(window.number(kCount, 5), 3);

    // Conditions nobody meets: the tree has only its root and nothing runs.
    ASSERT_TRUE(ChooseInCombo(window.form.cbSelCon, QStringLiteral("无人满足")));
    window.query();
    EXPECT_EQ(world.home.messages().lastText(), QStringLiteral("无选择的单位！"));
}

// The reason is expected as soon as the definition is chosen and again when the query button is
// pressed, with the sheet still empty and the stored rows untouched.
TEST(QueryWindow, ABrokenDefinitionSaysWhyAndRunsNothing)
{
    // Each case spoils exactly one of the four parts and keeps the others valid, so the expected
    // message can only come from that part.
    const struct {
        const char *colField, *relation, *value, *connector;
        QString message;
    } cases[] = {
        {"NoSuchCol", "=", "1", "AND", QStringLiteral("查询条件中的列不存在：NoSuchCol")},
        {"je", "==", "1", "AND", QStringLiteral("查询条件的关系不正确：==")},
        {"je", ">", "abc", "AND", QStringLiteral("查询条件的值不是数字：abc")},
        {"je", ">", "1", "XOR", QStringLiteral("查询条件的连接关系不正确：XOR")},
    };
    QueryWorld world;
    for (const auto &c : cases) {
        // Written by hand or by an older program: the save would have refused it.
        world.sysDb()->Exec("delete from SelCondition");
        // Both tables are emptied for each case, so that the name 坏的 stands in the list once and
        // the choice by name is unambiguous.
        world.sysDb()->Exec("delete from SelCon_Con");
        world.sysDb()->Exec(
            "insert into SelCondition (CurYear, SearchName, ReportId, TableName, RepType, BudgetType, "
            "IfSpecifyResultCol, TopNum) values (?, '坏的', ?, 'gz2026', 0, 1, 0, 0)",
            {world.session().Year, world.fixed.id});
        // Has to be read before the condition rows go in, because those inserts would replace the
        // last id. The condition rows are tied to the definition by it.
        const qint64 id = world.sysDb()->LastInsertId();
        // Two rows are needed for the connector to matter, since it joins a condition to the next
        // one. The first row carries the spoiled part; the second is a plain amount condition with
        // the same value and no connector, as it is the last.
        for (int seq : {1, 2})
            world.sysDb()->Exec(
                "insert into SelCon_Con (SearchId, SeqNum, ColField, ColName, RowNum, Relation, "
                "ConditionValue, ConnectRelation) values (?, ?, ?, 'x', 4, ?, ?, ?)",
                {id, seq, seq == 1 ? c.colField : "je", seq == 1 ? c.relation : "=", c.value,
                 seq == 1 ? c.connector : ""});
        world.home.messages().clear();
        // A new window per case starts with an empty sheet and no chosen definition, so nothing
        // carries over from the case before.
        QueryWindow window(world);
        window.form.pgSetQuery->setCurrentWidget(window.form.tsUnSimple);
        ASSERT_TRUE(ChooseInCombo(window.form.cbSelCon, QStringLiteral("坏的")));
        EXPECT_EQ(world.home.messages().lastText(), c.message);
        window.query();
        EXPECT_EQ(world.home.messages().lastText(), c.message);
        EXPECT_EQ(window.text(kAmount, 4), QString());
        // Three units with rows 4, 5 and the totals row 6 each make nine stored rows.
        EXPECT_EQ(world.yearDb()->Count("select * from gz2026"), 9);
    }
}

// The added report is limited to type 02. It disappears for 001001, which is of type 01, comes
// back for the parent, which is not filtered, and stays for 001003, which is of type 02.
TEST(QueryWindow, ALeafListsTheReportsForItsUnitTypeAndAParentListsThemAll)
{
    QueryWorld world;
    // Report and unit type are set before the window is built, because the first count already
    // expects all three: gz, ry and this one.
    const int institutions = world.addApplied("sy", false, false);
    world.yearDb()->Exec(QStringLiteral("UPDATE ReportM SET UnitType='02' WHERE Id=?"), {institutions});
    QueryWindow window(world);
    EXPECT_EQ(window.form.cbReport->count(), 3);
    window.pickUnit(QStringLiteral("001001"));
    EXPECT_EQ(window.form.cbReport->findText(world.reportText(institutions)), -1);
    EXPECT_EQ(window.form.cbReport->count(), 2);
    window.pickUnit(QStringLiteral("001"));
    EXPECT_EQ(window.form.cbReport->count(), 3);
    window.pickUnit(QStringLiteral("001003"));
    EXPECT_NE(window.form.cbReport->findText(world.reportText(institutions)), -1);
}

// Walks one window through the states in which a query is refused. Messages are cleared before the
// steps that could otherwise find an older text as the last one.
TEST(QueryWindow, ChecksBeforeAQuery)
{
    QueryWorld world;
    QueryWindow window(world);
    // The wizard works for the saved-query page only.
    EXPECT_FALSE(window.form.tBtnGuide->isEnabled());
    // A list needs one unit's rows: a parent is refused.
    window.chooseReport(world.list.id);
    window.pickUnit(QStringLiteral("001"));
    world.home.messages().clear();
    window.query();
    EXPECT_EQ(world.home.messages().lastText(), QStringLiteral("请选择叶节点！"));

    // A definition marked as having result columns, but with none in it. It is saved while the
    // window is open and is still found later, so the list is not fixed when the window is built.
    TSavedQuery resultColumns;
    resultColumns.CurYear = world.session().Year;
    resultColumns.SearchName = QStringLiteral("结果列");
    resultColumns.ReportId = world.fixed.id;
    resultColumns.IfSpecifyResultCol = 1;
    SaveQueryDefinition(world.sysDb(), resultColumns);
    window.form.pgSetQuery->setCurrentWidget(window.form.tsUnSimple);
    EXPECT_TRUE(window.form.tBtnGuide->isEnabled());
    world.home.messages().clear();
    window.query();
    EXPECT_EQ(world.home.messages().lastText(), QStringLiteral("请选择查询条件或使用查询向导！"));
    // A result-column definition has no unit tree; one without result cells
    // says so when it runs.
    ASSERT_TRUE(ChooseInCombo(window.form.cbSelCon, QStringLiteral("结果列")));
    EXPECT_TRUE(window.form.tBtnQuery->isEnabled());
    EXPECT_FALSE(window.form.tvQryUnit->isVisible());
    window.query();
    // The box has two lines: a fixed heading and below it the reason the run gave.
    EXPECT_EQ(world.home.messages().lastText(), QStringLiteral("查询失败！\n请设置查询的列！"));
    window.form.pgSetQuery->setCurrentWidget(window.form.tsSimple);
    EXPECT_FALSE(window.form.tBtnGuide->isEnabled());
}

// The login comes first because the main window is given the session when it is built. The menu
// action has to bring up the form as the current child; the cast yields null for another kind of
// form, which ends the test before the combo is read.
TEST(QueryWindow, TheMainWindowsQueryCommandOpensIt)
{
    QueryWorld world;
    world.home.loginAs(QStringLiteral("admin"));
    TFrmMain main(world.home.session());
    main.show();
    main.Action("MeuQuery")->trigger();
    auto *form = qobject_cast<TFrmQueryM *>(CurrentChildForm());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(main.StatusText(3), QStringLiteral("当前功能:数据查询"));
    EXPECT_EQ(form->cbReport->count(), 2);
}

// The first export goes to a new file and succeeds. The second answers the overwrite question with
// no and has to leave the file alone.
TEST(QueryWindow, TheSheetGoesToExcelAndAnExistingFileIsKeptWhenTheAnswerIsNo)
{
    QueryWorld world;
    QueryWindow window(world);
    window.chooseReport(world.fixed.id);
    window.pickUnit(QStringLiteral("001002"));
    window.query();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("query.xlsx"));
    QString proposed;
    // The answer is arranged before the click, as the dialog opens while the click is being
    // handled. The path given back differs from the suggested name, which lands in proposed and is
    // checked on its own.
    AnswerFileDialog(file, &proposed);
    QTest::mouseClick(window.form.tBtnExpExl, Qt::LeftButton);
    EXPECT_EQ(proposed, QStringLiteral("001002 京外单位_") + world.reportText(world.fixed.id) + ".xlsx");
    EXPECT_EQ(world.home.messages().lastText(), QStringLiteral("Excel导出成功！"));
    ASSERT_TRUE(QFileInfo::exists(file));

    // An empty file serves as a marker: a written workbook is never zero bytes long, so size 0
    // afterwards shows that nothing was exported.
    QFile(file).resize(0);
    world.home.messages().clear();
    world.home.messages().queueYesNo(false);
    AnswerFileDialog(file, &proposed);
    QTest::mouseClick(window.form.tBtnExpExl, Qt::LeftButton);
    // Comparing the whole list also rules out a success message after the refusal.
    EXPECT_EQ(world.home.messages().texts(), QStringList{QStringLiteral("该文件已经存在是否覆盖？")});
    EXPECT_EQ(QFileInfo(file).size(), 0);
    EXPECT_TRUE(window.form.isEnabled());
}

TEST(QueryWindow, WithTheRootAndTickedProvincesEveryDepartmentIsSummedOverThoseProvincesOnly)
{
    QueryWorld world;
    world.sysDb()->Exec("create table if not exists Province (ProCode varchar(10) primary key, ProName "
                        "varchar(50) not null)");
    world.sysDb()->Exec(QStringLiteral("insert into Province values ('11', '北京'), ('31', '上海')"));
    // Only 001002 gets 上海; the other units, the department included, get 北京. Ticking 北京 therefore
    // has to drop 001002 alone from the tree.
    world.sysDb()->Exec("update Unit set ProCode=case UnitCode when '001002' then '31' else '11' end");
    QueryWindow window(world);
    window.chooseReport(world.fixed.id);
    QAction *beijing = nullptr;
    for (QAction *action : window.form.cbProvince->list()->actions())
        if (action->text() == QStringLiteral("北京"))
            beijing = action;
    ASSERT_NE(beijing, nullptr);
    // Queued before the click that opens the list, since an open menu can run its own event loop
    // and hold up the code below. The zero timer then fires inside that loop.
    QTimer::singleShot(0, [&] {
        QMenu *list = window.form.cbProvince->list();
        QTest::mouseClick(list, Qt::LeftButton, {}, list->actionGeometry(beijing).center());
    });
    QTest::mouseClick(window.form.cbProvince, Qt::LeftButton);
    // If opening the list does not block, the timer gets its turn here, while the locals it
    // captured by reference are still alive.
    QApplication::processEvents();
    EXPECT_EQ(window.form.cbProvince->text(), QStringLiteral("北京"));
    EXPECT_EQ(UnitItem(window.form.tvQryUnit, "001002"), nullptr);
    ASSERT_NE(UnitItem(window.form.tvQryUnit, "001003"), nullptr);
    EXPECT_TRUE(window.form.RootSelected());

    window.query();
    EXPECT_TRUE(world.home.messages().texts().isEmpty())
        << world.home.messages().texts().join('|').toStdString();
    // No unit was picked, so the query runs from the selected root: 100.25 + 1000 on row 4, and 1
    // + 1 for the counts on row 5. The 200 and 2 of 001002 stay out.
    EXPECT_DOUBLE_EQ(window.number(kAmount, 4), 1100.25);
    EXPECT_DOUBLE_EQ(window.number(kCount, 5), 2);
}

TEST(QueryWindow, FinalAccountsAttachmentsAreReadFromTheirTablesInsideAndOutsideTheCapital)
{
    QueryWorld world(1);
    const int one = world.addApplied("fujianone", false, true);
    world.addApplied("nnnfujianoneone", false, false);
    world.addApplied("wwwfujianonetwo", false, false);
    const int two = world.addApplied("fujiantwo", true, true);
    world.addApplied("nnnfujiantwoone", true, false);
    world.addApplied("wwwfujiantwotwo", true, false);
    // Writes data row 4 only and no totals row. The table name goes in as text because a
    // placeholder can stand for a value but not for a table.
    const auto fixedRow = [&](const char *table, int unit, const char *code, double amount) {
        world.yearDb()->Exec(
            QStringLiteral("INSERT INTO %1 (UnitId, UnitCode, OutFlag, RecieveFlag, RowNum, xm, xh, je, "
                           "rs) VALUES (?, ?, 0, 0, 4, '工资', '', ?, 1)")
                .arg(QString::fromLatin1(table)),
            {unit, QString::fromLatin1(code), amount});
    };
    fixedRow("nnnfujianoneone2026", world.inside, "001001", 10);
    fixedRow("wwwfujianonetwo2026", world.outside, "001002", 20.5);
    const auto listRow = [&](const char *table, int unit, const char *code, double base) {
        world.yearDb()->Exec(
            QStringLiteral("INSERT INTO %1 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, jbgz, jt, hj) "
                           "VALUES (?, ?, 0, 0, 1, 'x', ?, 0, ?)")
                .arg(QString::fromLatin1(table)),
            {unit, QString::fromLatin1(code), base, base});
    };
    listRow("nnnfujiantwoone2026", world.inside, "001001", 1000);
    // A second row for the same unit, so that the list result has something to add up: 1000 + 2000
    // = 3000.
    listRow("nnnfujiantwoone2026", world.inside, "001001", 2000);
    listRow("wwwfujiantwotwo2026", world.outside, "001002", 500);

    QueryWindow window(world);
    // Only output reports (and those from page 11 on) are offered in the final accounts.
    EXPECT_EQ(window.form.cbReport->count(), 2);
    window.chooseReport(one);
    window.pickUnit(QStringLiteral("001"));
    window.query();
    EXPECT_TRUE(world.home.messages().texts().isEmpty())
        << world.home.messages().texts().join('|').toStdString();
    // The parent joins both tables: 10 from inside and 20.5 from outside. The leaf below shows its
    // own 20.5 only.
    EXPECT_DOUBLE_EQ(window.number(kAmount, 4), 30.5);
    window.clickNode(QStringLiteral("001002"));
    window.query();
    EXPECT_DOUBLE_EQ(window.number(kAmount, 4), 20.5);

    window.chooseReport(two);
    // The last node clicked was the leaf 001002, so the parent is selected again before the list
    // is queried.
    window.clickNode(QStringLiteral("001"));
    window.query();
    EXPECT_TRUE(world.home.messages().texts().isEmpty())
        << world.home.messages().texts().join('|').toStdString();
    // This list accepts a parent and shows one row per unit: the unit's name instead of the stored
    // 'x', its rows summed, and the total 3500 below.
    EXPECT_EQ(window.text(kListName, 3), QStringLiteral("机关本级"));
    EXPECT_DOUBLE_EQ(window.number(kListBase, 3), 3000);
    EXPECT_EQ(window.text(kListName, 4), QStringLiteral("京外单位"));
    EXPECT_DOUBLE_EQ(window.number(kListBase, 4), 500);
    EXPECT_DOUBLE_EQ(window.number(kListBase, 5), 3500);
}

// The report list that cannot be read is told as a failed statement with
// its reason; the window opens empty and offers no query.
TEST(QueryWindow, AReportListThatCannotBeReadIsToldAsAFailedStatement)
{
    QueryWorld world;
    // Set up after the world is filled and before the window is built, so the statement it matches
    // by text is the one the window runs while opening.
    TStatementFault fault(1, {}, QStringLiteral("select * from ReportM where YearId"));
    QueryWindow window(world);
    ASSERT_TRUE(fault.Fired());
    const QList<ScriptedAnswerer::Message> &boxes = world.home.messages().messages();
    // Fatal on purpose, because the checks below read boxes[0].
    ASSERT_EQ(boxes.size(), 1) << world.home.messages().texts().join('|').toStdString();
    EXPECT_EQ(boxes[0].kind, MessageKind::Error);
    EXPECT_EQ(boxes[0].text, QStringLiteral("sql执行失败！"));
    EXPECT_EQ(boxes[0].reason, TStatementFault::ErrorText(1));
    EXPECT_EQ(window.form.cbReport->count(), 0);
    EXPECT_FALSE(window.form.tBtnQuery->isEnabled());
}
