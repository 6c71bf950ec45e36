// Saved analyses: written whole, read back whole, removed whole, listed by
// year, and present in program folders of an earlier release after start-up.

#include "AnalyseWorld.h"
#include "tests/support/TestHome.h"

#include "core/Schema.h"
#include "core/Upgrade.h"
#include "core/Years.h"
#include "platform/AppError.h"
#include "query/AnalyseTables.h"

#include <gtest/gtest.h>

namespace
{
// Runs the storing functions for saved analyses against a real system database, then checks the
// stored forms of grid captions and the upgrade of an old folder. A definition is spread over
// TotalAnalyse, TotalAnalyse_rel for its value rows and TotalAnalyse_Con for their conditions,
// tied together by the analysis id. TwoRowDefinition supplies the shared input, with three
// conditions on the first row and none on the second, which is where the counts 2 and 3 in the
// tests come from. Each test that needs a database makes its own TestHome, so ids and rows do not
// carry over.
TAnalyseDefinition TwoRowDefinition(int year, const QString &name)
{
    TAnalyseDefinition d;
    d.CurYear = year;
    d.GatherName = name;
    d.Remark = QStringLiteral("住房补贴'对比");
    d.GatherCol = QStringLiteral("CurYear");
    d.GatherColName = QStringLiteral("年度");
    d.GatherMin = QStringLiteral("2025");
    d.GatherMax = QStringLiteral("2026");
    d.ReferCol = QStringLiteral("BudgetType");
    d.ReferColName = QStringLiteral("预算/决算");
    d.ReferMin = QStringLiteral("预算");
    d.ReferMax = QStringLiteral("决算");
    TAnalyseValueRow first;
    first.GatherValue = QStringLiteral("2025");
    first.ReferValue = QStringLiteral("预算");
    first.YearId = 1;
    first.ReportId = QStringLiteral("7");
    first.TableName = QStringLiteral("gz2025");
    first.BudgetType = QStringLiteral("1");
    first.ColField = QStringLiteral("je");
    first.ColName = QStringLiteral("3 金额");
    first.RowNum = 4;
    // Conditions hold stored forms, not captions: 类似于 goes in as LIKE. Fields of the unit use row
    // 0, while the report column rs names its row, 5. A connector joins a condition to the one
    // after it, so the last has none.
    first.Conditions = {
        {0, QStringLiteral("UnitCode"), QStringLiteral("单位编码"), 0,
         StoredRelation(QStringLiteral("类似于")), QStringLiteral("001"),
         StoredConnector(QStringLiteral("并且"))},
        {0, QStringLiteral("rs"), QStringLiteral("4 人数"), 5, StoredRelation(QStringLiteral("不小于")),
         QStringLiteral("2"), StoredConnector(QStringLiteral("或者"))},
        {0, QStringLiteral("IsAtBJ"), QStringLiteral("是否在京"), 0, QStringLiteral("="),
         StoredConditionValue(QStringLiteral("IsAtBJ"), QStringLiteral("京内"), {}), QString()}};
    TAnalyseValueRow second = first;
    second.ReferValue = QStringLiteral("决算");
    second.BudgetType = QStringLiteral("2");
    // The copy brought the first row's three conditions along; left in place, the counts by
    // AnalyseId would be 6 instead of 3.
    second.Conditions.clear();
    d.Rows = {first, second};
    return d;
}

// Gives the number of rows a plain select returns, so callers write select * and not count(*).
int CountRows(TConnection db, const QString &sql, const QVariantList &params = {})
{
    return db->Count(sql, params);
}
} // namespace

