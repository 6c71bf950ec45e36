/*
 * Finds the server settings, turns them into a host, port and database, and opens PostgreSQL
 * connections with them. A TDBCntInfo comes from ReadDBCntInfo, LoadConfigFile or the caller and
 * goes to TServerDb::Open, which lets ServerAddress check it and take it apart before libpq is
 * called. Failures come back as false or nullopt, with a text in the caller's reason where the
 * function takes one; SaveConfigFile throws AppError instead. A TServerDb owns its connection, and
 * Exec and Value refuse to run until Open has succeeded.
 */
#include "brindle/ConnectionSettings.h"

#include "platform/AppError.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <libpq-fe.h>

#include <algorithm>

namespace
{
// The second group lies below the first, so a stored application server alone makes HasGroup true
// for kDbGroup. ReadDBCntInfo then succeeds with empty texts, and it is ServerAddress that refuses
// them.
const QString kDbGroup = QStringLiteral("Software/budget");
const QString kAppSvrGroup = QStringLiteral("Software/budget/dbdetail/info");

// Config.dat holds five short lines; anything bigger is not ours.
constexpr qint64 kConfigFileCap = 64 * 1024;

// A registry key exists when anything is stored at or below it.
bool HasGroup(QSettings &settings, const QString &group)
{
    // allKeys() sees the current group and its subgroups. The group is left again so that the
    // caller's own beginGroup() still starts from the top.
    settings.beginGroup(group);
    const bool any = !settings.allKeys().isEmpty();
    settings.endGroup();
    return any;
}

// The default port of the server database.
constexpr int kDefaultPort = 5432;
// A server that does not answer is given up on after this long, and a
// connection that stops answering is dropped after the second figure.
const char *const kDatabaseConnectSeconds = "10";
// This one counts milliseconds, 60000 being one minute, while the connect limit counts seconds.
// Both are texts because libpq takes every parameter value as a string.
const char *const kUserTimeoutMs = "60000";

bool Refuse(QString *reason, const QString &why)
{
    // The result is false in every case, so a bool function can refuse in one return statement.
    // Functions that return an optional call this first and then return nullopt.
    if (reason)
        *reason = why;
    return false;
}

// "host", "host:port", "[ipv6]" or "[ipv6]:port"; with commaPort also
// "host,port" as SQL Server writes it. A host is one name or address: no
// blanks, no list and no socket folder.
bool ParseHostPort(const QString &text, bool commaPort, TServerAddress &address, QString *reason)
{
    const QString trimmed = text.trimmed();
    QString host = trimmed;
    QString portText;
    bool hasPort = false;
    if (trimmed.startsWith(u'[')) {
        const qsizetype close = trimmed.indexOf(u']');
        if (close < 0)
            return Refuse(reason, QStringLiteral("unclosed [ in the server name"));
        // In "[::1]:5433" the bracket closes at index 4, so the host is the 3 characters "::1" and
        // the rest is ":5433". The brackets keep the address's own colons apart from the one
        // before the port.
        host = trimmed.mid(1, close - 1);
        const QString rest = trimmed.mid(close + 1);
        if (!rest.isEmpty()) {
            if (rest[0] != u':' && !(commaPort && rest[0] == u','))
                return Refuse(reason, QStringLiteral("unexpected text after the address"));
            hasPort = true;
            portText = rest.mid(1);
        }
    } else if (commaPort && trimmed.contains(u',')) {
        // "db1,1433" gives host "db1" and port text "1433". Without commaPort such a text keeps
        // its comma and fails the host check below.
        const qsizetype comma = trimmed.indexOf(u',');
        host = trimmed.left(comma);
        portText = trimmed.mid(comma + 1);
        hasPort = true;
    } else if (trimmed.count(u':') == 1) {
        // Only a single colon marks a port. A bare "::1" has two, so it stays whole as an IPv6
        // host and gets the default port.
        const qsizetype colon = trimmed.indexOf(u':');
        host = trimmed.left(colon);
        portText = trimmed.mid(colon + 1);
        hasPort = true;
    }
    host = host.trimmed();
    // libpq reads a comma as a list of hosts, a leading slash as a socket folder and an empty host
    // as its own default. Refusing them here keeps the connection to the one server that was
    // named.
    const bool hostUsable = !host.isEmpty() && !host.contains(u'/') && !host.contains(u',') &&
                            std::none_of(host.begin(), host.end(), [](QChar c) { return c.isSpace(); });
    if (!hostUsable)
        return Refuse(reason, QStringLiteral("no usable server host in \"%1\"").arg(text));
    address.Host = host;
    address.Port = kDefaultPort;
    if (hasPort) {
        bool numeric = false;
        // hasPort is kept apart from the text so that "db1:" is refused for its empty port instead
        // of quietly getting 5432.
        const int port = portText.trimmed().toInt(&numeric);
        if (!numeric || port < 1 || port > 65535)
            return Refuse(reason, QStringLiteral("no usable port in \"%1\"").arg(text));
        address.Port = port;
    }
    return true;
}
} // namespace

