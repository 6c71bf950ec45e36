#include "app/MenuProfile.h"
#include "core/UntShowProgress.h"

#include <QApplication>
#include <QLabel>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace
{

TEST(AboutBox, BuildTextComesFromTheUtcFileTime)
{
    EXPECT_EQ(BuildTextFor(QDateTime(QDate(2007, 5, 9), QTime(23, 0), QTimeZone::utc())), "Build07050901");
    // 01:00 on the 10th in UTC+8 is still the 9th in UTC.
    EXPECT_EQ(BuildTextFor(QDateTime(QDate(2007, 5, 10), QTime(1, 0), QTimeZone(8 * 3600))), "Build07050901");
    EXPECT_TRUE(BuildTextOfFile("/no/such/program").isEmpty());
}

TEST(ProgressBox, GuardShowsTheTextAndFreesTheBox)
{
    {
        TProgressGuard guard(QStringLiteral("正在初始化报表......"));
        ASSERT_NE(frmShowProgress, nullptr);
        EXPECT_TRUE(frmShowProgress->isVisible());
        EXPECT_EQ(frmShowProgress->DisplayText(), QStringLiteral("正在初始化报表......"));
        guard.SetDisplay(QStringLiteral("正在查询数据......"));
        EXPECT_EQ(frmShowProgress->lblDisplay->text(), QStringLiteral("正在查询数据......"));
    }
    EXPECT_EQ(frmShowProgress, nullptr);
}

TEST(ProgressBox, ADelayedGuardShowsOnlyOnceTheDelayHasPassed)
{
    {
        TProgressGuard quick(QStringLiteral("正在保存数据......"), std::chrono::hours(1));
        quick.Tick();
        quick.SetDisplay(QStringLiteral("正在刷新数据......"));
        EXPECT_FALSE(quick.Shown());
        EXPECT_EQ(frmShowProgress, nullptr) << "no box for work that ends in time";
    }
    TProgressGuard slow(QStringLiteral("正在保存数据......"), std::chrono::milliseconds(0));
    EXPECT_EQ(frmShowProgress, nullptr) << "nothing before the first step ends";
    slow.Tick();
    ASSERT_NE(frmShowProgress, nullptr);
    EXPECT_TRUE(frmShowProgress->isVisible());
    EXPECT_EQ(frmShowProgress->DisplayText(), QStringLiteral("正在保存数据......"));
}

} // namespace
