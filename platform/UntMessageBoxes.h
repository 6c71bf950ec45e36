#pragma once

#include "platform/Messages.h"

// The program's message boxes on Qt. main() installs them once.
class QtMessageBoxes : public MessageHandler
{
public:
    void information(const QString &caption, const QString &text) override;
    void error(const QString &caption, const QString &text) override;
    bool question(const QString &caption, const QString &text) override;
    int overwrite(const QString &caption, const QString &text) override;
};

void InstallQtMessageBoxes();
