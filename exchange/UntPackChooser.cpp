#include "exchange/UntPackChooser.h"

#include "core/LoginState.h"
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

QString ChoosePackFile(QFileDialog *dialog)
{
    const QString folder = GetAppPath() + QString::number(gCurYear);
    QDir().mkpath(folder);
    dialog->setDirectory(folder);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return QString();
    return QDir::toNativeSeparators(dialog->selectedFiles().constFirst());
}
