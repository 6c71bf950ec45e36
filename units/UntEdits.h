#pragma once

// Entry boxes the unit windows build in code, named as the forms named them.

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