TEST(AnalyseTables, DefinitionIsReadBackAsWrittenInGridOrder)
{
    TestHome home;
    const TConnection sys = home.session().SystemDb;
    const TAnalyseDefinition written = TwoRowDefinition(2026, QStringLiteral("补贴'分析"));
    const int id = InsertAnalyse(sys, written);
    const std::optional<TAnalyseDefinition> read = ReadAnalyse(sys, id);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->GatherName, written.GatherName);
    EXPECT_EQ(read->Remark, written.Remark);
    EXPECT_EQ(read->GatherMin + read->GatherMax, QStringLiteral("20252026"));
    EXPECT_EQ(read->ReferMin + read->ReferMax, QStringLiteral("预算决算"));
    // TwoRowDefinition sets neither of these; -1 is how an unset number has to come back.
    EXPECT_EQ(read->TopNum, -1);
    EXPECT_EQ(read->GatherLevel, -1);
    ASSERT_EQ(read->Rows.size(), 2);
    // The rows were written without Id or SeqNum. Ids have to rise in grid order, and SeqNum
    // counts from 1.
    EXPECT_LT(read->Rows[0].Id, read->Rows[1].Id);
    EXPECT_EQ(read->Rows[0].SeqNum, 1);
    EXPECT_EQ(read->Rows[1].SeqNum, 2);
    EXPECT_EQ(read->Rows[1].BudgetType, QStringLiteral("2"));
    EXPECT_EQ(read->Rows[0].RowNum, 4);
    ASSERT_EQ(read->Rows[0].Conditions.size(), 3);
    EXPECT_TRUE(read->Rows[1].Conditions.isEmpty());

    // The stored forms, as another reader of the file sees them.
    const QStringList stored = TableRows(sys,
                                         QStringLiteral("select SeqNum, ColField, RowNum, Relation, "
                                                        "ConditionValue, RelationNext from TotalAnalyse_Con "
                                                        "where AnalyseId=? order by SeqNum"),
                                         {id});
    // 不小于 has become >=, 或者 OR and 京内 True; the bar that ends the third entry is its empty
    // connector. The second value row adds nothing here, as it has no conditions.
    EXPECT_EQ(stored, (QStringList{QStringLiteral("1|UnitCode|0|LIKE|001|AND"),
                                   QStringLiteral("2|rs|5|>=|2|OR"), QStringLiteral("3|IsAtBJ|0|=|True|")}));
    EXPECT_EQ(
        CountRows(sys, QStringLiteral("select * from TotalAnalyse_Con where ResultId=?"), {read->Rows[0].Id}),
        3);
    EXPECT_FALSE(ReadAnalyse(sys, id + 1).has_value());
}

TEST(AnalyseTables, DeletingRemovesOneDefinitionWholeAndNothingElse)
{
    TestHome home;
    const TConnection sys = home.session().SystemDb;
    const int kept = InsertAnalyse(sys, TwoRowDefinition(2026, QStringLiteral("保留")));
    const int gone = InsertAnalyse(sys, TwoRowDefinition(2026, QStringLiteral("删除")));
    DeleteAnalyse(sys, gone);
    for (const char *table : {"TotalAnalyse_Con", "TotalAnalyse_rel"})
        EXPECT_EQ(CountRows(sys,
                            QStringLiteral("select * from %1 where AnalyseId=?").arg(QLatin1String(table)),
                            {gone}),
                  0)
            << table;
    EXPECT_EQ(CountRows(sys, QStringLiteral("select * from TotalAnalyse where Id=?"), {gone}), 0);
    const std::optional<TAnalyseDefinition> other = ReadAnalyse(sys, kept);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->Rows.size(), 2);
    EXPECT_EQ(other->Rows[0].Conditions.size(), 3);

    // A delete that fails half-way takes nothing away.
    sys->Exec(QStringLiteral("CREATE TEMP TRIGGER RefuseHeaderDelete BEFORE DELETE ON main.TotalAnalyse "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The trigger makes SQLite refuse the removal of the header row. RAISE(ABORT) undoes that one
    // statement and leaves an open transaction open, so child rows removed earlier come back only
    // if DeleteAnalyse rolls the whole delete back.
    EXPECT_THROW(DeleteAnalyse(sys, kept), AppError);
    EXPECT_FALSE(sys->InTransaction());
    EXPECT_EQ(CountRows(sys, QStringLiteral("select * from TotalAnalyse_Con where AnalyseId=?"), {kept}), 3);
    EXPECT_EQ(CountRows(sys, QStringLiteral("select * from TotalAnalyse_rel where AnalyseId=?"), {kept}), 2);
}

TEST(AnalyseTables, EachYearListsItsOwnDefinitions)
{
    TestHome home;
    const TConnection sys = home.session().SystemDb;
    const int first = InsertAnalyse(sys, TwoRowDefinition(2026, QStringLiteral("同名")));
    InsertAnalyse(sys, TwoRowDefinition(2027, QStringLiteral("同名")));
    const int second = InsertAnalyse(sys, TwoRowDefinition(2026, QStringLiteral("另一个")));
    // Expected in order of insertion, without the 2027 entry saved in between. TAnalyse carries
    // the id as text, hence the conversions below.
    const QList<TAnalyse> listed = ListAnalyses(sys, 2026);
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].Id, QString::number(first));
    EXPECT_EQ(listed[0].Name, QStringLiteral("同名"));
    EXPECT_EQ(listed[1].Id, QString::number(second));
    EXPECT_EQ(ListAnalyses(sys, 2027).size(), 1);
    EXPECT_TRUE(ListAnalyses(sys, 2028).isEmpty());
}

