/*
 * Keeps the choice solely in the check marks of the popup menu's actions. Each change of a mark
 * rebuilds the button text from them through the toggled signal, so there is no second copy of the
 * choice to keep in step.
 */
#include "query/CheckComboWidget.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>

TCheckComboWidget::TCheckComboWidget(QWidget *parent) : QToolButton(parent), FMenu(new QMenu(this))
{
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setMenu(FMenu);
    // The list hides before it hands the click to the item, so the choice is
    // told once the tick has landed.
    connect(FMenu, &QMenu::aboutToHide, this, &TCheckComboWidget::closedUp, Qt::QueuedConnection);
}

void TCheckComboWidget::setItems(const QStringList &names)
{
    clearItems();
    for (const QString &name : names) {
        QAction *action = FMenu->addAction(name);
        action->setCheckable(true);
        connect(action, &QAction::toggled, this, &TCheckComboWidget::updateText);
    }
}

void TCheckComboWidget::clearItems()
{
    // Clearing the menu removes its actions without a toggled signal, so the old names would stay
    // on the button if the text were not rebuilt here.
    FMenu->clear();
    updateText();
}

QStringList TCheckComboWidget::checkedItems() const
{
    QStringList names;
    for (const QAction *action : FMenu->actions())
        if (action->isChecked())
            names << action->text();
    return names;
}

void TCheckComboWidget::setItemChecked(const QString &name, bool checked)
{
    // A name that is not in the list changes nothing, and a name listed twice is set on both
    // items.
    for (QAction *action : FMenu->actions())
        if (action->text() == name)
            action->setChecked(checked);
}

void TCheckComboWidget::keyPressEvent(QKeyEvent *event)
{
    // Typing never changes the choice.
    event->accept();
}

void TCheckComboWidget::updateText()
{
    const QString text = checkedItems().join(u';');
    setText(text);
    setToolTip(text);
}
