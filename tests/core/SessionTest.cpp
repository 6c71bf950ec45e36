/*
 * Checks at compile time that budget types, connection indexes and plain numbers do not turn into
 * one another, and at run time that each budget type leads to its stored number and its own year
 * database.
 */
#include "core/Session.h"
#include "core/ProgramFolder.h"
#include "tests/support/TestHome.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <type_traits>

// A budget type once passed where a connection index was expected compiled
// and worked by the accident that both were 1 or 2.
static_assert(!std::is_convertible_v<TBudgetType, TConnection>);
static_assert(!std::is_convertible_v<TBudgetType, int>);
static_assert(!std::is_convertible_v<int, TConnection>);
static_assert(!std::is_convertible_v<TConnection, int>);
// Direct initialisation is ruled out as well, which the checks above would not show, as they test
// implicit conversion only.
static_assert(!std::is_constructible_v<TConnection, TBudgetType>);

TEST(Session, BudgetTypesMapToTheirStoredNumberAndYearDatabase)
{
    TestHome home;
    home.createYear(2026);
    const struct {
        TBudgetType type;
        int stored;
        QString file;
    } cases[] = {
        {TBudgetType::Budget, 1, QStringLiteral("2026Y_Querrin.mdb")},
        {TBudgetType::FinalAccounts, 2, QStringLiteral("2026J_Querrin.mdb")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(StoredBudgetType(c.type), c.stored);
        EXPECT_EQ(BudgetTypeFromStored(c.stored), c.type);
        const TSession session = home.session().WithBudgetType(c.type);
        EXPECT_EQ(session.YearDb(), c.type == TBudgetType::Budget ? session.BudgetDb : session.FinalDb);
        EXPECT_EQ(QFileInfo(session.YearDb()->FileName()).fileName(), c.file);
        // Whatever type the session had, choosing Budget must lead to the budget file, so a new
        // choice replaces the earlier one.
        EXPECT_EQ(session.WithBudgetType(TBudgetType::Budget).YearDb(), session.BudgetDb);
    }
    EXPECT_EQ(QFileInfo(home.session().SystemDb->FileName()).fileName(), kSystemDbName);
}
