#include "core/Database.h"
#include "core/TreeBuilder.h"
#include "core/Vocabulary.h"
#include "platform/AppError.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

namespace
{

// Report nodes carry the business year they were built for, whichever
// year's file they come from; the file is always named.
TEST(TreeRows, ReportNodesCarryTheRequestedYearFromTheNamedFile)
{
    TestHome home;
    home.createYear(2026);
    home.session().BudgetDb->Exec(QStringLiteral("insert into ReportM(YearId, RepNum, ShowStr, TableName) "
                                                 "values(?, '01', 'A', 'a2026')"),
                                  {home.session().YearId});
    TTreeRequest request;
    request.Kind = tkReports;
    request.Db = home.session().BudgetDb;
    const int yearField = TreeNodeFieldList(tkReports).indexOf(QStringLiteral("CurYear"));
    for (int year : {2026, 2031}) {
        request.Year = year;
        const TTreeRows rows = BuildTreeRows(request);
        ASSERT_EQ(rows.Count(), 1);
        EXPECT_EQ(rows.Value(0, yearField), QString::number(year));
        EXPECT_EQ(rows.Caption(0), QStringLiteral("01 A"));
    }
    request.Db = {};
    request.ConnStr.clear();
    EXPECT_THROW(BuildTreeRows(request), AppError);
}

// A large tree is stored across blocks of growing size and of huge pages,
// and a node longer than a block gets one of its own: every node reads back
// whole, under its parent, across each boundary.
TEST(TreeRows, NodesOfALargeTreeReadBackAcrossTheirBlocks)
{
    TestHome home;
    const int kUnits = 3000;
    const QString longName(1500000, QChar(0x5355)); // 4.5 MB of UTF-8, more than a huge page
    {
        TTransaction fill(home.session().SystemDb);
        for (int i = 0; i < kUnits; ++i) {
            const bool office = i % 100 == 0;
            const QString code = QStringLiteral("%1").arg(i / 100, 3, 10, QChar(u'0')) +
                                 (office ? QString() : QStringLiteral("%1").arg(i % 100, 3, 10, QChar(u'0')));
            const QString name = i == 1234 ? longName : QStringLiteral("Unit %1 ").arg(i).repeated(40);
            home.session().SystemDb->Exec(QStringLiteral("insert into Unit(CurYear, UnitCode, Name, IDClass, "
                                                         "Benelux) values(2026, ?, ?, ?, ?)"),
                                          {code, name, office ? 1 : 2, name});
        }
        fill.Commit();
    }
    TTreeRequest request;
    request.Kind = tkUnits;
    request.Where = QStringLiteral("CurYear=?");
    request.Params = {2026};
    request.Db = home.session().SystemDb;
    const TTreeRows rows = BuildTreeRows(request);
    ASSERT_EQ(rows.Count(), kUnits);
    const int nameField = TreeNodeFieldList(tkUnits).indexOf(QStringLiteral("Name"));
    const int beneluxField = TreeNodeFieldList(tkUnits).indexOf(QStringLiteral("Benelux"));
    for (int i = 0; i < kUnits; ++i) {
        const bool office = i % 100 == 0;
        const QString name = i == 1234 ? longName : QStringLiteral("Unit %1 ").arg(i).repeated(40);
        const QString code = QStringLiteral("%1").arg(i / 100, 3, 10, QChar(u'0')) +
                             (office ? QString() : QStringLiteral("%1").arg(i % 100, 3, 10, QChar(u'0')));
        ASSERT_EQ(rows.Caption(i), code + u' ' + name) << i;
        ASSERT_EQ(rows.Value(i, nameField), name) << i;
        ASSERT_EQ(rows.Value(i, beneluxField), name) << i;
        ASSERT_EQ(rows.Parent(i), office ? -1 : i / 100 * 100) << i;
    }
}

} // namespace
