/*
 * Talks to an FTP server through one libcurl session and turns its directory listings into
 * entries. SetServer only stores the login; after that each request prepares the shared session
 * with a URL, user and password, performs it, and reads its outcome from the same session, so a
 * result must be taken before the next request starts. Listings come back as bytes and go through
 * one of two parsers, depending on which command the server understood. Upload builds on the
 * smaller requests: it stores under a temporary name, compares sizes, renames, and falls back to
 * writing the final name directly when renaming is refused.
 */
#include "exchange/FtpUpload.h"

#include "platform/AppError.h"
#include "platform/Gbk.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTimeZone>

// TFtpClient does not read this itself; it connects to the port given to SetServer.
int gFtpPort = 21;

namespace
{
// Names come as UTF-8 from current servers; older ones send the local code
// page, which for our peers is GBK.
QString DecodeName(const QByteArray &bytes)
{
    // Stateless makes a multi-byte sequence cut off at the end count as an error instead of being
    // held back for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily: the bytes are converted when the result becomes a QString, so
    // hasError means something only after this line.
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return FromGbk(bytes);
}

QList<QByteArray> ListingLines(const QByteArray &listing)
{
    QList<QByteArray> lines;
    for (QByteArray line : listing.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        // A listing that ends in a line break leaves an empty last piece after the split.
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

// Text that goes into a command line must not be able to end it.
void RefuseLineBreaks(const QString &text, const QString &what)
{
    // Every control character is refused, tabs and DEL included, not only CR and LF.
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            throw AppError(what + QStringLiteral("含有控制字符"));
}
} // namespace

QList<TFtpEntry> ParseMachineListing(const QByteArray &listing)
{
    QList<TFtpEntry> entries;
    for (const QByteArray &line : ListingLines(listing)) {
        // The first space ends the facts, so later spaces belong to the name: "type=file;size=12;
        // a b.txt" gives the name "a b.txt". The empty piece after the last semicolon has no "="
        // and is passed over.
        const qsizetype space = line.indexOf(' ');
        if (space < 0)
            continue;
        TFtpEntry entry;
        entry.Name = DecodeName(line.mid(space + 1));
        QString type;
        for (const QByteArray &fact : line.left(space).split(';')) {
            const qsizetype eq = fact.indexOf('=');
            if (eq < 0)
                continue;
            // Fact names are compared in lower case. An owner name wins over a numeric uid in
            // either order: the uid is taken only while Owner is empty, and a later owner name
            // replaces it.
            const QByteArray key = fact.left(eq).toLower();
            const QByteArray value = fact.mid(eq + 1);
            if (key == "type")
                type = QString::fromLatin1(value).toLower();
            else if (key == "size")
                entry.Size = value.toLongLong();
            else if (key == "modify") {
                // Only the 14 digits of date and time are read, which drops a fraction of a
                // second. The digits are UTC, so the zone is set before converting to local time.
                QDateTime utc = QDateTime::fromString(QString::fromLatin1(value.left(14)), "yyyyMMddHHmmss");
                utc.setTimeZone(QTimeZone::utc());
                entry.Modified = utc.toLocalTime();
            } else if (key == "unix.owner" || (key == "unix.uid" && entry.Owner.isEmpty()))
                entry.Owner = DecodeName(value);
        }
        // The type fact can mark the folder itself or its parent even when the name is something
        // other than "." or "..", so both are tested.
        if (type == u"cdir" || type == u"pdir" || entry.Name == u"." || entry.Name == u"..")
            continue;
        entry.IsDir = type == u"dir";
        if (entry.IsDir)
            entry.Size = -1;
        entries << entry;
    }
    return entries;
}

QList<TFtpEntry> ParseUnixListing(const QByteArray &listing, const QDate &today)
{
    static const QStringList months{"jan", "feb", "mar", "apr", "may", "jun",
                                    "jul", "aug", "sep", "oct", "nov", "dec"};
    QList<TFtpEntry> entries;
    for (const QByteArray &line : ListingLines(listing)) {
        // mode links owner group size month day time-or-year name
        QList<QByteArray> fields;
        qsizetype at = 0;
        // Reads eight fields separated by runs of spaces and stops right behind the eighth, so
        // that the name can be taken whole with its own spaces.
        while (fields.size() < 8 && at < line.size()) {
            while (at < line.size() && line[at] == ' ')
                ++at;
            qsizetype end = line.indexOf(' ', at);
            if (end < 0)
                end = line.size();
            fields << line.mid(at, end - at);
            at = end;
        }
        // Drops lines that are not entries, such as a "total 12" heading with its two fields,
        // lines without a name, and kinds other than files, folders and links.
        if (fields.size() < 8 || at + 1 >= line.size() || !QByteArray("-dl").contains(fields[0].left(1)))
            continue;
        TFtpEntry entry;
        entry.Name = DecodeName(line.mid(at + 1));
        // A link is listed as "name -> target"; only the name is kept, and the entry does not
        // count as a folder.
        if (fields[0].startsWith('l')) {
            const qsizetype arrow = entry.Name.indexOf(QStringLiteral(" -> "));
            if (arrow >= 0)
                entry.Name.truncate(arrow);
        }
        if (entry.Name == u"." || entry.Name == u"..")
            continue;
        entry.IsDir = fields[0].startsWith('d');
        entry.Owner = DecodeName(fields[2]);
        entry.Size = entry.IsDir ? -1 : fields[4].toLongLong();
        // "Jan" is found at index 0 and becomes 1; an unknown month gives -1 + 1 = 0, which leaves
        // Modified invalid.
        const int month = int(months.indexOf(QString::fromLatin1(fields[5]).toLower())) + 1;
        const int day = fields[6].toInt();
        // The eighth field holds either a time or a year. With today 2024-01-10, "Dec 28 14:05"
        // first becomes 2024-12-28, which lies ahead, and so ends as 2023-12-28. The one day of
        // slack allows for a server whose clock or zone is ahead.
        if (month > 0 && fields[7].contains(':')) {
            const QTime time = QTime::fromString(QString::fromLatin1(fields[7]), "H:mm");
            QDate date(today.year(), month, day);
            // Without a year the entry lies within the last six months.
            if (date > today.addDays(1))
                date = date.addYears(-1);
            entry.Modified = QDateTime(date, time);
        } else if (month > 0) {
            entry.Modified = QDateTime(QDate(fields[7].toInt(), month, day), QTime(0, 0));
        }
        entries << entry;
    }
    return entries;
}

QString ResolveRemoteFolder(const QString &current, const QString &name)
{
    // An absolute name starts again from the root. From "/a/b", "../c" gives "/a/c", while ".." at
    // the top stays at "/".
    QStringList parts = name.startsWith(u'/') ? QStringList() : current.split(u'/', Qt::SkipEmptyParts);
    for (const QString &part : name.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".")
            continue;
        if (part == u"..") {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts << part;
    }
    return u'/' + parts.join(u'/');
}

QString RemoteFilePath(const QString &folder, const QString &fileName)
{
    return folder == u"/" || folder.isEmpty() ? u'/' + fileName
                                              : (folder.endsWith(u'/') ? folder : folder + u'/') + fileName;
}

void TFtpClient::SetServer(const QString &host, int port, const QString &user, const QString &password)
{
    FHost = host.trimmed();
    FPort = port;
    FUser = user.trimmed();
    // Has to come before the user name is replaced below, since an empty FUser is what tells that
    // the password must be dropped.
    FPassword = FUser.isEmpty() ? QString() : password;
    if (FUser.isEmpty())
        FUser = QStringLiteral("Anonymous");
}

QString TFtpClient::BaseUrl() const
{
    return QStringLiteral("ftp://%1:%2/").arg(FHost).arg(FPort);
}

void TFtpClient::Connect()
{
    // The host goes into the URL as it stands, so it is checked before BaseUrl is used.
    if (!IsPlainHostName(FHost))
        throw AppError(QStringLiteral("服务器名称不合法：") + FHost);
    RefuseLineBreaks(FUser, QStringLiteral("用户名"));
    RefuseLineBreaks(FPassword, QStringLiteral("密码"));
    CURL *curl = FSession.Prepare(BaseUrl());
    // The temporary byte array is gone after this statement; that works because libcurl copies
    // string options.
    curl_easy_setopt(curl, CURLOPT_USERNAME, FUser.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, FPassword.toUtf8().constData());
    // No transfer is asked for, so success means that the server was reached and accepted the
    // login.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // A new login each time: the upload reconnects before it starts.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    const CURLcode code = FSession.Perform();
    if (code != CURLE_OK)
        throw AppError(FSession.Failure(code));
}

QList<TFtpEntry> TFtpClient::List(const QString &folder)
{
    const QString url = BaseUrl() + EncodeRemotePath(folder) + u'/';
    // Runs one listing of the folder; a null command leaves libcurl's default, LIST.
    auto run = [&](const char *command) {
        CURL *curl = FSession.Prepare(url);
        curl_easy_setopt(curl, CURLOPT_USERNAME, FUser.toUtf8().constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, FPassword.toUtf8().constData());
        if (command)
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, command);
        return FSession.Perform();
    };
    CURLcode code = run("MLSD");
    if (code == CURLE_OK)
        return ParseMachineListing(FSession.Received());
    // 500/502: the server does not know MLSD; any other refusal is real.
    const QString reply = FSession.LastReplyCode();
    if (reply != u"500" && reply != u"502")
        throw AppError(FSession.Failure(code));
    code = run(nullptr);
    if (code != CURLE_OK)
        throw AppError(FSession.Failure(code));
    return ParseUnixListing(FSession.Received());
}

// Sends raw FTP commands in order within one request. A refused command ends the sequence and
// throws, unless it starts with "*", which tells libcurl to carry on; Upload uses that to delete a
// final file that may not exist.
void TFtpClient::Quote(const QStringList &commands)
{
    CURL *curl = FSession.Prepare(BaseUrl());
    curl_easy_setopt(curl, CURLOPT_USERNAME, FUser.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, FPassword.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // libcurl keeps a pointer to the list, not a copy, so the list must last until Perform
    // returns.
    curl_easy_setopt(curl, CURLOPT_QUOTE, FSession.MakeList(commands));
    const CURLcode code = FSession.Perform();
    if (code != CURLE_OK)
        throw AppError(FSession.Failure(code));
}

// Swallows every exception, so a cleanup made while another error is being handled cannot replace
// that error.
bool TFtpClient::TryQuote(const QStringList &commands) noexcept
{
    try {
        Quote(commands);
        return true;
    } catch (...) {
        return false;
    }
}

void TFtpClient::Store(const QByteArray &bytes, const QString &remotePath)
{
    CURL *curl = FSession.Prepare(BaseUrl() + EncodeRemotePath(remotePath));
    curl_easy_setopt(curl, CURLOPT_USERNAME, FUser.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, FPassword.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // curl_easy_setopt takes variable arguments, so the size must be passed as exactly curl_off_t.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(bytes.size()));
    FSession.SetUpload(bytes);
    const CURLcode code = FSession.Perform();
    if (code != CURLE_OK)
        throw AppError(FSession.Failure(code));
}

qint64 TFtpClient::RemoteSize(const QString &remotePath)
{
    CURL *curl = FSession.Prepare(BaseUrl() + EncodeRemotePath(remotePath));
    curl_easy_setopt(curl, CURLOPT_USERNAME, FUser.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, FPassword.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // Stays -1 when the request fails, and libcurl also reports -1 for an unknown size, so callers
    // have one value to test.
    curl_off_t stored = -1;
    if (FSession.Perform() == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stored);
    return qint64(stored);
}

TFtpUploadWay TFtpClient::Upload(const QString &localPath, const QString &folder, const QString &fileName)
{
    RefuseLineBreaks(fileName, QStringLiteral("文件名"));
    RefuseLineBreaks(folder, QStringLiteral("目录名"));
    // A slash would place the file in a folder other than the one asked for.
    if (fileName.contains(u'/') || fileName.isEmpty())
        throw AppError(QStringLiteral("文件名不合法：") + fileName);
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("无法读取本地文件：") + file.errorString());
    const QByteArray bytes = file.readAll();
    // readAll returns what it got before an error, so the error state is what shows a short read.
    // The length of bytes is the measure for every later size check.
    if (file.error() != QFileDevice::NoError)
        throw AppError(QStringLiteral("无法读取本地文件：") + file.errorString());
    file.close();

    const QString finalPath = RemoteFilePath(folder, fileName);
    const QString partPath = RemoteFilePath(folder, PartName(fileName));
    const auto shortBy = [&bytes](qint64 stored) {
        return AppError(QStringLiteral("服务器只收到%1字节，文件应有%2字节").arg(stored).arg(bytes.size()));
    };
    try {
        Store(bytes, partPath);
    } catch (const AppError &) {
        TryQuote({QStringLiteral("DELE ") + partPath});
        throw;
    }

    // The server's own count of what it stored, where it gives one.
    const qint64 stored = RemoteSize(partPath);
    // An unknown size (-1) passes here, as the transfer itself reported success. For a file of
    // 1000 bytes, a count of 800 deletes the temporary file and throws.
    if (stored >= 0 && stored != bytes.size()) {
        TryQuote({QStringLiteral("DELE ") + partPath});
        throw shortBy(stored);
    }

    // RNTO must directly follow RNFR on the same connection, so both go in one request.
    if (TryQuote({QStringLiteral("RNFR ") + partPath, QStringLiteral("RNTO ") + finalPath}))
        return TFtpUploadWay::Renamed;
    // Servers that do not rename over an existing file: the old one goes
    // only now that the new one is complete.
    if (TryQuote({QStringLiteral("*DELE ") + finalPath, QStringLiteral("RNFR ") + partPath,
                  QStringLiteral("RNTO ") + finalPath}))
        return TFtpUploadWay::Renamed;

    // A drop folder takes new files but neither renames nor deletes them:
    // the bytes go straight under the final name, and only the server's own
    // count of them shows that the file there is whole.
    const bool partGone = TryQuote({QStringLiteral("DELE ") + partPath});
    // Sends the same bytes from memory, so a local file changed meanwhile makes no difference.
    Store(bytes, finalPath);
    qint64 direct = RemoteSize(finalPath);
    // A server that gives no size for a single file may still show it in the folder listing.
    if (direct < 0) {
        for (const TFtpEntry &entry : List(folder))
            if (entry.Name == fileName && !entry.IsDir)
                direct = entry.Size;
    }
    // Unlike for the temporary file, an unknown size is an error here.
    if (direct < 0)
        throw AppError(QStringLiteral("服务器没有给出文件大小，无法确认文件完整"));
    if (direct != bytes.size())
        throw shortBy(direct);
    return partGone ? TFtpUploadWay::Direct : TFtpUploadWay::DirectPartLeft;
}
