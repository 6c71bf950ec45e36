/*
 * Gates commands by identity; only the user's side is trimmed, so callers pass identity without
 * outer blanks.
 */
#include "core/Maintenance.h"

bool LoginIs(const TSessionUser &user, const QString &identity)
{
    return user.Identity.trimmed().compare(identity, Qt::CaseInsensitive) == 0;
}

TOutcome RequireIdentity(const TSessionUser &user, const QString &identity)
{
    if (LoginIs(user, identity))
        return {};
    return TOutcome::Info(QStringLiteral("当前用户无权执行此操作！"), false);
}
