#pragma once
// A calling program's world for the update library: its program folder
// (Config.dat, records, Temp, UFiles) and the user's settings that stand in
// for the registry, both in a temporary folder of the test; and a server
// database in a private PostgreSQL cluster.

#include "brindle/ConnectionSettings.h"
#include "tests/brindle/PgCluster.h"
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

    // "Software/budget" leading to the server database as login.
    void useLogin(const TDBCntInfo &login) { setDbKey(login.DBName, login.UserName, login.Password); }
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
        settings->setValue(QStringLiteral("Software/budget/dbdetail/info/HostName"), host);
        settings->setValue(QStringLiteral("Software/budget/dbdetail/info/IP"), ip);
        settings->setValue(QStringLiteral("Software/budget/dbdetail/info/HostPort"), port);
    }

private:
    QTemporaryDir dir;
    QByteArray savedFolder;
};

// A server database prepared by the README's command in a cluster of its
// own, with its publisher and reader logins.
struct ServerDatabase {
    ServerDatabase()
    {
        if (cluster.Running()) {
            const QString failure =
                cluster.Prepare(name, publisher, publisherPassword, reader, readerPassword);
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        }
    }
    // The setup command again, with further options.
    void Prepare(const QStringList &extra)
    {
        const QString failure =
            cluster.Prepare(name, publisher, publisherPassword, reader, readerPassword, extra);
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
    TDBCntInfo Login(const QString &user, const QString &password) const
    {
        return {QString(), cluster.DataSource(name), user, password, brindle::kOracle};
    }
    TDBCntInfo Publisher() const { return Login(publisher, publisherPassword); }
    TDBCntInfo Reader() const { return Login(reader, readerPassword); }
    // Statements and queries as the administrator.
    void Exec(const QString &sql) const
    {
        QString reason;
        EXPECT_TRUE(cluster.Exec(name, sql, &reason)) << sql.toStdString() << ": " << reason.toStdString();
    }
    QList<QList<QByteArray>> Rows(const QString &sql) const { return cluster.Rows(name, sql); }

    PgCluster cluster;
    const QString name = QStringLiteral("budget");
    const QString publisher = QStringLiteral("brindle_publisher");
    // Quotes, a semicolon, blanks and Chinese: a password is a value, never
    // part of a text the library puts together.
    const QString publisherPassword = QStringLiteral("p;'\" 发布 =x");
    const QString reader = QStringLiteral("brindle_reader");
    const QString readerPassword = QStringLiteral("read only");
};