namespace brindle
{
QString ProgramFolder()
{
    const QString forced = qEnvironmentVariable("PELLMARSH_BRINDLE_FOLDER");
    if (!forced.isEmpty())
        return forced;
    // applicationDirPath() needs an application object, which a calling program may not have.
    // Without one the folder comes from the link to the running executable, resolved to its real
    // place.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

QString ConfigFilePath()
{
    return JoinPath(ProgramFolder(), QStringLiteral("Config.dat"));
}

std::unique_ptr<QSettings> UserSettings()
{
    // Each call makes a new object, so a group opened by one reader never carries over into
    // another.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("budget"), QStringLiteral("registry"));
}
} // namespace brindle

bool ReadDBCntInfo(TDBCntInfo &info)
{
    auto settings = brindle::UserSettings();
    if (!HasGroup(*settings, kDbGroup))
        return false;
    settings->beginGroup(kDbGroup);
    // The value stored as "ServerName" holds the whole data source. It goes into DBName because
    // the Oracle case of ServerAddress reads host and database from there, and ServerName stays
    // empty.
    info.ServerName.clear();
    info.DBName = settings->value(QStringLiteral("ServerName")).toString();
    info.UserName = settings->value(QStringLiteral("UserName")).toString();
    info.Password = settings->value(QStringLiteral("password")).toString();
    info.DBType = brindle::kOracle;
    return true;
}

bool GetAppSvrInfo(TAppSvrInfo &info)
{
    auto settings = brindle::UserSettings();
    if (!HasGroup(*settings, kAppSvrGroup))
        return false;
    settings->beginGroup(kAppSvrGroup);
    info.HostName = settings->value(QStringLiteral("HostName")).toString();
    info.IP = settings->value(QStringLiteral("IP")).toString();
    info.HostPort = settings->value(QStringLiteral("HostPort")).toString();
    // A missing port and an empty one read alike, and both become this text.
    if (info.HostPort.isEmpty())
        info.HostPort = QStringLiteral("211");
    return true;
}

std::optional<TServerAddress> ServerAddress(const TDBCntInfo &info, QString *reason)
{
    TServerAddress address;
    address.UserName = info.UserName;
    address.Password = info.Password;
    // The type only decides which texts hold the address. Both cases lead to a PostgreSQL server,
    // so a SQL Server name without a port gets 5432 as well.
    switch (info.DBType) {
    case brindle::kOracle: {
        const QString source = info.DBName.trimmed();
        // "db1:5433/budget" splits at index 8 into "db1:5433" and "budget". The first slash
        // counts; a later one stays in the database name.
        const qsizetype slash = source.indexOf(u'/');
        if (slash < 0) {
            Refuse(reason, QStringLiteral("the data source is not host[:port]/database"));
            return std::nullopt;
        }
        if (!ParseHostPort(source.left(slash), false, address, reason))
            return std::nullopt;
        address.Database = source.mid(slash + 1).trimmed();
        break;
    }
    case brindle::kSqlServer:
        if (!ParseHostPort(info.ServerName, true, address, reason))
            return std::nullopt;
        address.Database = info.DBName.trimmed();
        break;
    default:
        Refuse(reason, QStringLiteral("unknown database type %1").arg(info.DBType));
        return std::nullopt;
    }
    // libpq would take the user name for an empty database name and might open the wrong database,
    // so both cases are checked here.
    if (address.Database.isEmpty()) {
        Refuse(reason, QStringLiteral("no database name"));
        return std::nullopt;
    }
    return address;
}

TServerDb::~TServerDb()
{
    PQfinish(connection);
}

bool TServerDb::Open(const TDBCntInfo &info, QString *reason)
{
    // The old connection goes first and the member is cleared, so a failed Open leaves the object
    // closed, not pointing at freed memory. Pointers taken from Handle() before this call are
    // invalid afterwards.
    PQfinish(connection);
    connection = nullptr;
    const auto address = ServerAddress(info, reason);
    if (!address)
        return false;
    // Every value goes in as a parameter of its own: nothing the settings
    // hold can add a keyword of its own to the connection.
    const QByteArray values[] = {address->Host.toUtf8(), QByteArray::number(address->Port),
                                 address->Database.toUtf8(), address->UserName.toUtf8(),
                                 address->Password.toUtf8()};
    // Keywords and parameters are matched by position and both end with a null pointer, so an
    // entry added to one needs its partner at the same place in the other.
    const char *const keywords[] = {"host",
                                    "port",
                                    "dbname",
                                    "user",
                                    "password",
                                    "connect_timeout",
                                    "client_encoding",
                                    "application_name",
                                    "tcp_user_timeout",
                                    "keepalives_idle",
                                    nullptr};
    // These pointers reach into the byte arrays of values, which must live until the connect call
    // returns.
    const char *const parameters[] = {values[0].constData(),
                                      values[1].constData(),
                                      values[2].constData(),
                                      values[3].constData(),
                                      values[4].constData(),
                                      kDatabaseConnectSeconds,
                                      "UTF8",
                                      "brindle",
                                      kUserTimeoutMs,
                                      "30",
                                      nullptr};
    // The final 0 switches off the expansion of dbname, so a database name such as "host=other" is
    // taken as a plain name and not as a connection string.
    PGconn *opened = PQconnectdbParams(keywords, parameters, 0);
    // A failed connect still returns an object that holds the message and has to be freed; null
    // means there was no memory for it. The message is copied before PQfinish releases it.
    if (!opened || PQstatus(opened) != CONNECTION_OK) {
        Refuse(reason, opened ? QString::fromUtf8(PQerrorMessage(opened)).trimmed()
                              : QStringLiteral("out of memory"));
        PQfinish(opened);
        return false;
    }
    // The server's notices are not the calling program's business: nothing
    // goes to its error output.
    PQsetNoticeProcessor(
        opened, [](void *, const char *) {}, nullptr);
    // The member is set only after a successful connect, so IsOpen() tells that Open worked, not
    // that the server still answers.
    connection = opened;
    return true;
}

QString TServerDb::LastError() const
{
    return connection ? QString::fromUtf8(PQerrorMessage(connection)).trimmed()
                      : QStringLiteral("not connected");
}

bool TServerDb::Exec(const char *sql, QString *reason)
{
    if (!connection)
        return Refuse(reason, LastError());
    // PQexec can return null when memory runs out. libpq's result functions accept that: the
    // status reads as a fatal error and PQclear does nothing.
    PGresult *result = PQexec(connection, sql);
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok)
        Refuse(reason, QString::fromUtf8(PQresultErrorMessage(result)).trimmed());
    PQclear(result);
    return ok;
}

