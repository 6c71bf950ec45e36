#include "platform/UntMessageBoxes.h"
#include "platform/UntMessageDlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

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
    // A short text would make a box narrower than its caption, which the
    // title bar then cuts.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(
            new QSpacerItem(MinimumBoxWidth(box, caption), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
            grid->rowCount(), 0, 1, grid->columnCount());
    return static_cast<QMessageBox::StandardButton>(ShowInFront(box));
}
} // namespace

int MinimumBoxWidth(const QWidget &box, const QString &caption)
{
    // The caption in the title bar's font, with room for the title bar's buttons.
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    return std::max(240, QFontMetrics(titleFont).horizontalAdvance(caption) +
                             QFontMetrics(box.font()).height() * 6);
}

int ShowInFront(QDialog &box)
{
    box.setWindowModality(box.parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    box.show();
    box.raise();
    box.activateWindow();
    return box.exec();
}

QWidget *QtMessageBoxes::owner() const
{
    if (fixedOwner)
        return fixedOwner.data();
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget *active = QApplication::activeWindow())
        return active;
    // No window has the focus (the desktop took it): the program's main
    // window, so the box still stands above the program and not behind it.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && qobject_cast<QMainWindow *>(widget))
            return widget;
    return nullptr;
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
    return ShowInFront(dialog);
}

void InstallQtMessageBoxes()
{
    static QtMessageBoxes boxes;
    SetMessageHandler(&boxes);
}
