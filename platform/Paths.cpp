#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

QString NormalizePath(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString out;
    out.reserve(p.size());
    for (int i = 0; i < p.size(); ++i) {
        if (p[i] == QLatin1Char('/') && !out.isEmpty() && out.back() == QLatin1Char('/'))
            continue;
        out.append(p[i]);
    }
    return out;
}

static QString resolveComponent(const QString &parent, const QString &name)
{
    const QString direct = parent + name;
    if (QFileInfo::exists(direct))
        return direct;
    QDir dir(parent.isEmpty() ? QStringLiteral(".") : parent);
    if (!dir.exists())
        return direct;
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return parent + entry;
    return direct;
}

QString ResolvePath(const QString &path)
{
    const QString p = NormalizePath(path);
    if (p.isEmpty() || QFileInfo::exists(p))
        return p;
    const bool absolute = p.startsWith(QLatin1Char('/'));
    const bool trailing = p.endsWith(QLatin1Char('/')) && p.size() > 1;
    const QStringList parts = p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = absolute ? QStringLiteral("/") : QString();
    for (int i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            current += part;
        else
            current = resolveComponent(current, part);
        if (i + 1 < parts.size() || trailing)
            current += QLatin1Char('/');
    }
    return current;
}

QString JoinPath(const QString &folder, const QString &name)
{
    const QString f = NormalizePath(folder);
    QString n = NormalizePath(name);
    while (n.startsWith(QLatin1Char('/')))
        n.remove(0, 1);
    if (f.isEmpty())
        return n;
    return WithTrailingSlash(f) + n;
}

QString WithTrailingSlash(const QString &folder)
{
    QString f = NormalizePath(folder);
    if (!f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    return f;
}

bool FileExistsCI(const QString &path)
{
    QFileInfo info(ResolvePath(path));
    return info.exists() && info.isFile();
}

bool FolderExistsCI(const QString &path)
{
    QFileInfo info(ResolvePath(path));
    return info.exists() && info.isDir();
}
