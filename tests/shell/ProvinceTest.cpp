/*
 * Checks that the system database gets its Province table through the schema steps, and that
 * FillProvinceTable loads comma-separated text into it as one transaction. Each test works on the
 * databases of its own TestHome. The fill test first counts the statements of a clean run, then
 * makes them fail one after another and compares the rows with those from before.
 */
#include "core/Province.h"
#include "core/Database.h"
#include "core/FaultInjection.h"
#include "core/Schema.h"
#include "platform/AppError.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>
#include <limits>

namespace
{

QStringList Provinces(TDatabase &db)
{
    QStringList rows;
    db.ForEachRow(QStringLiteral("select ProCode || ':' || ProName from Province order by ProCode"), {},
                  [&rows](sqlite3_stmt *row) { rows << ColumnValue(row, 0).toString(); });
    return rows;
}

} // namespace

TEST(Province, TheSystemDatabaseHasTheTableFromItsSchemaSteps)
{
    TestHome home;
    TDatabase &system = home.databases().ADOConn;
    EXPECT_TRUE(system.HasTable(QStringLiteral("Province")));
    // A file from before the table was part of the schema gets it from its step.
    system.Exec(QStringLiteral("drop table Province; PRAGMA user_version=3"));
    EXPECT_TRUE(UpgradeToSchema(system, SystemSchema()));
    EXPECT_EQ(system.FieldNames(QStringLiteral("Province")), (QStringList{"ProCode", "ProName"}));
}

TEST(Province, EveryFailingStatementOfTheFillIsReportedAndWritesNothing)
{
    TestHome home;
    TDatabase &system = home.databases().ADOConn;
    system.Exec(QStringLiteral("delete from Province; insert into Province values('11', '北京')"));
    const QString text = QStringLiteral("11,北京市\r\n12,天津市\r\nbad line\n13,河北省\n");
    const QStringList before = Provinces(system);

    int statements = 0;
    {
        // The limit is far above the number of statements in a fill, so this fault only counts.
        // Its block ends before the reset below, whose delete and insert must not be counted.
        TStatementFault none(std::numeric_limits<int>::max());
        FillProvinceTable(system, text);
        statements = none.Counted();
    }
    system.Exec(QStringLiteral("delete from Province; insert into Province values('11', '北京')"));
    // BEGIN, three inserts and COMMIT.
    ASSERT_EQ(statements, 5);

    for (int n = 1; n <= statements; ++n) {
        SCOPED_TRACE(n);
        TStatementFault fault(n);
        try {
            FillProvinceTable(system, text);
            ADD_FAILURE() << "the fill passed";
        } catch (const AppError &failure) {
            EXPECT_TRUE(failure.message().contains(TStatementFault::ErrorText(n)))
                << failure.message().toStdString();
        }
        EXPECT_TRUE(fault.Fired());
        EXPECT_EQ(Provinces(system), before);
    }

    // With no fault active the fill still succeeds after the failed runs. Row 11 keeps 北京 although
    // the text says 北京市, 12 and 13 are added, and the line without a comma is skipped.
    FillProvinceTable(system, text);
    EXPECT_EQ(Provinces(system), (QStringList{QStringLiteral("11:北京"), QStringLiteral("12:天津市"),
                                              QStringLiteral("13:河北省")}));
}
