#pragma once

// Pieces the unit windows share: entry boxes built in code, named as the
// forms named them, and the box of a statement that failed.

#include "core/UntNotices.h"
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

} // namespace units
