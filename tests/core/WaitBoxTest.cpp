#include "../support/UncoveredAnswerer.h"
#include "core/UntShowProgress.h"

#include <gtest/gtest.h>

// A box met half-way through work (an error while the wait box is up) comes
// up with the wait box out of its way; the wait box is back for the rest of
// the work and the handler is the answerer's again once the work ends.
TEST(WaitBox, StepsAsideForABoxAndComesBack)
{
    UncoveredAnswerer messages;
    {
        TProgressGuard outer(QStringLiteral("正在导入数据......"));
        TProgressGuard inner(QStringLiteral("正在审核数据......"));
        ASSERT_EQ(UncoveredAnswerer::WaitBoxes().size(), 2);
        ShowError(QStringLiteral("导入错误！"));
        ShowInfo(QStringLiteral("审核结束！"));
        EXPECT_EQ(messages.coveredTexts(), QStringList());
        EXPECT_EQ(UncoveredAnswerer::WaitBoxes().size(), 2) << "back for the rest of the work";
    }
    EXPECT_EQ(UncoveredAnswerer::WaitBoxes(true), QStringList());
    EXPECT_EQ(CurrentMessageHandler(), &messages);
    EXPECT_EQ(messages.texts(), QStringList({"导入错误！", "审核结束！"}));
}

// The reason of an error met under a wait box reaches the box as it would
// without one.
TEST(WaitBox, AnErrorsReasonPassesThrough)
{
    UncoveredAnswerer messages;
    {
        TProgressGuard progress(QStringLiteral("正在备份数据......"));
        ShowError(QStringLiteral("备份失败！"), QStringLiteral("disk I/O error"));
    }
    ASSERT_EQ(messages.messages().size(), 1);
    EXPECT_EQ(messages.messages().front().reason, "disk I/O error");
    EXPECT_EQ(messages.coveredTexts(), QStringList());
}
