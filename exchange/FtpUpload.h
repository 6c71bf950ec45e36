#pragma once

// Uploading packs to an FTP server: logging in, listing a folder, and putting
// a local file under a remote name so that a file of that name on the server
// is always whole (the old one or the new one, never a broken transfer).

#include "exchange/CurlSession.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The port the FTP window connects to. Users cannot change it; tests point
// it at a server of their own.
extern int gFtpPort;

struct TFtpEntry {
    QString Name;
    bool IsDir = false;
    qint64 Size = -1;
    QDateTime Modified; // local time, invalid when the server gave none
    QString Owner;
};

// Parses a machine listing (MLSD); "." and ".." are left out.
QList<TFtpEntry> ParseMachineListing(const QByteArray &listing);
// Parses a Unix-style LIST listing, for servers without MLSD.
QList<TFtpEntry> ParseUnixListing(const QByteArray &listing, const QDate &today = QDate::currentDate());

// The folder reached from current by name (a folder name, "..", or an
// absolute path); always absolute, "/" at the top.
QString ResolveRemoteFolder(const QString &current, const QString &name);
// folder + "/" + name, with a single "/" at the root.
QString RemoteFilePath(const QString &folder, const QString &fileName);

class TFtpClient
{
public:
    // An empty user logs in as "Anonymous" with an empty password.
    void SetServer(const QString &host, int port, const QString &user, const QString &password);
    QString UserName() const { return FUser; }

    // Logs in; throws AppError with the server's reply when that fails.
    void Connect();
    // Whether the last exchange with the server ran over TLS.
    bool Secure() const { return FSession.Secure(); }

    // The entries of an absolute folder; throws AppError with the reason.
    QList<TFtpEntry> List(const QString &folder);
    // Uploads localPath as folder/fileName. The bytes go to a temporary name
    // first; only when the server holds all of them is the temporary file
    // renamed over the final name. Throws AppError with the reason; the
    // final name is then left as it was.
    void Upload(const QString &localPath, const QString &folder, const QString &fileName);

    // Temporary remote name of an upload in progress.
    static QString PartName(const QString &fileName) { return fileName + QStringLiteral(".part"); }

private:
    QString BaseUrl() const;
    void Quote(const QStringList &commands);
    void TryQuote(const QStringList &commands) noexcept;

    TCurlSession FSession;
    QString FHost;
    int FPort = 21;
    QString FUser;
    QString FPassword;
};
