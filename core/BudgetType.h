#pragma once

// The budget type a login works on. Stored data (ReportM.BudgetType, pack
// headers, OperationDatabase.DataType) number them from 1: StoredBudgetType.
enum class TBudgetType { Budget = 0, FinalAccounts = 1 };

constexpr int StoredBudgetType(TBudgetType type)
{
    return static_cast<int>(type) + 1;
}

// Stored 1 is the budget; anything else was always taken as final accounts.
constexpr TBudgetType BudgetTypeFromStored(int stored)
{
    return stored == 1 ? TBudgetType::Budget : TBudgetType::FinalAccounts;
}
