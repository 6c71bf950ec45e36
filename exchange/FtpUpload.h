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

// How an upload reached its final name.
enum class TFtpUploadWay {
    Renamed,        // sent under a temporary name, renamed once complete
    Direct,         // the server refused the rename: sent under the final name
    DirectPartLeft, // the same, and the server kept the temporary file
};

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
    // renamed over the final name. A server that refuses the rename (a drop
    // folder) gets the bytes again under the final name, and the size it
    // reports for that file must be theirs. Throws AppError with the reason;
    // except on such a server, the final name is then left as it was.
    TFtpUploadWay Upload(const QString &localPath, const QString &folder, const QString &fileName);

    // Temporary remote name of an upload in progress.
    static QString PartName(const QString &fileName) { return fileName + QStringLiteral(".part"); }

private:
    QString BaseUrl() const;
    void Quote(const QStringList &commands);
    // Quote, false on any failure.
    bool TryQuote(const QStringList &commands) noexcept;
    // Stores bytes under remotePath; throws AppError with the reason.
    void Store(const QByteArray &bytes, const QString &remotePath);
    // The size the server reports for a file; -1 when it reports none.
    qint64 RemoteSize(const QString &remotePath);

    TCurlSession FSession;
    QString FHost;
    int FPort = 21;
    QString FUser;
    QString FPassword;
};