TEST(AnalyseTables, StoredFormsOfWhatTheGridsShow)
{
    // The place in this list gives the stored code, counted from 1 and written with two digits:
    // 事业单位 is second and becomes 02.
    const QStringList unitTypes = {QStringLiteral("行政单位"), QStringLiteral("事业单位")};
    const struct {
        const char *field;
        const char *shown;
        const char *stored;
    } values[] = {
        {"UnitTypeCode", "行政单位", "01"}, {"UnitTypeCode", "事业单位", "02"}, {"IsAtBJ", "京内", "True"},
        {"IsAtBJ", "京外", "False"},        {"UnitCode", " 001", " 001"},       {"je", "12.5", "12.5"},
    };
    // UnitCode and je pass their text through untouched, even the leading blank of " 001".
    for (const auto &v : values)
        EXPECT_EQ(StoredConditionValue(QString::fromUtf8(v.field), QString::fromUtf8(v.shown), unitTypes),
                  QString::fromUtf8(v.stored))
            << v.field << " " << v.shown;
    const struct {
        const char *caption;
        const char *op;
    } relations[] = {{"等于", "="},    {"不等于", "<>"}, {"小于", "<"},      {"大于", ">"},
                     {"不小于", ">="}, {"不大于", "<="}, {"类似于", "LIKE"}, {"包含", ""}};
    // 包含 has no operator here: it gives an empty string, which IsStoredRelation must in turn
    // refuse. Testing the first character of op lets one table serve both checks.
    for (const auto &r : relations) {
        EXPECT_EQ(StoredRelation(QString::fromUtf8(r.caption)), QString::fromLatin1(r.op)) << r.caption;
        EXPECT_EQ(IsStoredRelation(QString::fromLatin1(r.op)), *r.op != '\0') << r.op;
    }
    // Begins with a valid operator, so the check has to judge the whole text and not just its
    // start.
    EXPECT_FALSE(IsStoredRelation(QStringLiteral("=1 or 1")));
    EXPECT_EQ(StoredConnector(QStringLiteral("并且")), QStringLiteral("AND"));
    EXPECT_EQ(StoredConnector(QStringLiteral("或者")), QStringLiteral("OR"));
    EXPECT_EQ(StoredConnector(QString()), QString());
}

TEST(AnalyseTables, StartUpBringsThemIntoAFolderOfAnEarlierRelease)
{
    // Left unconnected so that the file can be put back into its old shape before start-up opens
    // it. The sys handle taken below is first used after DataModuleCreate.
    TestHome::Options unconnected;
    unconnected.connect = false;
    TestHome home(unconnected);
    const TConnection sys = home.session().SystemDb;
    {
        // The first release had no analysis tables but the conditions', and
        // that one without its connector column.
        TDatabase conn;
        ASSERT_TRUE(conn.Open(home.file(QStringLiteral("System_Querrin.mdb"))));
        // user_version is a number SQLite keeps in the file header; 1 marks the file as an old
        // one. The single inserted row is there to be found again after the upgrade.
        conn.Exec(QStringLiteral(
            "drop table TotalAnalyse; drop table TotalAnalyse_rel; drop table TotalAnalyse_Con; "
            "create table TotalAnalyse_Con (ResultId INTEGER, AnalyseId INTEGER, SeqNum INTEGER, "
            "ColField VARCHAR(50), ColName VARCHAR(255), RowNum INTEGER, Relation VARCHAR(10), "
            "ConditionValue VARCHAR(255), ConnectRelation VARCHAR(10)); "
            "insert into TotalAnalyse_Con (ResultId, AnalyseId, SeqNum) values (1, 1, 1); "
            "PRAGMA user_version=1"));
    }
    InstallStartupHooks(home.databases());
    ASSERT_TRUE(home.databases().DataModuleCreate());
    EXPECT_TRUE(home.messages().texts().isEmpty()) << home.messages().texts().join(u'|').toStdString();
    EXPECT_EQ(StoredSchemaVersion(*sys), SystemSchema().version);
    for (const char *table : {"TotalAnalyse", "TotalAnalyse_rel", "TotalAnalyse_Con"})
        EXPECT_TRUE(sys->HasTable(QString::fromLatin1(table))) << table;
    // Creating missing tables is not enough for this one: the table was already there, without the
    // column.
    EXPECT_TRUE(sys->FieldNames(QStringLiteral("TotalAnalyse_Con")).contains(QStringLiteral("RelationNext")));
    EXPECT_EQ(CountRows(sys, QStringLiteral("select * from TotalAnalyse_Con")), 1) << "earlier rows stay";

    // A year's database reaches them through its links, and they take a definition.
    home.createYear(2026);
    const int id = InsertAnalyse(sys, TwoRowDefinition(2026, QStringLiteral("升级后")));
    // Of the three new conditions the first alone has AND; the second has OR and the third
    // nothing. The old row carries AnalyseId 1, which the new id may equal, but it was written
    // without a connector and so is not counted.
    EXPECT_EQ(
        home.session().BudgetDb->Count(
            QStringLiteral("select * from TotalAnalyse_Con where AnalyseId=? and RelationNext='AND'"), {id}),
        1);
}
