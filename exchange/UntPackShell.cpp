/*
 * Opens paths through a replaceable function that defaults to the desktop; an empty function
 * counts as a refusal when an error listing is opened.
 */
#include "exchange/UntPackShell.h"

#include "platform/Messages.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

std::function<bool(const QString &path)> PackShellOpen = [](const QString &path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
};

void OpenErrorListing(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    if (!PackShellOpen || !PackShellOpen(path))
        ShowInfo(QStringLiteral("请打开") + path + QStringLiteral("文件！"));
}
