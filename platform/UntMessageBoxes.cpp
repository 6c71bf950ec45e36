#include "platform/UntMessageBoxes.h"
#include "platform/UntMessageDlg.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace
{
// The program's texts use "\r" as a line break in places.
QString displayText(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The buttons carry the program's own Chinese texts, whether or not Qt's
// translations are installed on the machine.
QMessageBox::StandardButton showBox(QWidget *owner, QMessageBox::Icon icon, const QString &caption,
                                    const QString &text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, caption, text, buttons, owner);
    if (auto *ok = box.button(QMessageBox::Ok))
        ok->setText(QStringLiteral("确定"));
    if (auto *yes = box.button(QMessageBox::Yes))
        yes->setText(QStringLiteral("是(&Y)"));
    if (auto *no = box.button(QMessageBox::No))
        no->setText(QStringLiteral("否(&N)"));
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
} // namespace

QWidget *QtMessageBoxes::owner() const
{
    return fixedOwner ? fixedOwner.data() : QApplication::activeWindow();
}

void QtMessageBoxes::information(const QString &caption, const QString &text)
{
    showBox(owner(), QMessageBox::Information, caption, displayText(text), QMessageBox::Ok);
}

void QtMessageBoxes::error(const QString &caption, const QString &text)
{
    showBox(owner(), QMessageBox::Warning, caption, QLatin1Char('\n') + displayText(text), QMessageBox::Ok);
}

bool QtMessageBoxes::question(const QString &caption, const QString &text)
{
    return showBox(owner(), QMessageBox::Question, caption, displayText(text),
                   QMessageBox::Yes | QMessageBox::No) != QMessageBox::No;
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
