#include "core/Maintenance.h"

#include "core/LoginState.h"
#include "platform/Messages.h"

bool LoginIs(const QString &identity)
{
    return gUserIdentity.trimmed().compare(identity, Qt::CaseInsensitive) == 0;
}

bool RequireIdentity(const QString &identity)
{
    if (LoginIs(identity))
        return true;
    ShowInfo(QStringLiteral("当前用户无权执行此操作！"));
    return false;
}
