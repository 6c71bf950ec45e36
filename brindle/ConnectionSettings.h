#pragma once

// Where the library finds its two servers and how it tests the database:
// the user's settings under "Software/budget" (server database) and
// "Software/budget/appsvr/info" (application server), written by other
// programs of the suite and only read here, and "Config.dat" beside the
// calling program, written by the settings dialog.
//
// The server database is an SQLite file named by the connection string: the
// Oracle data source is the file's path; for SQL Server the server name is a
// folder and the database name a file in it. User name and password travel
// in the string but a file database asks for neither.

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

class QSettings;
struct sqlite3;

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
// The application server of "Software/budget/appsvr/info"; false when the
// group is missing.
bool GetAppSvrInfo(TAppSvrInfo &info);

// The ADO connection string of info; empty for an unknown database type.
QString ConnectionString(const TDBCntInfo &info);
// A value as the connection-string syntax needs it: quoted when it holds
// ";", a quote or outer blanks.
QString QuoteConnectionValue(const QString &value);
// Keys (lower case) and values of a connection string; nullopt when it does
// not parse.
std::optional<QHash<QString, QString>> ParseConnectionString(const QString &text);

// Tests the settings: the database file named by their connection string
// must exist and be an SQLite database that opens for writing. false with the
// reason in *reason.
bool TestDBCntInfo(const TDBCntInfo &info, QString *reason = nullptr);

// An open handle on the server database of info (tested as above); closes on
// destruction.
class TServerDb
{
public:
    TServerDb() = default;
    ~TServerDb();
    TServerDb(const TServerDb &) = delete;
    TServerDb &operator=(const TServerDb &) = delete;

    bool Open(const TDBCntInfo &info, QString *reason = nullptr);
    sqlite3 *Handle() const { return db; }
    bool IsOpen() const { return db != nullptr; }
    // Runs sql without parameters; false with the reason in *reason.
    bool Exec(const char *sql, QString *reason = nullptr);

private:
    sqlite3 *db = nullptr;
};

// Creates the table Updater in the SQLite file when it is not there yet
// (creating the file too): what a server's setup does once. The library
// itself never creates it.
bool CreateUpdaterTable(const QString &databaseFile, QString *reason = nullptr);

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
