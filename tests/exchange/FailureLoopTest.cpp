// Writing and receiving packs with each of their statements made to fail in
// turn: the databases, the cached sheets and the pack folders stay as they
// were, and the window says so.

#include "tests/exchange/PackWorld.h"

#include "core/Public.h"
#include "exchange/UntPackData_Two.h"
#include "exchange/UntPackStyle.h"
#include "exchange/UntRecieveData_Two.h"
#include "exchange/UntRecieveStyle.h"
#include "platform/sheet/TCell5.h"
#include "templates/Apply.h"
#include "templates/Render.h"
#include "tests/exchange/WindowDriver.h"
#include "tests/support/FailureLoop.h"

#include <QAction>
#include <QListWidget>
#include <QToolButton>

namespace
{

// Hands one user action to the failure loop, which repeats it while statements fail. The callback
// reports true just when the window's last message is the success text; the outcome's own text
// stays empty, since the window does the telling.
failureloop::Report Loop(PackWorld &world, const std::function<bool()> &clickAndSucceed)
{
    failureloop::Options options;
    options.clicks = true;
    return failureloop::Run(
        world.home.path(), world.messages(),
        [&] {
            return failureloop::Outcome{clickAndSucceed(), QString()};
        },
        options);
}

// Two applied templates, gz summing a column of ry, and an import setting.
void AddTopTemplates(const TSession &session, int year = 2026)
{
    // Both reports must exist before the term is added, because the term needs the cell of gz and
    // the column of ry by their ids.
    const fixture::FixedReport gz = fixture::AddFixedReport(session);
    const fixture::FloatingReport ry = fixture::AddFloatingReport(session);
    fixture::AddCellTerm(session.BudgetDb, gz.id, gz.formCross, 1, ry.id, ry.colBase, 0, {}, "+");
    fixture::Exec(session.SystemDb,
                  "INSERT INTO ImportSet (AimYear, AimDataType, AimRepTab, AimColName) VALUES (?,?,?,?)",
                  {year, 1, "gz2026", "je"});
    TCell5 cell;
    // Applied after the term between them is in place, so the sheets are made from the finished
    // templates. Each goes to the cached file for its year, budget type and id.
    for (int id : {gz.id, ry.id}) {
        QString error;
        EXPECT_TRUE(ApplyReport(id, cell, ReportSheetFileName(year, TBudgetType::Budget, id),
                                session.BudgetDb, &error))
            << error.toStdString();
    }
}

// Receiving pack through 数据接收 with each statement failing in turn.
failureloop::Report LoopReceivingData(PackWorld &above, const QString &pack)
{
    // The window lives outside the loop, so the repeated clicks also show that a failed receipt
    // leaves it usable for the next one.
    TfrmRecieveData_two window(above.session());
    AcceptFileDialogLater(window.dlgOpen1, pack);
    // This click answers the file dialog and leaves the path in FPackPath. The clicks inside the
    // loop then work with that path and need no dialog.
    QTest::mouseClick(window.tBtnImport, Qt::LeftButton);
    EXPECT_EQ(window.FPackPath, pack);
    return Loop(above, [&] {
        QTest::mouseClick(window.tBtnImport, Qt::LeftButton);
        return above.messages().lastText() == QStringLiteral("数据导入结束!");
    });
}

// Opens a new window for each call, so a failed run passes no selection on to the next. The path
// is handed out even if packing failed; callers must look at the return value first.
bool PackTemplates(PackWorld &top, QString *packPath = nullptr)
{
    TfrmPackStyle window(top.session());
    window.mniSeleAll->trigger();
    window.tBtnExport->click();
    if (packPath)
        *packPath = window.FPackPath;
    return top.messages().lastText().startsWith(QStringLiteral("表样信息打包成功!\n"));
}

// Two rows for 001001001 in ry2026 and one for 001001002 in gz2026. The counts 2 and 1 in the
// tests that use this data come from here.
void AddBelowData(PackWorld &below)
{
    below.addUnits(kBelowUnits);
    below.addDataReports();
    below.addRow(below.session().BudgetDb, "ry2026", "001001001",
                 {{"xm", QStringLiteral("张三")}, {"sfzh", "110101198001011234"}, {"jbgz", 12.34}});
    below.addRow(below.session().BudgetDb, "ry2026", "001001001",
                 {{"xm", QStringLiteral("李四")}, {"jbgz", 100}});
    below.addRow(below.session().BudgetDb, "gz2026", "001001002",
                 {{"xm", QStringLiteral("工资")}, {"je", 3.5}, {"RowNum", 4}});
    fixture::Exec(below.session().SystemDb, "INSERT INTO Duty (D_Name) VALUES ('科长')", {});
}

bool PackData(PackWorld &below, QString *packPath = nullptr)
{
    TfrmPackData_two window(below.session());
    window.show();
    // Without the node nothing would be ticked for packing; the call then returns false and leaves
    // packPath untouched.
    if (!ClickNode(window.tvPackData, "001001"))
        return false;
    QTest::mouseClick(window.tBtnExport, Qt::LeftButton);
    if (packPath)
        *packPath = window.FPackPath;
    return below.messages().lastText().startsWith(QStringLiteral("上报信息打包完毕!\n"));
}

} // namespace

