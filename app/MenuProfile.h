#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>

// The menu profiles of the main window as data, so that the window and the
// command handlers decide from one place what a login may use.

// Items hidden for every login (the data-maintenance menu with its items,
// the table viewer, FTP and e-mail).
const QSet<QString> &AlwaysHiddenMenuItems();
// Items the administrator profile hides.
const QSet<QString> &AdminHiddenMenuItems();
// Items the unit profile hides.
const QSet<QString> &UserHiddenMenuItems();

struct TMenuProfile {
    QSet<QString> Hidden; // menu item names
    bool UnknownIdentity = false;
};

// Identity compared after trimming, in any case: "ADMIN", "USER", anything
// else keeps only the commands both profiles share.
TMenuProfile MenuProfileFor(const QString &identity);

// Tool button name -> the menu item whose visibility it follows.
const QList<QPair<QString, QString>> &ToolButtonMenuItems();

// The about box's build text from a file time: "Build" + yyMMdd + "01".
QString BuildTextFor(const QDateTime &lastWriteUtc);
// Empty when the program file cannot be read.
QString BuildTextOfFile(const QString &fileName);
