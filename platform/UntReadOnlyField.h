#pragma once

class QLineEdit;

// A field the user cannot type into must not look like one that takes
// typing: Qt draws a read-only line edit exactly like an editable one, so
// the text that the user types is lost without a sign. The field keeps its
// text selectable by the mouse, gets the window's colour behind it and is
// no stop for the Tab key.
void SetFieldReadOnly(QLineEdit *edit, bool readOnly = true);
