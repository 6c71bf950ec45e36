#pragma once

// Statement helpers shared by the files that write a unit's rows.

#include "core/AppSvr.h"
#include "platform/AppError.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

inline void Exec(int conn, const QString &sql, const QVariantList &params)
{
    TAdoConnection *connection = AppSvr.Connection(conn);
    if (!connection || !connection->Connected())
        throw AppError(QStringLiteral("数据库未连接"));
    connection->Execute(sql, params);
}

// "?,?,…" for a statement with count bound values.
inline QString Placeholders(int count)
{
    return QStringList(count, QStringLiteral("?")).join(u',');
}
