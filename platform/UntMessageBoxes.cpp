#include "platform/UntMessageBoxes.h"
#include "platform/UntMessageDlg.h"

#include <QApplication>
#include <QMessageBox>

namespace
{
// The program's texts use "\r" as a line break in places.
QString displayText(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QWidget *owner()
{
    return QApplication::activeWindow();
}
} // namespace

void QtMessageBoxes::information(const QString &caption, const QString &text)
{
    QMessageBox::information(owner(), caption, displayText(text));
}

void QtMessageBoxes::error(const QString &caption, const QString &text)
{
    QMessageBox::warning(owner(), caption, QLatin1Char('\n') + displayText(text));
}

bool QtMessageBoxes::question(const QString &caption, const QString &text)
{
    return QMessageBox::question(owner(), caption, displayText(text), QMessageBox::Yes | QMessageBox::No) !=
           QMessageBox::No;
}

int QtMessageBoxes::overwrite(const QString &caption, const QString &text)
{
    TFrmMessageDlg dialog(owner());
    dialog.setWindowTitle(caption);
    dialog.setText(displayText(text));
    return dialog.exec();
}

void InstallQtMessageBoxes()
{
    static QtMessageBoxes boxes;
    SetMessageHandler(&boxes);
}
