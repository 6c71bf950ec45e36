#pragma once

#include <QApplication>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// One dialog of a table: how it is opened and the widget that must have the
// keyboard then.
struct DialogFocusCase {
    const char *dialog;
    std::function<std::unique_ptr<QWidget>()> open;
    std::string focused;
};

inline void ExpectFocusOnOpen(const std::vector<DialogFocusCase> &cases)
{
    for (const DialogFocusCase &c : cases) {
        std::unique_ptr<QWidget> dialog = c.open();
        EXPECT_EQ(FocusOnOpen(*dialog), c.focused) << c.dialog;
    }
}
