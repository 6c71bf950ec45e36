/*
 * Creates a PostgreSQL cluster with initdb, runs its server as a child process and gives tests
 * administrator access through libpq. The constructor does the whole setup in order: folder,
 * password file, initdb, then up to five calls of Start. Its failures are recorded as test
 * failures rather than thrown, so the object can exist without a server and Running tells which.
 * Start picks the port that DataSource, Prepare and Connect later read. Exec and Rows open and
 * close their own connection per call, so no session state or open transaction carries over.
 */
#include "tests/brindle/PgCluster.h"

#include "tests/support/TestFiles.h"

#include <QCollator>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace
{
// The newest installed server's programs.
QString ServerBin()
{
    QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Numeric mode sorts "9" before "10"; a plain text sort would put "9" last and pick the older
    // server.
    QCollator numeric;
    numeric.setNumericMode(true);
    std::sort(versions.begin(), versions.end(), numeric);
    // A version folder without initdb is passed over: with 16 lacking it and 15 having it, the
    // result is 15's bin.
    for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*it);
        if (QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    return {};
}

// A loopback port nobody listens on right now.
int FreePort()
{
    // The port field stays zero, so bind lets the kernel choose a free port and getsockname reads
    // it back. Closing the socket frees the port for the server, but also for other processes
    // until the server binds it. A result of 0 means failure.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// The server refuses to run as root, and CI runs as root: then its
// programs run as "nobody". setpriv also ties the server's life to the test
// program's.
QStringList AsServerUser(const QString &program, const QStringList &arguments, const char *deathSignal)
{
    // These are arguments for setpriv, which replaces itself with the program. The process id
    // QProcess holds is therefore the server's own, which the destructor's signal relies on.
    QStringList command;
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        // setpriv demands a decision about supplementary groups when the group id changes;
        // clearing them drops root's groups.
        command << QStringLiteral("--reuid=%1").arg(nobody ? nobody->pw_uid : 65534)
                << QStringLiteral("--regid=%1").arg(nobody ? nobody->pw_gid : 65534)
                << QStringLiteral("--clear-groups");
    }
    if (deathSignal)
        command << QStringLiteral("--pdeathsig") << QString::fromLatin1(deathSignal);
    return command << program << arguments;
}

// Folders the server user must own when it is not us.
void HandOver(const QString &path)
{
    if (::geteuid() != 0)
        return;
    const passwd *nobody = ::getpwnam("nobody");
    if (nobody && ::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
        ADD_FAILURE() << "cannot hand " << path.toStdString() << " to nobody";
}

QString ConnectionError(PGconn *connection)
{
    return QString::fromUtf8(PQerrorMessage(connection)).trimmed();
}
} // namespace

PgCluster::PgCluster()
{
    if (!folder.isValid()) {
        ADD_FAILURE() << "no temporary folder";
        return;
    }
    // This must come before initdb, which creates the data folder inside as the server user.
    // QTemporaryDir gives access to the owner alone.
    HandOver(folder.path());
    const QString bin = ServerBin();
    if (bin.isEmpty()) {
        ADD_FAILURE() << "no PostgreSQL server installed under /usr/lib/postgresql";
        return;
    }
    const QString passwordFile = folder.filePath(QStringLiteral("pwfile"));
    WriteFileBytes(passwordFile, superPassword.toUtf8() + '\n');
    // The file was created after the folder changed hands, so it needs its own change of owner for
    // initdb to read it.
    HandOver(passwordFile);
    QProcess initdb;
    initdb.setWorkingDirectory(folder.path());
    initdb.setProcessChannelMode(QProcess::MergedChannels);
    // Local socket logins are rejected and TCP logins need the password, which is why Connect and
    // Prepare both supply it.
    initdb.start(
        QStringLiteral("setpriv"),
        AsServerUser(bin + QStringLiteral("/initdb"),
                     {QStringLiteral("-D"), folder.filePath(QStringLiteral("data")), QStringLiteral("-U"),
                      QStringLiteral("postgres"), QStringLiteral("--pwfile=") + passwordFile,
                      QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("--auth-local=reject"),
                      QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                      QStringLiteral("--no-sync")},
                     nullptr));
    // waitForFinished is also false when setpriv could not be started at all. The exit code means
    // something only after a normal exit, so that is tested first.
    if (!initdb.waitForFinished(120000) || initdb.exitStatus() != QProcess::NormalExit ||
        initdb.exitCode() != 0) {
        initdb.kill();
        initdb.waitForFinished(5000);
        ADD_FAILURE() << "initdb failed: " << initdb.readAll().toStdString();
        return;
    }
    QFile::remove(passwordFile);
    // A port found free may be taken before the server binds it: try again.
    for (int attempt = 0; attempt < 5 && !Running(); ++attempt)
        Start();
    if (!Running())
        ADD_FAILURE() << "the PostgreSQL server did not start:\n" << Log().toStdString();
}

// Makes one attempt on a fresh port and returns true only once the server accepts connections.
// After a failure Running is false, so the constructor's loop can call it again.
bool PgCluster::Start()
{
    port = FreePort();
    if (port <= 0)
        return false;
    process.setWorkingDirectory(folder.path());
    // Appending keeps the output of earlier attempts, so Log shows why each of them failed.
    process.setStandardOutputFile(folder.filePath(QStringLiteral("server.log")), QIODevice::Append);
    process.setStandardErrorFile(folder.filePath(QStringLiteral("server.log")), QIODevice::Append);
    // Durability is not what these tests look at: the server's own crash
    // safety is not in question, only our transactions.
    process.start(QStringLiteral("setpriv"),
                  AsServerUser(ServerBin() + QStringLiteral("/postgres"),
                               {QStringLiteral("-D"), folder.filePath(QStringLiteral("data")),
                                QStringLiteral("-p"), QString::number(port), QStringLiteral("-c"),
                                QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"),
                                QStringLiteral("unix_socket_directories="), QStringLiteral("-c"),
                                QStringLiteral("fsync=off"), QStringLiteral("-c"),
                                QStringLiteral("full_page_writes=off"), QStringLiteral("-c"),
                                QStringLiteral("max_connections=120")},
                               "INT"));
    // This confirms only that setpriv was launched. A server that exits at once, for example
    // because its port was taken, is noticed by the loop below.
    if (!process.waitForStarted(10000))
        return false;
    // PQping needs no valid user or password to tell whether the server accepts connections.
    const QByteArray probe =
        QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres connect_timeout=2").arg(port).toUtf8();
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        if (PQping(probe.constData()) == PQPING_OK)
            return true;
        // Serves as the pause between probes, but returns early if the server exits. It also
        // updates the process state the loop condition reads, as no event loop runs here.
        process.waitForFinished(100);
    }
    process.kill();
    process.waitForFinished(5000);
    port = 0;
    return false;
}

