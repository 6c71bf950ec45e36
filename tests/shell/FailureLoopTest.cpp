// Creating a business year with each of its statements made to fail in turn:
// no yearly file, pending file, folder or row of the year remains, and the
// caller learns why.
#include "core/AppSvr.h"
#include "core/Years.h"
#include "tests/support/FailureLoop.h"
#include "tests/support/TestHome.h"

#include <QFile>
#include <gtest/gtest.h>

TEST(YearFailureLoop, CreatingAYearsFilesLinksAndRows)
{
    TestHome home;
    const auto report = failureloop::Run(home.path(), home.messages(), [] {
        CreateYearFiles(2031, true);
        return failureloop::Outcome{true, QString()};
    });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_TRUE(YearExists(2031));
    EXPECT_TRUE(QFile::exists(home.file("2031Y_Querrin.mdb")));
    EXPECT_TRUE(QFile::exists(home.file("2031J_Querrin.mdb")));
    EXPECT_EQ(AppSvr.OpenCount("select * from OperationDatabase where CurYear=2031", QVariantList(), kSysConn),
              2);
}
