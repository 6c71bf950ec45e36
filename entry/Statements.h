#pragma once

// Statement helpers shared by the files that write a unit's rows.

#include <QString>
#include <QStringList>
#include <QVariantList>

// "?,?,…" for a statement with count bound values.
inline QString Placeholders(int count)
{
    return QStringList(count, QStringLiteral("?")).join(u',');
}
