#pragma once

// All-or-nothing work of the pack writers and receivers on one connection
// (the yearly database with the system database attached): rolls back unless
// committed.

#include "core/AppSvr.h"
#include "platform/AppError.h"

class TPackTransaction
{
public:
    explicit TPackTransaction(int index) : m_index(index)
    {
        const int before = AppSvr.Connection(index) ? AppSvr.Connection(index)->TransactionDepth() : -1;
        AppSvr.BeginTrans(index);
        if (before < 0 || AppSvr.Connection(index)->TransactionDepth() != before + 1)
            throw AppError(QStringLiteral("无法开始事务"));
    }
    ~TPackTransaction()
    {
        if (!m_done)
            AppSvr.EndTrans(false, m_index);
    }
    TPackTransaction(const TPackTransaction &) = delete;
    TPackTransaction &operator=(const TPackTransaction &) = delete;
    int Index() const { return m_index; }
    void Commit()
    {
        m_done = true;
        if (!AppSvr.EndTrans(true, m_index))
            throw AppError(QStringLiteral("提交失败"));
    }

private:
    int m_index;
    bool m_done = false;
};
