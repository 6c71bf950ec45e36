#pragma once

// Pieces the designer's dialogs are built from, so that their buttons and
// radio rows look and behave alike.

#include "core/FieldTypes.h"

#include <QString>
#include <QStringList>

class QBoxLayout;
class QButtonGroup;
class QGroupBox;
class QPushButton;
class QWidget;

// A push button with its caption and object name.
QPushButton *DesignerButton(QWidget *parent, const QString &name, const QString &caption);

// The closing row of a dialog, added at the end of outer: a stretch, the
// confirming button (okName, okCaption; the default button when
// okIsDefault) and 取消 (cancelName).
struct TDialogButtons {
    QPushButton *Ok = nullptr;
    QPushButton *Cancel = nullptr;
};
TDialogButtons AddDialogButtons(QWidget *dialog, QBoxLayout *outer, const QString &okName,
                                const QString &okCaption, const QString &cancelName, bool okIsDefault);

// Fills box with a row of radio buttons, one per item (object names name0,
// name1, ...), grouped under the object name name, preset checked.
QButtonGroup *FillRadioRow(QGroupBox *box, const QString &name, const QStringList &items, int preset);

// Whether a field of operandType may stand in the formula of a cell of
// cellType: only numbers, and none that would lose digits in the cell.
inline bool Fits(int cellType, int operandType)
{
    switch (cellType) {
    case kFieldInteger:
        return operandType == kFieldInteger;
    case kFieldSingle:
        return operandType == kFieldInteger || operandType == kFieldSingle;
    case kFieldDouble:
        return operandType == kFieldInteger || operandType == kFieldSingle || operandType == kFieldDouble;
    default:
        return false;
    }
}
