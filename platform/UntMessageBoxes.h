#pragma once

#include "platform/Messages.h"

#include <QPointer>
#include <QWidget>

// The program's message boxes on Qt. main() installs them once.
class QtMessageBoxes : public MessageHandler
{
public:
    // Boxes belong to owner when one is given (the update library's caller),
    // else to the modal window in front, the active window or the main window.
    explicit QtMessageBoxes(QWidget *owner = nullptr) : fixedOwner(owner) {}
    void information(const QString &caption, const QString &text) override;
    void error(const QString &caption, const QString &text) override;
    bool question(const QString &caption, const QString &text) override;
    int overwrite(const QString &caption, const QString &text) override;

private:
    QWidget *owner() const;
    QPointer<QWidget> fixedOwner;
};

void InstallQtMessageBoxes();

class QDialog;
// Shows box modal to its parent (to the whole program without one), raised
// and active, and returns its result.
int ShowInFront(QDialog &box);
// The least width of a box whose title bar shows caption whole.
int MinimumBoxWidth(const QWidget &box, const QString &caption);
