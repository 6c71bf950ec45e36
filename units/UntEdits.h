#pragma once

// Pieces the unit windows share: entry boxes built in code, named as the
// forms named them, and the box of a statement that failed.

#include "platform/AppError.h"
#include "platform/Messages.h"

#include <QLineEdit>

namespace units
{

inline QLineEdit *NewEdit(QWidget *parent, const char *name)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

// A read or write the window ran failed: "sql执行失败！" with SQLite's reason.
inline void ShowSqlFailure(const AppError &error)
{
    ShowError(QStringLiteral("sql执行失败！"), error.message());
}

} // namespace units
