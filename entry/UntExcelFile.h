#pragma once

#include <QString>

class QWidget;

// Asks for the workbook an Excel export writes, proposing `proposed` (without
// suffix); the chosen name ends in ".xlsx". Empty when the user cancels. The
// caller asks its own overwrite question.
QString AskExcelExportFile(QWidget *parent, const QString &proposed);
