#include "core/Maintenance.h"

#include "core/LoginState.h"

bool LoginIs(const QString &identity)
{
    return gUserIdentity.trimmed().compare(identity, Qt::CaseInsensitive) == 0;
}

TOutcome RequireIdentity(const QString &identity)
{
    if (LoginIs(identity))
        return {};
    return TOutcome::Info(QStringLiteral("当前用户无权执行此操作！"), false);
}
