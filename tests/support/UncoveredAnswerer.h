#pragma once

#include "platform/Messages.h"

#include <QStringList>

// The scripted answerer that also looks at the screen when a box comes up:
// a wait box still showing would stand in front of the box and hide its
// buttons from the user, so every message met under a visible wait box is
// recorded and fails the running test. A question is asked before the work
// it decides starts: one asked while a wait box exists at all (even one
// that stepped aside for it) fails too.
class UncoveredAnswerer : public ScriptedAnswerer
{
public:
    // Texts of the messages that came up while a wait box was visible.
    const QStringList &coveredTexts() const { return covered; }

    void information(const QString &caption, const QString &text) override;
    void error(const QString &caption, const QString &text) override;
    void errorWithReason(const QString &caption, const QString &text, const QString &reason) override;
    bool question(const QString &caption, const QString &text) override;
    int overwrite(const QString &caption, const QString &text) override;

    // Texts of the wait boxes on screen now; with hiddenToo, of every wait
    // box that exists.
    static QStringList WaitBoxes(bool hiddenToo = false);

private:
    void look(const QString &text, bool isQuestion);
    QStringList covered;
};
