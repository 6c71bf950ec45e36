#pragma once

// The open dialog of the sending windows: packs (*.rar) first, any file on
// request, starting in the year's folder where the pack windows write.

#include <QString>

class QFileDialog;
class QWidget;

QFileDialog *NewPackOpenDialog(QWidget *owner);
// Shows the dialog in the folder of the business year year below the
// program folder (created when missing); the chosen file, or empty on cancel.
QString ChoosePackFile(QFileDialog *dialog, int year);
