#include "core/Session.h"

#include <gtest/gtest.h>

#include <type_traits>

// A budget type once passed where a connection index was expected compiled
// and worked by the accident that both were 1 or 2.
static_assert(!std::is_convertible_v<TBudgetType, TConnection>);
static_assert(!std::is_convertible_v<TBudgetType, int>);
static_assert(!std::is_convertible_v<int, TConnection>);
static_assert(!std::is_convertible_v<TConnection, int>);
static_assert(!std::is_constructible_v<TConnection, TBudgetType>);

TEST(Session, BudgetTypesMapToTheirStoredNumberAndYearDatabase)
{
    const struct {
        TBudgetType type;
        int stored;
        int connection;
    } cases[] = {
        {TBudgetType::Budget, 1, kBudgetConn},
        {TBudgetType::FinalAccounts, 2, kFinalConn},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(StoredBudgetType(c.type), c.stored);
        EXPECT_EQ(BudgetTypeFromStored(c.stored), c.type);
        EXPECT_EQ(YearConnection(c.type).Index(), c.connection);
        TSession session;
        session.BudgetType = c.type;
        EXPECT_EQ(session.YearDb(), c.type == TBudgetType::Budget ? session.BudgetDb : session.FinalDb);
        EXPECT_EQ(session.WithBudgetType(TBudgetType::Budget).YearDb(), session.BudgetDb);
    }
    EXPECT_EQ(TSession().SystemDb.Index(), kSysConn);
}
