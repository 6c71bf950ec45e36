#pragma once

#include <QApplication>
#include <QString>
#include <QTest>
#include <QWidget>

#include <string>

// Opens window as the user gets it (shown, active) and names the widget the
// first key typed goes to: its object name, or its class when it has none.
inline std::string FocusOnOpen(QWidget &window)
{
    window.show();
    if (!QTest::qWaitForWindowActive(&window))
        return "(window not active)";
    const QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return "(nothing)";
    return focus->objectName().isEmpty() ? focus->metaObject()->className()
                                         : focus->objectName().toStdString();
}
