/*
 * Checks the wait boxes on screen before each message is passed to the scripted answerer. The
 * failure it adds does not stop the test, so the message still gets its scripted answer and the
 * code under test runs on.
 */
#include "tests/support/UncoveredAnswerer.h"
#include "core/UntShowProgress.h"

#include <QApplication>
#include <gtest/gtest.h>

QStringList UncoveredAnswerer::WaitBoxes(bool hiddenToo)
{
    QStringList texts;
    // topLevelWidgets also lists hidden windows, so a box that exists but is not shown is found
    // when hiddenToo is set.
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<TfrmShowProgress *>(window); box && (hiddenToo || box->isVisible()))
            texts << box->DisplayText();
    return texts;
}

// Reaching the second branch means no wait box is visible. With one hidden box, an information
// passes but a question fails, and its text goes into covered as well.
void UncoveredAnswerer::look(const QString &text, bool isQuestion)
{
    if (const QStringList boxes = WaitBoxes(); !boxes.isEmpty()) {
        covered << text;
        ADD_FAILURE() << "the box \"" << text.toStdString() << "\" came up under the wait box \""
                      << boxes.join(QStringLiteral("\", \"")).toStdString() << "\"";
    } else if (const QStringList started = WaitBoxes(true); isQuestion && !started.isEmpty()) {
        covered << text;
        ADD_FAILURE() << "the question \"" << text.toStdString() << "\" was asked after the wait box \""
                      << started.join(QStringLiteral("\", \"")).toStdString() << "\" came up";
    }
}

void UncoveredAnswerer::information(const QString &caption, const QString &text)
{
    look(text, false);
    ScriptedAnswerer::information(caption, text);
}

void UncoveredAnswerer::error(const QString &caption, const QString &text)
{
    look(text, false);
    ScriptedAnswerer::error(caption, text);
}

void UncoveredAnswerer::errorWithReason(const QString &caption, const QString &text, const QString &reason)
{
    look(text, false);
    ScriptedAnswerer::errorWithReason(caption, text, reason);
}

bool UncoveredAnswerer::question(const QString &caption, const QString &text)
{
    look(text, true);
    return ScriptedAnswerer::question(caption, text);
}

int UncoveredAnswerer::overwrite(const QString &caption, const QString &text)
{
    // Whether to overwrite is a decision too, so it falls under the stricter rule for questions.
    look(text, true);
    return ScriptedAnswerer::overwrite(caption, text);
}
