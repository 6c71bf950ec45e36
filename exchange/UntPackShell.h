#pragma once

// What the pack windows hand to the desktop: opening an error listing or the
// folder of a written pack. Tests replace it to see what would be opened.

#include <QString>

#include <functional>

// Opens a file or folder with the desktop's program for it; false when the
// desktop refused.
extern std::function<bool(const QString &path)> PackShellOpen;
// Opens an error listing; when the desktop refuses, tells the user where it is.
void OpenErrorListing(const QString &path);