std::optional<QString> TServerDb::Value(const char *sql, QString *reason)
{
    if (!connection) {
        Refuse(reason, LastError());
        return std::nullopt;
    }
    PGresult *result = PQexec(connection, sql);
    std::optional<QString> value;
    // A field that is SQL NULL comes back as an empty text, not as nullopt. A query without rows
    // is no error to libpq and has no message, hence the reason "no row".
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0 && PQnfields(result) > 0)
        value = QString::fromUtf8(PQgetvalue(result, 0, 0));
    else
        Refuse(reason, PQresultStatus(result) == PGRES_TUPLES_OK
                           ? QStringLiteral("no row")
                           : QString::fromUtf8(PQresultErrorMessage(result)).trimmed());
    PQclear(result);
    return value;
}

bool TestDBCntInfo(const TDBCntInfo &info, QString *reason)
{
    TServerDb db;
    return db.Open(info, reason);
}

QByteArray EncodePassword(const QString &plain)
{
    QByteArray bytes = plain.toUtf8();
    // The cast to uchar keeps bytes above 127 positive before the sum. 'A' goes from 65 to 85, and
    // 240 becomes 260 and wraps to 4.
    for (char &c : bytes)
        c = char((uchar(c) + brindle::kConfigPasswordShift) % 256);
    return bytes;
}

