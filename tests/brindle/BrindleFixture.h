#pragma once
// A calling program's world for the update library: its program folder
// (Config.dat, records, Temp, UFiles) and the user's settings that stand in
// for the registry, both in a temporary folder of the test.

#include "brindle/ConnectionSettings.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class BrindleWorld
{
public:
    BrindleWorld() : savedFolder(qgetenv("PELLMARSH_BRINDLE_FOLDER"))
    {
        QDir(dir.path()).mkpath(QStringLiteral("program"));
        QDir(dir.path()).mkpath(QStringLiteral("settings"));
        qputenv("PELLMARSH_BRINDLE_FOLDER", QFile::encodeName(program()));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           dir.filePath(QStringLiteral("settings")));
    }
    ~BrindleWorld()
    {
        if (savedFolder.isEmpty())
            qunsetenv("PELLMARSH_BRINDLE_FOLDER");
        else
            qputenv("PELLMARSH_BRINDLE_FOLDER", savedFolder);
    }
    BrindleWorld(const BrindleWorld &) = delete;
    BrindleWorld &operator=(const BrindleWorld &) = delete;

    QString program() const { return dir.filePath(QStringLiteral("program")); }
    QString programFile(const QString &name) const { return program() + u'/' + name; }
    QString path(const QString &name) const { return dir.filePath(name); }

    // A server database with the table Updater, named in "Software/budget".
    QString makeServerDatabase(const QString &name = QStringLiteral("server.db"))
    {
        const QString file = path(name);
        QString reason;
        EXPECT_TRUE(CreateUpdaterTable(file, &reason)) << reason.toStdString();
        setDbKey(file);
        return file;
    }
    void setDbKey(const QString &dataSource, const QString &user = QStringLiteral("sa"),
                  const QString &password = QStringLiteral("pw"))
    {
        auto settings = brindle::UserSettings();
        settings->setValue(QStringLiteral("Software/budget/ServerName"), dataSource);
        settings->setValue(QStringLiteral("Software/budget/UserName"), user);
        settings->setValue(QStringLiteral("Software/budget/password"), password);
    }
    void setAppSvrKey(const QString &host, const QString &ip, const QString &port)
    {
        auto settings = brindle::UserSettings();
        settings->setValue(QStringLiteral("Software/budget/appsvr/info/HostName"), host);
        settings->setValue(QStringLiteral("Software/budget/appsvr/info/IP"), ip);
        settings->setValue(QStringLiteral("Software/budget/appsvr/info/HostPort"), port);
    }

private:
    QTemporaryDir dir;
    QByteArray savedFolder;
};
