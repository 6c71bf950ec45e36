#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Whole-file helpers for tests; failures show up as empty reads or as the
// test's own checks of the content.
QByteArray ReadFileBytes(const QString &path);
void WriteFileBytes(const QString &path, const QByteArray &bytes);
// Makes to a copy of the folder from, byte for byte, hidden files and empty
// folders included; what to held before goes.
void CopyTree(const QString &from, const QString &to);

// While it lives, the system's temporary folder (TMPDIR) is a folder that
// does not exist, so that work which should stay in the program folder fails
// when it strays there.
class NoSystemTempFolder
{
public:
    NoSystemTempFolder();
    ~NoSystemTempFolder();
    NoSystemTempFolder(const NoSystemTempFolder &) = delete;
    NoSystemTempFolder &operator=(const NoSystemTempFolder &) = delete;

private:
    QByteArray saved;
    bool had = false;
};

// The working folders of unpacking ("unpack-…") in folder.
QStringList UnpackFoldersIn(const QString &folder);
