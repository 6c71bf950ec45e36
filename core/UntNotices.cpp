/*
 * Turns results of the logic code into message boxes, one for each notice of an outcome and one
 * for a failed statement.
 */
#include "core/UntNotices.h"

#include "platform/AppError.h"
#include "platform/Messages.h"

bool ShowNotices(const TOutcome &outcome)
{
    for (const TNotice &notice : outcome.notices) {
        if (notice.kind == TNotice::Error)
            ShowError(notice.text);
        else
            ShowInfo(notice.text);
    }
    return outcome.ok;
}

void ShowSqlFailure(const AppError &error)
{
    ShowError(QStringLiteral("sql执行失败！"), error.message());
}
