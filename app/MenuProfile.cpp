/*
 * Keeps the sets of menu item names that a login may not use, merges them into one profile per
 * identity, and derives the build text from a file's modification time. The sets are built once,
 * on first use, and handed out by reference. MenuProfileFor copies the common set and unites the
 * identity's own set into that copy, so the shared sets stay as they are.
 */
#include "app/MenuProfile.h"

#include <QFileInfo>

const QSet<QString> &AlwaysHiddenMenuItems()
{
    static const QSet<QString> items = {
        "MeuPayItem",         "MeuFTP", "MeuSmtp",   "N2", "MeuDatabase", "MeuPackDatabase",
        "MeuRecoverDatabase", "N4",     "MeuInitial"};
    return items;
}

const QSet<QString> &AdminHiddenMenuItems()
{
    static const QSet<QString> items = {"MeuDuty",         "MeuUnit",     "N12", "MeuBuildReport",
                                        "MeuRecieveStyle", "MeuPackData", "N3",  "MeuRecieveData"};
    return items;
}

const QSet<QString> &UserHiddenMenuItems()
{
    static const QSet<QString> items = {
        "MeuSet",          "MeuReportTemplate",  "MeuPackStyle", "MeuAnalyse", "MeuDatabase",
        "MeuPackDatabase", "MeuRecoverDatabase", "N4",           "MeuInitial"};
    return items;
}

TMenuProfile MenuProfileFor(const QString &identity)
{
    TMenuProfile profile;
    profile.Hidden = AlwaysHiddenMenuItems();
    const QString name = identity.trimmed().toUpper();
    if (name == QLatin1String("ADMIN")) {
        profile.Hidden.unite(AdminHiddenMenuItems());
    } else if (name == QLatin1String("USER")) {
        profile.Hidden.unite(UserHiddenMenuItems());
    } else {
        // An unrecognised identity gets both sets and so keeps the least: MeuUnit goes through the
        // administrator set, MeuSet through the user set.
        profile.UnknownIdentity = true;
        profile.Hidden.unite(AdminHiddenMenuItems());
        profile.Hidden.unite(UserHiddenMenuItems());
    }
    return profile;
}

const QList<QPair<QString, QString>> &ToolButtonMenuItems()
{
    static const QList<QPair<QString, QString>> pairs = {
        {"tBtnRecieveStyle", "MeuRecieveStyle"}, {"tBtnReportTemplate", "MeuReportTemplate"},
        {"tBtnBuildReport", "MeuBuildReport"},   {"tBtnPackData", "MeuPackData"},
        {"tBtnPackStyle", "MeuPackStyle"},       {"tBtnRecieveData", "MeuRecieveData"},
    };
    return pairs;
}

QString BuildTextFor(const QDateTime &lastWriteUtc)
{
    // The date is taken in UTC, so the text does not depend on the machine's time zone: 23:30
    // local time at five hours behind UTC already counts as the next day.
    const QDateTime utc = lastWriteUtc.toUTC();
    return QStringLiteral("Build") + utc.toString(QStringLiteral("yyMMdd")) + QStringLiteral("01");
}

QString BuildTextOfFile(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists() || !info.isReadable())
        return {};
    const QDateTime time = info.fileTime(QFileDevice::FileModificationTime).toUTC();
    if (!time.isValid())
        return {};
    return BuildTextFor(time);
}
