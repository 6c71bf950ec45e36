#pragma once

// Pieces of the query and analysis windows that more than one of them uses.

#include "core/Database.h"
#include "core/UntNotices.h"

#include <QString>

class AppError;
class QComboBox;
class QPushButton;
class QWidget;

// A button of a wizard's button row; Enter in a grid or an edit box does not
// press it.
QPushButton *Button(QWidget *parent, const QString &name, const QString &caption);

// Fills combo with the analyses of business year year (data: Id), none
// selected; when they cannot be read the combo stays empty and the user is
// told.
void LoadAnalyseList(QComboBox *combo, TConnection systemDb, int year);
