#pragma once

#include "core/TreeBuilderWidget.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStyle>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWidget>

#include <gtest/gtest.h>

// Small hands for driving windows offscreen the way a user does.

// Types text into a focused-or-not widget key by key.
inline void TypeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

inline void PressKey(QWidget *widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// The node of a unit tree whose code (value 3) is code; the root for "".
inline QTreeWidgetItem *UnitItem(QTreeWidget *tree, const QString &code)
{
    QTreeWidgetItemIterator it(tree);
    if (code.isEmpty())
        return *it;
    for (; *it; ++it)
        if (const TNodeData *data = NodeData(*it); data && data->Value(3) == code)
            return *it;
    return nullptr;
}

// A left click on the item, as the mouse gives it.
inline void ClickItem(QTreeWidget *tree, QTreeWidgetItem *item, bool doubleClick = false)
{
    for (QTreeWidgetItem *p = item->parent(); p; p = p->parent())
        p->setExpanded(true);
    tree->scrollToItem(item);
    const QPoint at = tree->visualItemRect(item).center();
    QWidget *viewport = tree->viewport();
    const QPointF global = viewport->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(viewport, &release);
    if (doubleClick) {
        QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(at), global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &twice);
        QApplication::sendEvent(viewport, &release);
    }
}

// Opens the list of a combo box and clicks the entry with this text, as the
// mouse chooses it. False when the list has no such entry.
inline bool ChooseInCombo(QComboBox *combo, const QString &text)
{
    const int row = combo->findText(text);
    if (row < 0)
        return false;
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    const QModelIndex index = view->model()->index(row, combo->modelColumn(), view->rootIndex());
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
    return true;
}

// Chooses text in a drop-down cell editor or types it into a text one.
inline void FillEditor(QWidget *editor, const QString &text)
{
    if (auto *combo = qobject_cast<QComboBox *>(editor)) {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
    } else if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        line->clear();
        TypeText(line, text);
    }
}

// Clicks the link of a label whose whole text is one link.
inline void ClickLink(QLabel *label)
{
    const QRect text = label->fontMetrics().boundingRect(label->text().remove(QRegularExpression("<[^>]*>")));
    const QRect place =
        QStyle::alignedRect(label->layoutDirection(), label->alignment(), text.size(), label->contentsRect());
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, place.center());
}
