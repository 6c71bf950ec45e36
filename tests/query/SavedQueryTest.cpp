/*
 * Exercises saving, loading, checking, listing and deleting of query definitions against the
 * databases of a test home. A definition goes through SaveQueryDefinition into a header table,
 * SelCondition, and two row tables, SelCon_rel and SelCon_Con, and comes back through
 * LoadQueryDefinition by the id that saving returned. The tests start from one valid sample and
 * alter a copy of it. Others cover the conversions between shown and stored text, and the upgrade
 * that gives an existing system database the three tables.
 */
#include "query/SavedQuery.h"
#include "core/Schema.h"
#include "core/Upgrade.h"
#include "platform/AppError.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

namespace
{
// Must stay a definition that CheckQueryDefinition accepts: the refusal test spoils one field at a
// time and would prove nothing if the sample were refused already.
TSavedQuery SampleDefinition(const QString &name = QStringLiteral("在京事业单位"))
{
    TSavedQuery q;
    q.CurYear = 2026;
    q.SearchName = name;
    q.Remark = QStringLiteral("第一行第二行");
    q.ReportId = 7;
    q.TableName = QStringLiteral("PayList2026");
    q.RepType = 1;
    q.BudgetType = 2;
    q.IfSpecifyResultCol = 1;
    q.TopNum = 20;
    q.Results = {{1, "UnitCode", QStringLiteral("单位编码"), -1, QStringLiteral("单位编码"), 1, 2, 1, 2},
                 {2, "Amount", QStringLiteral("3 金额"), -1, QStringLiteral("金额"), 0, 0, 1, 2}};
    // The connectors cover AND, OR and none, the last row having nothing after it to join. The
    // quote in the last value would end an SQL string literal early if values were pasted into
    // statements, so it must come back unchanged.
    q.Conditions = {{1, "IsAtBJ", kAtBJCaption, -1, "=", "True", "AND"},
                    {2, "UnitTypeCode", kUnitTypeCaption, -1, "=", "02", "OR"},
                    {3, "Name", QStringLiteral("2 姓名"), -1, "LIKE", QStringLiteral("王'"), ""}};
    return q;
}

// The argument lands directly behind "from", so a caller can add a where clause to the table name,
// as the check after the deletion does.
int RowCount(TConnection db, const QString &table)
{
    return db->Count(QStringLiteral("select * from ") + table);
}
} // namespace

TEST(SavedQueryTables, DefinitionRoundTripsAndASecondSaveUnderItsNameReplacesIt)
{
    TestHome home;
    const TConnection sys = home.session().SystemDb;
    const TSavedQuery saved = SampleDefinition();
    const int id = SaveQueryDefinition(sys, saved);
    const auto loaded = LoadQueryDefinition(sys, id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->SearchName, saved.SearchName);
    EXPECT_EQ(loaded->Remark, saved.Remark);
    EXPECT_EQ(loaded->TableName, saved.TableName);
    EXPECT_EQ((QList<int>{loaded->ReportId, loaded->RepType, loaded->BudgetType, loaded->IfSpecifyResultCol,
                          loaded->TopNum}),
              (QList<int>{7, 1, 2, 1, 20}));
    ASSERT_EQ(loaded->Results.size(), 2);
    EXPECT_EQ(loaded->Results[0].GroupLevel, 2);
    EXPECT_EQ(loaded->Results[1].ShowStr, QStringLiteral("金额"));
    ASSERT_EQ(loaded->Conditions.size(), 3);
    EXPECT_EQ(loaded->Conditions[2].ConditionValue, QStringLiteral("王'"));
    EXPECT_EQ(loaded->Conditions[2].ConnectRelation, QString());
    EXPECT_EQ(loaded->Conditions[1].ConnectRelation, QStringLiteral("OR"));

    // The same name in the same year is the same definition: rows replaced, no second header.
    TSavedQuery again = SampleDefinition();
    again.Remark = QStringLiteral("改过");
    again.Conditions.resize(1);
    // Getting the first id back shows that the header was reused. The first save had three
    // conditions and this one has one, so a count of 1 in SelCon_Con means the old rows were
    // removed; appending would leave 4.
    EXPECT_EQ(SaveQueryDefinition(sys, again), id);
    EXPECT_EQ(RowCount(sys, "SelCondition"), 1);
    EXPECT_EQ(RowCount(sys, "SelCon_Con"), 1);
    EXPECT_EQ(LoadQueryDefinition(sys, id)->Remark, QStringLiteral("改过"));
    // Another year keeps its own definition of that name.
    again.CurYear = 2027;
    EXPECT_NE(SaveQueryDefinition(sys, again), id);

    DeleteQueryDefinition(sys, id);
    EXPECT_FALSE(LoadQueryDefinition(sys, id));
    // Limited to the deleted id, because the 2027 definition still has rows of its own in this
    // table.
    EXPECT_EQ(RowCount(sys, "SelCon_rel where SearchId=" + QString::number(id)), 0);
}

