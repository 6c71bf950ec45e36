#include "platform/UntReadOnlyField.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>

void SetFieldReadOnly(QLineEdit *edit, bool readOnly)
{
    edit->setReadOnly(readOnly);
    QPalette look = edit->palette();
    const QPalette normal = QApplication::palette(edit);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        look.setColor(group, QPalette::Base,
                      readOnly ? normal.color(group, QPalette::Window) : normal.color(group, QPalette::Base));
    edit->setPalette(look);
    // Not a stop for the keyboard either, so a window opens with the focus
    // in a field that takes typing; a click still selects the text to copy.
    edit->setFocusPolicy(readOnly ? Qt::ClickFocus : Qt::StrongFocus);
}
