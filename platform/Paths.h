#pragma once

#include <QString>

// The one place that turns the program's path texts into file names.
// Windows separators "\" become "/"; doubled separators collapse (a trailing
// one is kept).
QString NormalizePath(const QString &path);
// NormalizePath, then each component that does not exist as written is
// matched case-insensitively against the entries of its parent folder, so
// "cell"/"Cell" and ".rep"/".REP" name one file. Components that match
// nothing are kept as written (the path of a file yet to be created).
QString ResolvePath(const QString &path);
// folder + "/" + name with exactly one separator between them.
QString JoinPath(const QString &folder, const QString &name);
// Ensures exactly one trailing "/".
QString WithTrailingSlash(const QString &folder);
bool FileExistsCI(const QString &path);
bool FolderExistsCI(const QString &path);
