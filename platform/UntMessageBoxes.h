#pragma once

#include "platform/Messages.h"

#include <QPointer>
#include <QWidget>

// The program's message boxes on Qt. main() installs them once.
class QtMessageBoxes : public MessageHandler
{
public:
    // Boxes belong to owner when one is given (the update library's caller),
    // else to the progress box or modal window in front, the active window or
    // the main window.
    explicit QtMessageBoxes(QWidget *owner = nullptr) : fixedOwner(owner) {}
    void information(const QString &caption, const QString &text) override;
    void error(const QString &caption, const QString &text) override;
    void errorWithReason(const QString &caption, const QString &text, const QString &reason) override;
    bool question(const QString &caption, const QString &text) override;
    int overwrite(const QString &caption, const QString &text) override;

private:
    QWidget *owner() const;
    QPointer<QWidget> fixedOwner;
};

void InstallQtMessageBoxes();

class QDialog;
// Shows box modal to the whole program and transient for its parent, raised
// and active, and returns its result. While it is up it keeps the keyboard:
// the windows behind it take no focus, whatever is clicked there, and when
// it closes the keyboard goes back to the window that had it.
int ShowInFront(QDialog &box);
// Leaves window with a title bar and at most a close box: boxes and the
// login are answered, not minimised or maximised.
void RemoveMinMaxButtons(QWidget &window);
// The least width of a box whose title bar shows caption whole.
int MinimumBoxWidth(const QWidget &box, const QString &caption);
