/*
 * Runs query conditions against the small database of QueryWorld and compares the unit codes that
 * come back. Term builds one condition, and lists of them go to MatchingUnitCodes for the matching
 * units or to BuildConditionSQL for the refusals, which arrive as AppError. The tree functions
 * return SQL with its parameters, which Codes executes. Each test builds its own QueryWorld, so no
 * test depends on rows another one left.
 */
#include "QueryWorld.h"

#include "query/QueryConditions.h"
#include "query/QuerySheet.h"

namespace
{
// The defaults describe a lone condition on a list report: no connector, and row -1 because a list
// has no fixed rows. The value is a QString since it may hold Chinese text, which fromLatin1 would
// garble.
TQueryCondition Term(const char *column, const char *relation, const QString &value,
                     const char *connector = "", int fieldType = 2, int rowNum = -1)
{
    return {QString::fromLatin1(column),
            QString::fromLatin1(relation),
            value,
            QString::fromLatin1(connector),
            fieldType,
            rowNum};
}

// Keeps the order in which the query returns the units, so the comparisons below check the order
// as well as the set.
QStringList Codes(TConnection db, const TSqlFragment &tree)
{
    TAdoQuery q(db);
    q.Open(tree.Sql, tree.Params);
    QStringList codes;
    for (; !q.Eof(); q.Next())
        codes << q.AsString("UnitCode");
    return codes;
}
} // namespace

TEST(QueryConditions, TermsApplyFromLeftToRightAndMatchTheUnitsWithSuchRows)
{
    QueryWorld world;
    const QStringList both{"001001", "001002"};
    const struct {
        const char *what;
        int report; // 1 list ry, 0 fixed gz
        TQueryConditions conditions;
        QStringList codes;
    } cases[] = {
        {"text with a quote", 1, {Term("xm", "=", "O'Brien")}, {"001001"}},
        {"number", 1, {Term("jbgz", ">", "1500")}, both},
        {"unit code prefix", 1, {Term("UnitCode", "LIKE", "00100")}, both},
        {"prefix is not a pattern", 1, {Term("xm", "LIKE", "%")}, {}},
        {"yes/no column", 1, {Term("sfzz", "=", "True")}, both},
        {"in the capital", 1, {Term("IsAtBJ", "=", "False")}, {"001002"}},
        {"unit type", 1, {Term("UnitTypeCode", "=", "02")}, {}},
        {"nobody", 1, {Term("IsAtBJ", "=", "True", "AND"), Term("jbgz", ">", "2500")}, {}},
        // (王一 OR 张三) AND >2500, not 王一 OR (张三 AND >2500).
        {"equal rank",
         1,
         {Term("xm", "=", QStringLiteral("王一"), "OR"), Term("xm", "=", QStringLiteral("张三"), "AND"),
          Term("jbgz", ">", "2500")},
         {"001002"}},
        {"fixed row of the condition", 0, {Term("je", ">", "150", "", 4, 4)}, {"001002", "001003"}},
        {"same value on another row", 0, {Term("je", ">", "150", "", 4, 5)}, {}},
        {"integer column", 0, {Term("rs", "=", "3", "", 1, 4)}, {"001001"}},
    };
    for (const auto &c : cases) {
        // The report kind decides three arguments together: 1 gives the list's id, type 1 and
        // ry2026, 0 gives the fixed report's id, type 0 and gz2026.
        const bool list = c.report == 1;
        const TMatchingUnits units =
            MatchingUnitCodes(world.yearDb(), c.conditions, list ? world.list.id : world.fixed.id,
                              list ? 1 : 0, list ? QStringLiteral("ry2026") : QStringLiteral("gz2026"));
        // Stays true when no unit matches, which is how a caller tells "nobody" from "no
        // conditions given", checked after the loop.
        EXPECT_TRUE(units.HasConditions) << c.what;
        EXPECT_EQ(units.Codes, c.codes) << c.what;
    }
    const TMatchingUnits none =
        MatchingUnitCodes(world.yearDb(), {}, world.list.id, 1, QStringLiteral("ry2026"));
    EXPECT_FALSE(none.HasConditions);
    EXPECT_TRUE(none.Codes.isEmpty());
}

TEST(QueryConditions, AMalformedConditionIsRefusedWithItsReason)
{
    QueryWorld world;
    const struct {
        TQueryConditions conditions;
        QString message;
    } cases[] = {
        {{Term("Salary", "=", "1")}, QStringLiteral("查询条件中的列不存在：Salary")},
        {{Term("xm\"; drop table Unit; --", "=", "1")},
         QStringLiteral("查询条件中的列不存在：xm\"; drop table Unit; --")},
        {{Term("xm", "LIKE '%' OR 1=1 --", "1")}, QStringLiteral("查询条件的关系不正确：LIKE '%' OR 1=1 --")},
        {{Term("xm", "=", "a"), Term("xm", "=", "b")}, QStringLiteral("查询条件的连接关系不正确：")},
        {{Term("jbgz", ">", "12abc")}, QStringLiteral("查询条件的值不是数字：12abc")},
    };
    for (const auto &c : cases) {
        // ADD_FAILURE is reached only if the bad condition was accepted. In the connector case the
        // first term has none although a second follows, so the message ends at its colon.
        try {
            BuildConditionSQL(world.yearDb(), c.conditions, world.list.id, 1);
            ADD_FAILURE() << c.message.toStdString();
        } catch (const AppError &e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // The column name carrying a drop statement was refused as text; the four units are still
    // there.
    EXPECT_EQ(world.sysDb()->Count("select * from Unit"), 4);
}

TEST(QueryConditions, UnitTreesHoldTheMatchingUnitsWithTheirAncestors)
{
    QueryWorld world;
    const int year = world.session().Year;
    const QStringList all{"001", "001001", "001002", "001003"};
    // A definition without conditions: every unit, or the leaves of the report's type.
    EXPECT_EQ(
        Codes(world.yearDb(), ResultUnitTreeSQL(world.yearDb(), {}, world.fixed.id, 0, "0", "gz2026", year)),
        all);
    EXPECT_EQ(
        Codes(world.yearDb(), ResultUnitTreeSQL(world.yearDb(), {}, world.fixed.id, 0, "02", "gz2026", year)),
        (QStringList{"001", "001003"}));
    // The condition matches 001002 and 001003, as in the first test; 001 is added as their
    // ancestor.
    EXPECT_EQ(Codes(world.yearDb(), ResultUnitTreeSQL(world.yearDb(), {Term("je", ">", "150", "", 4, 4)},
                                                      world.fixed.id, 0, "0", "gz2026", year)),
              (QStringList{"001", "001002", "001003"}));
    // The simple tab: the chosen unit's ancestors and subtree.
    EXPECT_EQ(Codes(world.yearDb(), UnitTreeSQL("001002", "0", {}, year)), (QStringList{"001", "001002"}));
    // Starting at the root or at no unit gives the same full tree; unit type "0" does not filter.
    EXPECT_EQ(Codes(world.yearDb(), UnitTreeSQL("001", "0", {}, year)), all);
    EXPECT_EQ(Codes(world.yearDb(), UnitTreeSQL("", "0", {}, year)), all);
    EXPECT_EQ(Codes(world.yearDb(), UnitTreeSQL("001", "02", {}, year)), (QStringList{"001", "001003"}));
}