// SIGINT is used because QProcess::terminate sends SIGTERM, on which PostgreSQL waits for clients
// to disconnect. The folder member is declared before the process member, so it is destroyed, and
// its files removed, after the process.
PgCluster::~PgCluster()
{
    if (process.state() == QProcess::NotRunning)
        return;
    // Fast shutdown: sessions still open are ended and rolled back.
    ::kill(pid_t(process.processId()), SIGINT);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString PgCluster::DataSource(const QString &database) const
{
    return QStringLiteral("127.0.0.1:%1/%2").arg(port).arg(database);
}

QString PgCluster::Log() const
{
    return QString::fromUtf8(ReadFileBytes(folder.filePath(QStringLiteral("server.log"))));
}

QString PgCluster::Prepare(const QString &database, const QString &publisher,
                           const QString &publisherPassword, const QString &reader,
                           const QString &readerPassword, const QStringList &extra)
{
    QProcess setup;
    // Starting from the system environment keeps settings such as PATH; the inserted values
    // replace any inherited PG variables of the same name.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGHOST"), QStringLiteral("127.0.0.1"));
    environment.insert(QStringLiteral("PGPORT"), QString::number(port));
    environment.insert(QStringLiteral("PGUSER"), QStringLiteral("postgres"));
    environment.insert(QStringLiteral("PGPASSWORD"), superPassword);
    setup.setProcessEnvironment(environment);
    setup.setProcessChannelMode(QProcess::MergedChannels);
    setup.start(QStringLiteral("/usr/bin/python3"),
                QStringList{QStringLiteral(PM_SOURCE_DIR "/tools/brindle_serverdb.py"), database,
                            QStringLiteral("--publisher"), publisher, QStringLiteral("--reader"), reader} +
                    extra);
    if (!setup.waitForStarted(10000))
        return QStringLiteral("setup did not start");
    // One password per line, publisher first, so neither may contain a line break. Closing the
    // channel gives the command its end of input.
    setup.write((publisherPassword + u'\n' + readerPassword + u'\n').toUtf8());
    setup.closeWriteChannel();
    if (!setup.waitForFinished(60000)) {
        setup.kill();
        setup.waitForFinished(5000);
        return QStringLiteral("setup hung");
    }
    const QString output = QString::fromUtf8(setup.readAll());
    return setup.exitStatus() == QProcess::NormalExit && setup.exitCode() == 0 ? QString() : output;
}

pg_conn *PgCluster::Connect(const QString &database) const
{
    const QByteArray portText = QByteArray::number(port);
    const QByteArray name = database.toUtf8();
    const QByteArray password = superPassword.toUtf8();
    // The two arrays run in parallel and both end with a null pointer. The values point into the
    // named byte arrays above, which must outlive the connect call; temporaries would leave
    // dangling pointers.
    const char *const keywords[] = {"host", "port", "dbname", "user", "password", "connect_timeout", nullptr};
    const char *const values[] = {
        "127.0.0.1", portText.constData(), name.constData(), "postgres", password.constData(), "10", nullptr};
    PGconn *connection = PQconnectdbParams(keywords, values, 0);
    // Without this, libpq prints server notices to stderr. The connection is returned even if it
    // failed, so callers check PQstatus and still call PQfinish.
    PQsetNoticeProcessor(
        connection, [](void *, const char *) {}, nullptr);
    return connection;
}

bool PgCluster::Exec(const QString &database, const QString &sql, QString *reason) const
{
    PGconn *connection = Connect(database);
    bool ok = PQstatus(connection) == CONNECTION_OK;
    QString why = ok ? QString() : ConnectionError(connection);
    if (ok) {
        // PQexec accepts several statements separated by semicolons and returns the last result.
        // Both statuses count as success, since a statement may or may not return rows.
        PGresult *result = PQexec(connection, sql.toUtf8().constData());
        ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        if (!ok)
            why = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
        PQclear(result);
    }
    PQfinish(connection);
    // Written on success too, so text from an earlier failure is cleared.
    if (reason)
        *reason = why;
    return ok;
}

QList<QList<QByteArray>> PgCluster::Rows(const QString &database, const QString &sql) const
{
    QList<QList<QByteArray>> rows;
    PGconn *connection = Connect(database);
    if (PQstatus(connection) != CONNECTION_OK) {
        rows.append({"<failed: " + ConnectionError(connection).toUtf8() + '>'});
        PQfinish(connection);
        return rows;
    }
    // The final 1 asks for binary results: an int4 of 1 arrives as the bytes 00 00 00 01, not as
    // "1". PQexecParams takes a single statement only.
    PGresult *result =
        PQexecParams(connection, sql.toUtf8().constData(), 0, nullptr, nullptr, nullptr, nullptr, 1);
    // A statement that returns no row set, such as a plain UPDATE, also lands here although it
    // ran; use Exec for those.
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        rows.append({"<failed: " + QByteArray(PQresultErrorMessage(result)).trimmed() + '>'});
    } else {
        for (int r = 0; r < PQntuples(result); ++r) {
            QList<QByteArray> row;
            // PQgetvalue gives an empty string for a null, so nulls are asked for separately. The
            // explicit length keeps zero bytes inside binary values.
            for (int c = 0; c < PQnfields(result); ++c)
                row << (PQgetisnull(result, r, c)
                            ? QByteArray()
                            : QByteArray(PQgetvalue(result, r, c), PQgetlength(result, r, c)));
            rows << row;
        }
    }
    PQclear(result);
    PQfinish(connection);
    return rows;
}