TEST(PackFailureLoop, PackingTemplatesMarksThemAllOrNothing)
{
    PackWorld top;
    NoShell shell;
    AddTopTemplates(top.session());
    // Each run selects and packs both templates anew. A run that fails halfway must not leave one
    // of them marked, and the loop is what compares the state after it.
    const auto report = Loop(top, [&] { return PackTemplates(top); });
    EXPECT_LOOP_CLEAN(report);
    // After the final, successful run both templates, gz and ry, carry the mark.
    EXPECT_EQ(top.count(top.session().BudgetDb, "SELECT Id FROM ReportM WHERE IsPack<>0"), 2);
}

TEST(PackFailureLoop, ReceivingATemplatePack)
{
    QTemporaryDir travel;
    QString pack;
    {
        PackWorld top;
        NoShell shell;
        AddTopTemplates(top.session());
        QString written;
        ASSERT_TRUE(PackTemplates(top, &written));
        pack = travel.filePath(QFileInfo(written).fileName());
        // The pack is copied out before the block ends, because the installation that wrote it
        // goes away with the block.
        ASSERT_TRUE(QFile::copy(written, pack));
    }
    PackWorld below;
    fixture::AddReport(below.session(), below.session().BudgetDb, QStringLiteral("old"), "old", 1, 3, 4, 6,
                       9);
    // An applied one with its cached sheet, under an id that the received
    // templates take again: a failed receipt leaves that sheet as it was.
    const fixture::FixedReport kept = fixture::AddFixedReport(below.session(), QStringLiteral("kept"));
    {
        TCell5 cell;
        QString error;
        ASSERT_TRUE(ApplyReport(kept.id, cell, ReportSheetFileName(2026, TBudgetType::Budget, kept.id),
                                below.session().BudgetDb, &error))
            << error.toStdString();
    }
    TfrmRecieveStyle window(below.session());
    AcceptFileDialogLater(window.dlgOpen1, pack);
    window.tBtnImport->click();
    ASSERT_EQ(window.FPackPath, pack);
    // Every run past the pack's checks notes the budget type in the ini,
    // received or not; noted beforehand, the loop compares the rest.
    WriteIniString("LastLoadMess", "LastBudget",
                   QString::number(static_cast<int>(below.session().BudgetType)));
    const auto report = Loop(below, [&] {
        // Queued inside the callback, because each attempt needs its own answer. A single answer
        // queued before the loop would be used up by the first run that asks.
        below.messages().queueYesNo(true);
        window.tBtnImport->click();
        return below.messages().lastText() == QStringLiteral("表样信息导入成功!");
    });
    EXPECT_LOOP_CLEAN(report);
    // Receiving replaces the templates that were here, both the plain one and the applied one.
    // After the successful run neither caption may be left.
    EXPECT_EQ(
        below.count(below.session().BudgetDb, "SELECT Id FROM ReportM WHERE Caption='old' OR Caption='kept'"),
        0);
    // The two received templates arrive applied, not just stored, which is why their yearly tables
    // are checked next.
    EXPECT_EQ(below.count(below.session().BudgetDb, "SELECT Id FROM ReportM WHERE IsApply<>0 AND YearId=?",
                          {below.session().YearId}),
              2);
    EXPECT_TRUE(below.session().BudgetDb->HasTable("gz2026"));
    EXPECT_TRUE(below.session().BudgetDb->HasTable("ry2026"));
    EXPECT_EQ(below.count(below.session().SystemDb,
                          "SELECT * FROM ImportSet WHERE AimYear=2026 AND AimRepTab='gz2026'"),
              1);
    EXPECT_EQ(below.workTablesLeft(), 0);
}

TEST(PackFailureLoop, PackingDataMarksItsRowsAllOrNothing)
{
    PackWorld below;
    NoShell shell;
    AddBelowData(below);
    const auto report = Loop(below, [&] { return PackData(below); });
    EXPECT_LOOP_CLEAN(report);
    // Marks from the successful run: two rows and one row. A mark left by a failed run would have
    // been caught by the loop before this point.
    EXPECT_EQ(below.count(below.session().BudgetDb, "SELECT * FROM ry2026 WHERE OutFlag=1"), 2);
    EXPECT_EQ(below.count(below.session().BudgetDb, "SELECT * FROM gz2026 WHERE OutFlag=1"), 1);
}