TEST(SavedQueryTables, ADefinitionIsListedOnlyInItsOwnYearWithItsReport)
{
    TestHome home;
    home.createYear(2026);
    const TSession &session = home.session();
    session.FinalDb->Exec("insert into ReportM (YearId, RepNum, ShowStr, StartRow, MoneyUnit, BudgetType) "
                          "values (1, '表3', '人员明细', 6, 2, 2)");
    TSavedQuery q = SampleDefinition();
    // The listing takes the report text and start row from the ReportM row that the definition
    // points to, so the sample's 7 is replaced by the id just inserted. It is read before another
    // insert on this connection can change it.
    q.ReportId = int(session.FinalDb->LastInsertId());
    SaveQueryDefinition(session.SystemDb, q);
    q.CurYear = 2025;
    q.SearchName = QStringLiteral("去年的");
    SaveQueryDefinition(session.SystemDb, q);

    const QList<TcbSelCon> items = LoadSavedQueryNames(session);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].SearchName, QStringLiteral("在京事业单位"));
    EXPECT_EQ(items[0].ReportText, QStringLiteral("表3 人员明细"));
    EXPECT_EQ(items[0].StartRow, 6);
    EXPECT_EQ(items[0].Decimals, 2);
    EXPECT_EQ(items[0].BudgetType, 2);
    EXPECT_EQ(items[0].TopNum, 20);
}

TEST(SavedQueryTables, ABadDefinitionIsRefusedWithItsReasonAndNothingIsWritten)
{
    TestHome home;
    // Each entry breaks one field of a fresh sample. The long name has 26 Chinese characters, 52
    // bytes at two bytes each, so a limit of 50 counted in characters would let it pass. Column
    // names need their own check because SQL cannot bind an identifier as a parameter.
    const struct {
        const char *what;
        std::function<void(TSavedQuery &)> spoil;
    } cases[] = {
        {"empty name", [](TSavedQuery &q) { q.SearchName = "  "; }},
        {"name over 50 bytes", [](TSavedQuery &q) { q.SearchName = QString(26, QChar(0x4E2D)); }},
        {"remark over 200 bytes", [](TSavedQuery &q) { q.Remark = QString(201, 'x'); }},
        {"top N out of range", [](TSavedQuery &q) { q.TopNum = 10001; }},
        {"column that is no identifier",
         [](TSavedQuery &q) { q.Conditions[0].ColField = "a; drop table Unit"; }},
        {"unknown relation", [](TSavedQuery &q) { q.Conditions[0].Relation = QStringLiteral("等于"); }},
        {"unknown connector", [](TSavedQuery &q) { q.Conditions[0].ConnectRelation = "XOR"; }},
        {"result column no identifier", [](TSavedQuery &q) { q.Results[1].ColField = "1x"; }},
    };
    for (const auto &c : cases) {
        TSavedQuery q = SampleDefinition();
        c.spoil(q);
        // A true result means refused. Saving must also refuse by itself, without relying on the
        // caller to have checked first.
        EXPECT_TRUE(CheckQueryDefinition(q)) << c.what;
        EXPECT_THROW(SaveQueryDefinition(home.session().SystemDb, q), AppError) << c.what;
    }
    // Counted after the whole loop, so a header written before a bad row was noticed would still
    // show here.
    for (const char *table : {"SelCondition", "SelCon_rel", "SelCon_Con"})
        EXPECT_EQ(RowCount(home.session().SystemDb, table), 0) << table;
    // 50 bytes exactly (25 Chinese characters) is fine.
    TSavedQuery q = SampleDefinition(QString(25, QChar(0x4E2D)));
    EXPECT_FALSE(CheckQueryDefinition(q));
}

