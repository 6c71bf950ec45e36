#include "brindle/ConnectionSettings.h"

#include "platform/AppError.h"
#include "platform/Archive.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <sqlite3.h>

namespace
{
const QString kDbGroup = QStringLiteral("Software/budget");
const QString kAppSvrGroup = QStringLiteral("Software/budget/appsvr/info");

// Config.dat holds five short lines; anything bigger is not ours.
constexpr qint64 kConfigFileCap = 64 * 1024;

// A registry key exists when anything is stored at or below it.
bool HasGroup(QSettings &settings, const QString &group)
{
    settings.beginGroup(group);
    const bool any = !settings.allKeys().isEmpty();
    settings.endGroup();
    return any;
}

QString SqliteMessage(sqlite3 *db, int code)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
}

// The database file a connection string of ours names, or empty with the
// reason.
QString DatabaseFileOf(const QString &connection, QString *reason)
{
    const auto parts = ParseConnectionString(connection);
    if (!parts) {
        *reason = QStringLiteral("connection string does not parse");
        return {};
    }
    const QString provider = parts->value(QStringLiteral("provider")).toLower();
    const QString source = parts->value(QStringLiteral("data source"));
    if (provider == QLatin1String("oraoledb.oracle.1")) {
        if (source.trimmed().isEmpty())
            *reason = QStringLiteral("no data source");
        return source.trimmed().isEmpty() ? QString() : NormalizePath(source);
    }
    if (provider == QLatin1String("sqloledb.1")) {
        const QString catalog = parts->value(QStringLiteral("initial catalog"));
        if (source.trimmed().isEmpty() || !IsFlatEntryName(catalog)) {
            *reason = QStringLiteral("server folder or database name unusable");
            return {};
        }
        return JoinPath(NormalizePath(source), catalog);
    }
    *reason = QStringLiteral("unknown provider");
    return {};
}

// A file that is an SQLite database already: an empty file or another kind
// of file is never taken for one.
bool LooksLikeSqliteFile(const QString &path, QString *reason)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        *reason = QStringLiteral("no database file ") + path;
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(16) != QByteArray("SQLite format 3", 16)) {
        *reason = QStringLiteral("not a database: ") + path;
        return false;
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
    if (info.HostPort.isEmpty())
        info.HostPort = QStringLiteral("211");
    return true;
}

QString QuoteConnectionValue(const QString &value)
{
    const bool plain =
        !value.contains(u';') && !value.contains(u'"') && !value.contains(u'\'') && value.trimmed() == value;
    if (plain)
        return value;
    if (!value.contains(u'"'))
        return u'"' + value + u'"';
    if (!value.contains(u'\''))
        return u'\'' + value + u'\'';
    QString doubled = value;
    doubled.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + doubled + u'"';
}

QString ConnectionString(const TDBCntInfo &info)
{
    const auto q = QuoteConnectionValue;
    switch (info.DBType) {
    case brindle::kSqlServer:
        return QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=True;User ID=%1;Initial Catalog=%2;"
                              "Data Source=%3;Password=%4")
            .arg(q(info.UserName), q(info.DBName), q(info.ServerName), q(info.Password));
    case brindle::kOracle:
        return QStringLiteral(
                   "Provider=OraOLEDB.Oracle.1;Persist Security Info=True;User ID=%1;Data Source=%2;"
                   "Password=%3;Extended Properties=\"\"")
            .arg(q(info.UserName), q(info.DBName), q(info.Password));
    default:
        return {};
    }
}

std::optional<QHash<QString, QString>> ParseConnectionString(const QString &text)
{
    QHash<QString, QString> out;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype semi = text.indexOf(u';', i);
        const qsizetype eq = text.indexOf(u'=', i);
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            // Only an empty segment may go without "=".
            if (!text.mid(i, (semi < 0 ? n : semi) - i).trimmed().isEmpty())
                return std::nullopt;
            i = semi < 0 ? n : semi + 1;
            continue;
        }
        const QString key = text.mid(i, eq - i).trimmed().toLower();
        if (key.isEmpty())
            return std::nullopt;
        i = eq + 1;
        while (i < n && text[i].isSpace())
            ++i;
        QString value;
        if (i < n && (text[i] == u'"' || text[i] == u'\'')) {
            const QChar quote = text[i++];
            bool closed = false;
            while (i < n) {
                if (text[i] == quote) {
                    if (i + 1 < n && text[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            while (i < n && text[i].isSpace())
                ++i;
            if (!closed || (i < n && text[i] != u';'))
                return std::nullopt;
        } else {
            const qsizetype end = semi < 0 ? n : semi;
            value = text.mid(i, end - i).trimmed();
            i = end;
        }
        out.insert(key, value);
        if (i < n)
            ++i;
    }
    return out;
}

TServerDb::~TServerDb()
{
    sqlite3_close(db);
}

bool TServerDb::Open(const TDBCntInfo &info, QString *reason)
{
    QString why;
    sqlite3_close(db);
    db = nullptr;
    const QString file = DatabaseFileOf(ConnectionString(info), &why);
    if (!file.isEmpty() && LooksLikeSqliteFile(file, &why)) {
        const int rc =
            sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        if (rc != SQLITE_OK) {
            why = SqliteMessage(db, rc);
            sqlite3_close(db);
            db = nullptr;
        } else {
            sqlite3_busy_timeout(db, 5000);
            if (!Exec("SELECT count(*) FROM sqlite_master", &why)) {
                sqlite3_close(db);
                db = nullptr;
            }
        }
    }
    if (!db && reason)
        *reason = why;
    return db != nullptr;
}

bool TServerDb::Exec(const char *sql, QString *reason)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK && reason)
        *reason = message ? QString::fromUtf8(message) : SqliteMessage(db, rc);
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

bool TestDBCntInfo(const TDBCntInfo &info, QString *reason)
{
    TServerDb db;
    return db.Open(info, reason);
}

bool CreateUpdaterTable(const QString &databaseFile, QString *reason)
{
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(databaseFile).constData(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    char *message = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db,
                          "CREATE TABLE IF NOT EXISTS Updater (FileName TEXT, FileVer TEXT, FilePos INTEGER, "
                          "FileData1 BLOB, FileData2 BLOB, FileData3 BLOB, FileData4 BLOB, FileData5 BLOB)",
                          nullptr, nullptr, &message);
    if (rc != SQLITE_OK && reason)
        *reason = message ? QString::fromUtf8(message) : SqliteMessage(db, rc);
    sqlite3_free(message);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

QByteArray EncodePassword(const QString &plain)
{
    QByteArray bytes = plain.toUtf8();
    for (char &c : bytes)
        c = char((uchar(c) + brindle::kConfigPasswordShift) % 256);
    return bytes;
}

QString DecodePassword(const QByteArray &scrambled)
{
    QByteArray bytes = scrambled;
    for (char &c : bytes)
        c = char((uchar(c) + 256 - brindle::kConfigPasswordShift) % 256);
    return QString::fromUtf8(bytes);
}

std::optional<TDBCntInfo> LoadConfigFile(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() > kConfigFileCap ||
        !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.size() < 5)
        return std::nullopt;
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    bool numeric = false;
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
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(ownerOnly) ||
        file.write(bytes) != bytes.size() || !file.commit())
        throw AppError(file.errorString());
    QFile::setPermissions(path, ownerOnly);
}
