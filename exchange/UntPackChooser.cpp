/*
 * Builds the open dialog for picking a pack and runs it in the folder of a given year.
 */
#include "exchange/UntPackChooser.h"

#include "core/Public.h"

#include <QDir>
#include <QFileDialog>

QFileDialog *NewPackOpenDialog(QWidget *owner)
{
    auto *dialog = new QFileDialog(owner);
    dialog->setObjectName("OpenDialogFile");
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({QStringLiteral("文件类型(*.rar *.RAR)"), QStringLiteral("文件类型(*.*)")});
    return dialog;
}

QString ChoosePackFile(QFileDialog *dialog, int year)
{
    const QString folder = GetAppPath() + QString::number(year);
    // Comes before setDirectory so that the dialog has an existing folder to start in, e.g. "2008"
    // under the program folder.
    QDir().mkpath(folder);
    dialog->setDirectory(folder);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return QString();
    return QDir::toNativeSeparators(dialog->selectedFiles().constFirst());
}
