#include "core/AppSvr.h"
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
    ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("insert into ReportM(YearId, RepNum, ShowStr, TableName) "
                                              "values(?, '01', 'A', 'a2026')"),
                               {home.session().YearId}, kBudgetConn));
    TTreeRequest request;
    request.Kind = tkReports;
    request.ConnStr = AppSvr.ADOConn_Yu.FileName();
    const int yearField = TreeNodeFieldList(tkReports).indexOf(QStringLiteral("CurYear"));
    for (int year : {2026, 2031}) {
        request.Year = year;
        const TTreeRows rows = BuildTreeRows(request);
        ASSERT_EQ(rows.Count(), 1);
        EXPECT_EQ(rows.Value(0, yearField), QString::number(year));
        EXPECT_EQ(rows.Caption(0), QStringLiteral("01 A"));
    }
    request.ConnStr.clear();
    EXPECT_THROW(BuildTreeRows(request), AppError);
}

} // namespace