TEST(SavedQueryTables, StoredFormsOfValuesRelationsConnectorsAndFixedRows)
{
    // Each row runs both ways, shown to stored and back. The two fixed captions are converted
    // although yesNo is false, while the unit code keeps its surrounding spaces in both
    // directions.
    const struct {
        QString colName;
        bool yesNo;
        QString shown, stored, shownAgain;
    } values[] = {
        {kUnitTypeCaption, false, QStringLiteral("行政单位"), "01", QStringLiteral("行政单位")},
        {kUnitTypeCaption, false, QStringLiteral("事业单位"), "02", QStringLiteral("事业单位")},
        {kAtBJCaption, false, QStringLiteral("京内"), "True", QStringLiteral("京内")},
        {kAtBJCaption, false, QStringLiteral("京外"), "False", QStringLiteral("京外")},
        {QStringLiteral("4 是否在编"), true, QStringLiteral("是"), "True", QStringLiteral("是")},
        {QStringLiteral("4 是否在编"), true, QStringLiteral("否"), "False", QStringLiteral("否")},
        {kUnitCodeCaption, false, QStringLiteral(" 101 "), " 101 ", QStringLiteral(" 101 ")},
    };
    for (const auto &v : values) {
        EXPECT_EQ(StoredConditionValue(v.colName, v.shown, v.yesNo), v.stored) << v.shown.toStdString();
        EXPECT_EQ(ShownConditionValue(v.colName, v.stored, v.yesNo), v.shownAgain) << v.shown.toStdString();
    }
    EXPECT_EQ(ShownConditionValue(kAtBJCaption, "tRUE", false), QStringLiteral("京内"));

    // Paired by index, so both arrays must keep the same order and the loop bound of 7 must follow
    // their length.
    const char *captions[] = {"等于", "不等于", "小于", "大于", "不小于", "不大于", "类似于"};
    const char *ops[] = {"=", "<>", "<", ">", ">=", "<=", "LIKE"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(RelationOperator(QString::fromUtf8(captions[i])), QString::fromLatin1(ops[i]));
        EXPECT_EQ(RelationCaption(QString::fromLatin1(ops[i])), QString::fromUtf8(captions[i]));
    }
    EXPECT_EQ(RelationOperator(QStringLiteral("约等于")), QString());
    EXPECT_EQ(ConnectWord(QStringLiteral("并且")), QStringLiteral("AND"));
    EXPECT_EQ(ConnectCaption(QStringLiteral("OR")), QStringLiteral("或者"));
    EXPECT_EQ(ConnectWord(QStringLiteral("还有")), QString());

    // First data row is sheet row 6: its choice is number 1, stored as 6.
    EXPECT_EQ(FixedRowChoice(6, 6, QStringLiteral("工资")), QStringLiteral("1 工资"));
    EXPECT_EQ(FixedRowFromChoice(QStringLiteral("1 工资"), 6), 6);
    // Choices count from 1 at the first data row, so choice 3 with first row 6 gives 6 + 3 - 1 =
    // 8. Text without a leading number gives no row.
    EXPECT_EQ(FixedRowFromChoice(QStringLiteral("3 补贴"), 6), 8);
    EXPECT_FALSE(FixedRowFromChoice(QStringLiteral("工资"), 6));
}

TEST(SavedQueryTables, AnExistingProgramFolderGetsThemAtStartUp)
{
    TestHome home;
    const TConnection sys = home.session().SystemDb;
    // A system database of the first release that had no saved queries yet.
    for (const char *table : {"SelCondition", "SelCon_rel", "SelCon_Con"})
        sys->Exec(QStringLiteral("drop table ") + table);
    // Sets the version back to match the dropped tables. SQLite drops a table's indexes along with
    // it, so the index check below shows that the upgrade created them again.
    sys->Exec("PRAGMA user_version=1");

    UpgradeSystemDb(home.databases());
    EXPECT_EQ(StoredSchemaVersion(*sys), SystemSchema().version);
    const QStringList indexes = sys->IndexNames();
    for (const char *index : {"SelConditionNameIndex", "SelConRelSearchIndex", "SelConConSearchIndex"})
        EXPECT_TRUE(indexes.contains(index, Qt::CaseInsensitive)) << index;
    const int id = SaveQueryDefinition(sys, SampleDefinition());
    // The yearly databases reach them through their links.
    home.createYear(2026);
    // Reads through the yearly database what was saved through the system one; 3 is the number of
    // conditions in the sample.
    EXPECT_EQ(home.session().BudgetDb->Count("select * from SelCon_Con where SearchId=?", {id}), 3);
}