QString DecodePassword(const QByteArray &scrambled)
{
    QByteArray bytes = scrambled;
    // Adding 256 first keeps the difference from going below zero: 4 + 256 - 20 is 240 again, and
    // 85 gives 321, which wraps to 65.
    for (char &c : bytes)
        c = char((uchar(c) + 256 - brindle::kConfigPasswordShift) % 256);
    return QString::fromUtf8(bytes);
}

std::optional<TDBCntInfo> LoadConfigFile(const QString &path)
{
    QFile file(path);
    // The size is checked before anything is read, so a huge file is never loaded into memory.
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() > kConfigFileCap ||
        !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A saved file ends with a line break and therefore splits into six parts, the last one empty.
    // Parts after the fifth are ignored, and a file without the final break still loads.
    QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.size() < 5)
        return std::nullopt;
    // One carriage return at most is cut, so files with plain LF endings load too. Blanks stay,
    // since they may belong to a name or password.
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    bool numeric = false;
    // Any whole number passes here; an unknown type is refused later by ServerAddress.
    const int type = lines[4].trimmed().toInt(&numeric);
    if (!numeric)
        return std::nullopt;
    TDBCntInfo info;
    info.ServerName = QString::fromUtf8(lines[0]);
    info.DBName = QString::fromUtf8(lines[1]);
    info.UserName = QString::fromUtf8(lines[2]);
    info.Password = DecodePassword(lines[3]);
    info.DBType = type;
    return info;
}

void SaveConfigFile(const QString &path, const TDBCntInfo &info)
{
    // A break inside one of these texts would push the following settings onto wrong lines. The
    // password is not checked because its scrambled form holds no break.
    for (const QString *text : {&info.ServerName, &info.DBName, &info.UserName})
        if (text->contains(u'\n') || text->contains(u'\r'))
            throw AppError(QStringLiteral("a setting holds a line break"));
    QByteArray bytes;
    bytes += info.ServerName.toUtf8() + "\r\n";
    bytes += info.DBName.toUtf8() + "\r\n";
    bytes += info.UserName.toUtf8() + "\r\n";
    bytes += EncodePassword(info.Password) + "\r\n";
    bytes += QByteArray::number(info.DBType) + "\r\n";
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QSaveFile file(path);
    // The permissions are narrowed before the password is written, so its bytes are not readable
    // by others in the temporary file. Until commit() renames that file, the old "Config.dat"
    // stays as it was.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(ownerOnly) ||
        file.write(bytes) != bytes.size() || !file.commit())
        throw AppError(file.errorString());
    // Repeated on the final path after the rename; a refusal here does not fail the save, as the
    // new file is already in place.
    QFile::setPermissions(path, ownerOnly);
}
