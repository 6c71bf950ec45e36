/*
 * Asks where to save an Excel export and returns the chosen file, or an empty string when the
 * dialog is cancelled or yields no file.
 */
#include "entry/UntExcelFile.h"

#include "entry/ReportPrint.h"

#include <QFileDialog>

QString AskExcelExportFile(QWidget *parent, const QString &proposed)
{
    QFileDialog SaveDialog1(parent);
    SaveDialog1.setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1.setOption(QFileDialog::DontUseNativeDialog);
    // tbExpExcelClick asks about overwriting itself, using the name that ExcelExportFile returns.
    SaveDialog1.setOption(QFileDialog::DontConfirmOverwrite);
    SaveDialog1.setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1.setFileMode(QFileDialog::AnyFile);
    SaveDialog1.setNameFilter(QStringLiteral("Excel文件(*.xlsx)"));
    SaveDialog1.setDefaultSuffix(QStringLiteral("xlsx"));
    SaveDialog1.selectFile(proposed + QStringLiteral(".xlsx"));
    if (SaveDialog1.exec() != QDialog::Accepted || SaveDialog1.selectedFiles().isEmpty())
        return {};
    return ExcelExportFile(SaveDialog1.selectedFiles().constFirst());
}
