#pragma once

// Where the library finds its two servers and how it tests the database:
// the user's settings under "Software/budget" (server database) and
// "Software/budget/dbdetail/info" (application server), written by other
// programs of the suite and only read here, and "Config.dat" beside the
// calling program, written by the settings dialog.
//
// The server database is a PostgreSQL database. An Oracle data source is
// read in the easy-connect form "host[:port]/database"; for SQL Server the
// server name is "host[:port]" (or "host,port") and the database name names
// the database. User name and password are the database login.

#include <QString>

#include <memory>
#include <optional>

class QSettings;
struct pg_conn;

struct TDBCntInfo {
    QString ServerName;
    QString DBName;
    QString UserName;
    QString Password;
    int DBType = 0; // 0 SQL Server, 1 Oracle
};

// The application server's address as the settings hold it.
struct TAppSvrInfo {
    QString HostName;
    QString IP;
    QString HostPort;
};

namespace brindle
{
inline constexpr int kSqlServer = 0;
inline constexpr int kOracle = 1;

// Every reader and writer of "Config.dat" uses this amount. 20 moves no byte
// of UTF-8 text onto a line break (only 0xF6 and 0xF9, which UTF-8 never
// uses, would land on LF and CR), so any password keeps the file's five lines.
inline constexpr int kConfigPasswordShift = 20;

// The folder of the calling program's executable, where "Config.dat", the
// client records and the folders "Temp" and "UFiles" live; the environment
// variable PELLMARSH_BRINDLE_FOLDER names another one (tests).
QString ProgramFolder();
QString ConfigFilePath();

// The user's settings that stand in for the registry.
std::unique_ptr<QSettings> UserSettings();
} // namespace brindle

// The server database settings of "Software/budget" (always Oracle); false
// and info untouched when the group is missing.
bool ReadDBCntInfo(TDBCntInfo &info);
// The application server of "Software/budget/dbdetail/info"; false when the
// group is missing.
bool GetAppSvrInfo(TAppSvrInfo &info);

// Where and as whom the server database of a TDBCntInfo is reached.
struct TServerAddress {
    QString Host;
    int Port = 5432;
    QString Database;
    QString UserName;
    QString Password;
};
// The address of info; nullopt with the reason in *reason when the settings
// do not name a host and a database (or the type is unknown).
std::optional<TServerAddress> ServerAddress(const TDBCntInfo &info, QString *reason = nullptr);

// Tests the settings: a connection with their login opens (and is closed
// again). false with the server's reason in *reason.
bool TestDBCntInfo(const TDBCntInfo &info, QString *reason = nullptr);

// An open connection to the server database of info; closes on destruction.
class TServerDb
{
public:
    TServerDb() = default;
    ~TServerDb();
    TServerDb(const TServerDb &) = delete;
    TServerDb &operator=(const TServerDb &) = delete;

    bool Open(const TDBCntInfo &info, QString *reason = nullptr);
    pg_conn *Handle() const { return connection; }
    bool IsOpen() const { return connection != nullptr; }
    // Runs a statement without parameters; false with the server's reason
    // in *reason.
    bool Exec(const char *sql, QString *reason = nullptr);
    // The first field of the first row of a query; nullopt with the reason.
    std::optional<QString> Value(const char *sql, QString *reason = nullptr);
    // The connection's last error, trimmed.
    QString LastError() const;

private:
    pg_conn *connection = nullptr;
};

// The scrambling of the password line of "Config.dat": every byte of the
// password's UTF-8 form moved up by kConfigPasswordShift (modulo 256).
QByteArray EncodePassword(const QString &plain);
QString DecodePassword(const QByteArray &scrambled);

// "Config.dat": five lines (server name, database name, user name, scrambled
// password, database type). nullopt when the file is missing, unreadable,
// short or its fifth line is not a number.
std::optional<TDBCntInfo> LoadConfigFile(const QString &path);
// Replaces the file through a temporary one, readable by the owner only;
// throws AppError when it cannot.
void SaveConfigFile(const QString &path, const TDBCntInfo &info);
