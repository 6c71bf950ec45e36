#include "platform/UntMessageBoxes.h"
#include "platform/UntMessageDlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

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
                                    const QString &text, QMessageBox::StandardButtons buttons,
                                    const QString &reason = QString())
{
    QMessageBox box(icon, caption, text, buttons, owner);
    if (!reason.trimmed().isEmpty())
        box.setDetailedText(displayText(reason));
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

void RemoveMinMaxButtons(QWidget &window)
{
    Qt::WindowFlags flags = window.windowFlags();
    if (!(flags & Qt::CustomizeWindowHint))
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint;
    flags &= ~(Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint);
    if (flags != window.windowFlags())
        window.setWindowFlags(flags);
}

namespace
{
// Under a window manager, a click on a window behind a box makes Qt ask for
// that window to be activated (click to focus), blocked or not: the box
// stayed on screen while the keyboard went to the window behind it, where
// Enter and Escape do nothing. The windows behind a box therefore take no
// focus while it is up.
class TKeyboardKeeper
{
public:
    // Made before the box shows, which is then the one window left out.
    explicit TKeyboardKeeper(const QDialog &box)
    {
        FBack = QApplication::activeWindow();
        if (!FBack && box.parentWidget())
            FBack = box.parentWidget()->window();
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (!window->isVisible() || window->type() == Qt::Popup || window->type() == Qt::ToolTip ||
                (window->flags() & Qt::WindowDoesNotAcceptFocus))
                continue;
            window->setFlag(Qt::WindowDoesNotAcceptFocus, true);
            FHeld << window;
        }
    }
    ~TKeyboardKeeper()
    {
        for (const QPointer<QWindow> &window : FHeld)
            if (window)
                window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
        // The window manager would leave the keyboard with the closed box,
        // as the window behind could not take it when the box went: it goes
        // to the modal window still open, else to the window that had it.
        QWidget *back = QApplication::activeModalWidget();
        if (!back || !back->isVisible())
            back = FBack;
        if (back && back->isVisible())
            back->activateWindow();
    }
    TKeyboardKeeper(const TKeyboardKeeper &) = delete;
    TKeyboardKeeper &operator=(const TKeyboardKeeper &) = delete;

private:
    QPointer<QWidget> FBack;
    QList<QPointer<QWindow>> FHeld;
};
} // namespace

int ShowInFront(QDialog &box)
{
    RemoveMinMaxButtons(box);
    // Modal to the whole program: a box that stands before a progress box
    // must block the window behind that too.
    box.setWindowModality(Qt::ApplicationModal);
    TKeyboardKeeper keeper(box);
    box.show();
    box.raise();
    box.activateWindow();
    return box.exec();
}

QWidget *QtMessageBoxes::owner() const
{
    if (fixedOwner)
        return fixedOwner.data();
    // A progress box stands on top of every window: a box that did not
    // belong to it could come up behind it.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && qobject_cast<QDialog *>(widget) &&
            (widget->windowFlags() & Qt::WindowStaysOnTopHint) &&
            (widget->windowFlags() & Qt::FramelessWindowHint))
            return widget;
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
    errorWithReason(caption, text, QString());
}

void QtMessageBoxes::errorWithReason(const QString &caption, const QString &text, const QString &reason)
{
    showBox(owner(), QMessageBox::Warning, caption, QLatin1Char('\n') + displayText(text), QMessageBox::Ok,
            reason);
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