TEST(PackFailureLoop, ReceivingADataPack)
{
    QTemporaryDir travel;
    QString pack;
    {
        PackWorld below;
        NoShell shell;
        AddBelowData(below);
        QString written;
        ASSERT_TRUE(PackData(below, &written));
        pack = travel.filePath("below.RAR");
        ASSERT_TRUE(QFile::copy(written, pack));
    }
    PackWorld above;
    above.addUnits({{"001", "部委甲", false}});
    above.addDataReports();
    // No answers are queued here: the installation knows just the department, so no unit in the
    // pack has been received before or holds rows that would be overwritten.
    const auto report = LoopReceivingData(above, pack);
    EXPECT_LOOP_CLEAN(report);
    // The department plus three received units. Repeated attempts must not add to this, so the
    // figure equals that of a single receipt.
    EXPECT_EQ(above.count(above.session().SystemDb, "SELECT * FROM Unit WHERE CurYear=2026"), 4);
    EXPECT_EQ(above.count(above.session().BudgetDb, "SELECT * FROM ry2026 WHERE RecieveFlag=1"), 2);
    EXPECT_EQ(above.count(above.session().BudgetDb, "SELECT * FROM gz2026"), 1);
    EXPECT_EQ(above.count(above.session().SystemDb, "SELECT * FROM Duty WHERE D_Name='科长'"), 1);
    EXPECT_EQ(above.workTablesLeft(), 0);
}

// Whichever of its reads fails, a receipt that replaces rows entered here
// and numbers the rows of a pack without row numbers ends with that failure
// and merges nothing.
TEST(PackFailureLoop, ReceivingADataPackOverRowsEnteredHere)
{
    QTemporaryDir travel;
    const QString pack = travel.filePath("office.RAR");
    {
        PackWorld below;
        below.addUnits(kBelowUnits);
        below.addDataReports();
        // Dropping the column before the rows go in gives a pack whose gz2026 rows have no
        // numbers, so the receipt has to work them out itself.
        fixture::Exec(below.session().BudgetDb, "ALTER TABLE gz2026 DROP COLUMN RowNum", {});
        below.addRow(below.session().BudgetDb, "ry2026", "001001001",
                     {{"xm", QStringLiteral("张三")}, {"jbgz", 10}});
        below.addRow(below.session().BudgetDb, "gz2026", "001001002",
                     {{"xm", QStringLiteral("工资")}, {"je", 2}});
        below.addRow(below.session().BudgetDb, "gz2026", "001001002",
                     {{"xm", QStringLiteral("津贴")}, {"je", 3}});
        below.packOffice(pack);
    }
    PackWorld above;
    above.addUnits(kBelowUnits);
    above.addDataReports();
    above.addFixedRows("gz2026");
    above.addRow(above.session().BudgetDb, "ry2026", "001001001",
                 {{"xm", QStringLiteral("本地")}, {"jbgz", 1}});
    // This local row is due to be replaced. The row of 001 added next belongs to a unit outside
    // the packed ones and has to stay.
    above.addRow(above.session().BudgetDb, "gz2026", "001001002",
                 {{"xm", QStringLiteral("工资")}, {"je", 7}, {"RowNum", 4}});
    above.addRow(above.session().BudgetDb, "gz2026", "001",
                 {{"xm", QStringLiteral("合计")}, {"je", 9}, {"RowNum", 6}});
    const auto report = LoopReceivingData(above, pack);
    EXPECT_LOOP_CLEAN(report);
    // 工资 and 津贴 came without numbers and end up as 4 and 5, in the order of their Ids. The local
    // 工资 row with 7 is gone; had it stayed, a third entry would appear.
    EXPECT_EQ(above
                  .value(above.session().BudgetDb,
                         "SELECT group_concat(xm || RowNum, '/') FROM (SELECT xm, RowNum FROM gz2026 "
                         "WHERE UnitCode='001001002' ORDER BY Id)")
                  .toString(),
              QStringLiteral("工资4/津贴5"));
    EXPECT_EQ(above.value(above.session().BudgetDb, "SELECT xm || RowNum FROM gz2026 WHERE UnitCode='001'")
                  .toString(),
              QStringLiteral("合计6"));
    // The local ry2026 row of 001001001 must have given way to the received one.
    EXPECT_EQ(
        above.count(above.session().BudgetDb, "SELECT * FROM ry2026 WHERE xm=?", {QStringLiteral("本地")}),
        0);
    EXPECT_EQ(above.workTablesLeft(), 0);
}
