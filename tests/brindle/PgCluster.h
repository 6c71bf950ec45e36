#pragma once
// A private PostgreSQL server for one test: a cluster made by initdb in a
// temporary folder, run by an unprivileged user when the tests run as root,
// listening on a free loopback port only, and stopped and removed with the
// object. The server dies with the test program if that ends first.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct pg_conn;

class PgCluster
{
public:
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    bool Running() const { return process.state() == QProcess::Running && port > 0; }
    int Port() const { return port; }
    // "127.0.0.1:port/database": the server database as the settings name it.
    QString DataSource(const QString &database) const;

    // Prepares a server database with the setup command of the README; the
    // two passwords go in through its input; extra are further options. The
    // command's output on failure.
    QString Prepare(const QString &database, const QString &publisher, const QString &publisherPassword,
                    const QString &reader, const QString &readerPassword, const QStringList &extra = {});

    // Statements as the administrator: false with the reason.
    bool Exec(const QString &database, const QString &sql, QString *reason = nullptr) const;
    // Every row of a query as raw values (binary results: text as UTF-8,
    // bytea as its bytes); a null value is a null QByteArray. One row
    // "<failed: …>" when the query fails.
    QList<QList<QByteArray>> Rows(const QString &database, const QString &sql) const;

    // A connection of the administrator (closed by the caller with PQfinish).
    pg_conn *Connect(const QString &database) const;

    // The server's log, for a failure report.
    QString Log() const;

private:
    bool Start();

    QTemporaryDir folder;
    QProcess process;
    QString superPassword = QStringLiteral("cluster-admin");
    int port = 0;
};
