// The library's data module: its one used connection, to the application
// server, whose getDownFile answers the Updater rows over HTTP or HTTPS. The
// answer is read as it arrives and each wanted file goes straight to its zip
// in the temporary folder, so memory stays the same for any file size.

#include "brindle/Updater.h"

#include "platform/Archive.h"
#include "platform/Paths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <curl/curl.h>

namespace
{
// A server that is not there is given up on soon; one that answers may take
// as long as it needs while the data keep coming.
constexpr long kServerConnectSeconds = 10;
// Used with a limit of one byte per second: the transfer ends when it stays slower than that for
// this long.
constexpr long kStalledSeconds = 60;
// A row's FilePos must lie between 1 and this, and its Sizes must have exactly that many entries.
constexpr int kMaxChunks = 5;
// A row's line names a file and its sizes; anything longer is no answer.
constexpr qsizetype kMaxLine = 64 * 1024;
// Enough of a refusal's text to give its reason.
constexpr qsizetype kMaxReason = 1024;

// Lets a unique_ptr own the handle, so that every return from CallGetDownFile releases it.
struct CurlFree {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};

// What OnReceive needs between calls. It owns neither the handle nor the reader; both live in
// CallGetDownFile for as long as the transfer runs. A status of 0 means that no body data have
// arrived yet.
struct Transfer {
    CURL *handle = nullptr;
    TDownFileReader *reader = nullptr;
    long status = 0;
    QByteArray refusal; // the body of an answer other than 200
};

// Called by curl for each piece of the body. Returning anything but the number of bytes offered
// makes curl abort with a write error, which is how a full refusal text or a failed reader stops
// the transfer.
size_t OnReceive(char *data, size_t size, size_t count, void *target)
{
    auto *transfer = static_cast<Transfer *>(target);
    const size_t n = size * count;
    // The status line comes before the body, so the first piece is early enough to ask, and once
    // is enough.
    if (transfer->status == 0)
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &transfer->status);
    if (transfer->status != 200) {
        // Each piece adds at most 1,024 bytes and the transfer stops once that many are held, so
        // the text stays below 2,048 bytes however long the error page is.
        transfer->refusal.append(data, qsizetype(std::min<size_t>(n, kMaxReason)));
        return transfer->refusal.size() < kMaxReason ? n : 0;
    }
    return transfer->reader->Feed(data, qsizetype(n)) ? n : 0;
}

// Finds the key as the server spelled it, so that "filename" answers for "FileName". Without a
// match the name itself comes back, and the lookup then gives an undefined value that the caller's
// type checks reject.
QString KeyLike(const QJsonObject &object, const QString &name)
{
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.key();
    return name;
}

// The server's own words, when it gave a reason, else the status.
QString RefusalReason(long status, const QByteArray &body)
{
    // Line breaks are folded into spaces. A body that opens with an angle bracket is taken for an
    // HTML page and replaced by the status; plain text such as "no such version" with status 503
    // becomes "no such version (503)".
    QString text = QString::fromUtf8(body).simplified();
    if (text.startsWith(u'<') || text.isEmpty())
        text = QStringLiteral("application server answered %1").arg(status);
    else
        text += QStringLiteral(" (%1)").arg(status);
    return text;
}
} // namespace

TDownFileReader::TDownFileReader(const QString &zipFolder, Wanted wanted)
    : folder(zipFolder), wanted(std::move(wanted))
{
}

TDownFileReader::~TDownFileReader()
{
    // Closes a zip left open but does not delete it; removing files is left to Discard.
    if (zip)
        zip->close();
}

// Keeps the first reason, since later failures are only its consequences, and stays failed for
// good. It returns false so that callers can fail and return in one statement.
bool TDownFileReader::fail(const QString &why)
{
    if (!failed)
        reason = why;
    failed = true;
    return false;
}

// Takes the answer in pieces cut at any point. It alternates between a JSON line, gathered in
// line, and the file bytes that line announced, counted down in remaining. After a row with sizes
// 3 and 5, the next 8 bytes are file data and the ninth begins a new line.
bool TDownFileReader::Feed(const char *data, qsizetype size)
{
    while (size > 0 && !failed) {
        // Even a single byte after the End line makes the answer invalid.
        if (ended)
            return fail(QStringLiteral("answer goes on after its end"));
        if (remaining > 0) {
            const qsizetype take = qsizetype(std::min<qint64>(remaining, size));
            // Without an open zip the bytes belong to a row that is unwanted or has a problem.
            // They are still counted off, or the next line would be looked for inside file data.
            if (zip && zip->write(data, take) != take)
                return fail(QStringLiteral("cannot write ") + zip->fileName() + u' ' + zip->errorString());
            remaining -= take;
            data += take;
            size -= take;
            if (remaining == 0 && zip) {
                // Flushed before closing so that a write error held back by buffering, such as a
                // full disk, is still noticed.
                const bool flushed = zip->flush();
                zip->close();
                zip.reset();
                // The zip object is gone by now, so the path comes from the last row, which is the
                // one whose data have just ended.
                if (!flushed)
                    return fail(QStringLiteral("cannot write ") + rows.last().ZipPath);
            }
            continue;
        }
        const char *newline = static_cast<const char *>(memchr(data, '\n', size_t(size)));
        const qsizetype take = newline ? qsizetype(newline - data) + 1 : size;
        // Checked before appending, so an endless line cannot grow the buffer beyond the limit.
        // The newline counts towards it.
        if (line.size() + take > kMaxLine)
            return fail(QStringLiteral("answer is not a data packet"));
        line.append(data, take);
        data += take;
        size -= take;
        if (newline && !takeLine())
            return false;
    }
    return !failed;
}

// Handles one complete line, which is either the End line or a row. A line that breaks the format
// fails the whole answer, whereas a fault in a row's own fields is only noted in Problem and its
// data are skipped.
bool TDownFileReader::takeLine()
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    // Emptied at once, because Finish takes a leftover here for a line cut short.
    line.clear();
    if (!document.isObject())
        return fail(QStringLiteral("answer is not a data packet"));
    const QJsonObject object = document.object();
    const QJsonValue end = object.value(QStringLiteral("End"));
    // End carries the number of rows sent. It must equal the rows received, so an End of 3 after
    // two rows is refused.
    if (end.isDouble()) {
        if (end.toInteger(-1) != rows.size())
            return fail(QStringLiteral("answer is not a data packet"));
        ended = true;
        return true;
    }
    const auto field = [&object](const char *name) {
        return object.value(KeyLike(object, QLatin1String(name)));
    };
    const QJsonValue sizes = field("Sizes");
    if (!sizes.isArray())
        return fail(QStringLiteral("answer is not a data packet"));
    TDownFileRow row;
    qint64 total = 0;
    for (const QJsonValue &value : sizes.toArray()) {
        // A null size adds no bytes here and is reported as the row's problem further down. A
        // value that is not a whole number becomes -1 and fails the answer, because without its
        // length the next line could not be found.
        const qint64 bytes = value.isNull() ? 0 : value.toInteger(-1);
        if (bytes < 0 || total > std::numeric_limits<qint64>::max() / 2)
            return fail(QStringLiteral("answer is not a data packet"));
        total += bytes;
    }
    const QJsonArray chunkSizes = sizes.toArray();
    const QJsonValue name = field("FileName");
    const QJsonValue version = field("FileVer");
    const QJsonValue chunks = field("FilePos");
    row.FileName = name.toString();
    row.FileVer = version.toString();
    // A number that is not whole becomes 0, which the range check below turns down.
    row.FilePos = chunks.toInt(0);
    // Only the first problem found is kept. The sizes have already been read by now, so even a bad
    // row's data can be skipped and the rows after it still count.
    if (!name.isString())
        row.Problem = QStringLiteral("row without filename");
    else if (!version.isString())
        row.Problem = QStringLiteral("row without filever");
    // The name becomes a path below "Temp": only a bare file name will do.
    else if (!IsFlatEntryName(row.FileName) || row.FileName.isEmpty())
        row.Problem = QStringLiteral("not a plain file name: ") + row.FileName;
    else if (!chunks.isDouble() || row.FilePos < 1 || row.FilePos > kMaxChunks ||
             chunkSizes.size() != row.FilePos)
        row.Problem = QStringLiteral("bad chunk count");
    // Chunks are numbered from 1 in the message: sizes of 10 and null give "row without
    // filedata2".
    for (qsizetype i = 0; i < chunkSizes.size() && row.Problem.isEmpty(); ++i)
        if (chunkSizes[i].isNull())
            row.Problem = QStringLiteral("row without filedata%1").arg(i + 1);
    // The caller's test sees only rows without a problem, so it can rely on the name and version
    // being there.
    if (row.Problem.isEmpty() && wanted(row)) {
        // A name that comes twice keeps each row's zip apart until unzipped.
        row.ZipPath = JoinPath(folder, row.FileName + QStringLiteral(".zip"));
        // Three rows named a.dll are stored as a.dll.zip, a.dll.2.zip and a.dll.3.zip.
        for (int n = 2; zipPaths.contains(row.ZipPath); ++n)
            row.ZipPath = JoinPath(folder, row.FileName + QStringLiteral(".%1.zip").arg(n));
        zipPaths.insert(row.ZipPath);
        zip = std::make_unique<QFile>(row.ZipPath);
        if (!zip->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(QStringLiteral("cannot write ") + row.ZipPath + u' ' + zip->errorString());
        // Feed closes a zip when its last byte is written. With no bytes to come that moment would
        // not arrive, so the empty file is closed here.
        if (total == 0) {
            zip->close();
            zip.reset();
        }
    }
    // Added before its data arrive, so that Feed can name the zip in an error and Discard can find
    // a half-written one. Unwanted and faulty rows are added too, with an empty ZipPath.
    rows << row;
    remaining = total;
    return true;
}

// To be called when the transfer is over, since Feed cannot tell a pause from the end. A missing
// End line, file bytes still owed or half a line all mean that the answer was cut short.
bool TDownFileReader::Finish()
{
    if (!failed && (!ended || remaining > 0 || !line.isEmpty()))
        fail(QStringLiteral("answer cut short"));
    return !failed;
}

// Removes every zip written so far, finished ones included. The open one is closed first, because
// Windows does not delete a file that is still open.
void TDownFileReader::Discard()
{
    if (zip) {
        zip->close();
        zip.reset();
    }
    for (const TDownFileRow &row : std::as_const(rows))
        if (!row.ZipPath.isEmpty())
            QFile::remove(row.ZipPath);
}

// Ends in one of three ways: ServerDown with curl's reason, Rows with the rows received, or a
// reason alone, with the outcome left at its initial value.
TDownFileAnswer CallGetDownFile(const TAppSvrInfo &server, const QString &zipFolder,
                                const TDownFileReader::Wanted &wanted)
{
    TDownFileAnswer answer;
    // A host name written as https://name asks for TLS: the certificate must
    // be valid for that name; the address, when given, is where it is found.
    QString host = server.HostName.trimmed();
    bool tls = false;
    for (const QLatin1String scheme : {QLatin1String("https://"), QLatin1String("http://")})
        if (host.startsWith(scheme, Qt::CaseInsensitive)) {
            tls = scheme.size() == 8;
            host = host.mid(scheme.size());
            while (host.endsWith(u'/'))
                host.chop(1);
        }
    const QString address = server.IP.trimmed();
    // Without TLS a given address simply replaces the name. With TLS the name must stay in the
    // URL, since the certificate is checked against it.
    if (!tls && !address.isEmpty())
        host = address;
    bool numeric = false;
    const int port = server.HostPort.trimmed().toInt(&numeric);
    QUrl url;
    url.setScheme(tls ? QStringLiteral("https") : QStringLiteral("http"));
    // Strict mode makes a malformed host invalidate the URL instead of being corrected, and the
    // check below catches that.
    url.setHost(host, QUrl::StrictMode);
    url.setPort(port);
    url.setPath(QStringLiteral("/getDownFile"));
    if (!numeric || port <= 0 || port > 65535 || host.isEmpty() || !url.isValid() || url.host().isEmpty()) {
        answer.reason = QStringLiteral("application server address unusable");
        return answer;
    }

    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        answer.reason = QStringLiteral("no network transfer");
        return answer;
    }
    TDownFileReader reader(zipFolder, wanted);
    Transfer transfer;
    transfer.handle = curl.get();
    transfer.reader = &reader;
    const QByteArray urlText = url.toEncoded();
    CURL *handle = curl.get();
    curl_slist *resolve = nullptr;
    if (tls && !address.isEmpty()) {
        // Has curl's form of name, port and address separated by colons. An IPv6 address contains
        // colons itself and therefore goes in brackets.
        const QByteArray entry = (url.host() + u':' + QString::number(port) + u':' +
                                  (address.contains(u':') ? u'[' + address + u']' : address))
                                     .toUtf8();
        // Curl does not copy this list, so it is freed only after the transfer has run. Freeing it
        // when it is null does nothing.
        resolve = curl_slist_append(nullptr, entry.constData());
        curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve);
    }
    curl_easy_setopt(handle, CURLOPT_URL, urlText.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, tls ? "https" : "http");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // The application server sits in the local network, never behind a proxy.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kServerConnectSeconds);
    // No bound on the whole transfer, which grows with the files; an answer
    // that stops coming is given up on.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStalledSeconds);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnReceive);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    char curlError[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, curlError);
    const CURLcode code = curl_easy_perform(handle);
    curl_slist_free_all(resolve);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // Curl's detailed message is preferred; the buffer starts empty, so an unwritten one falls
    // back to the general text for the code.
    const QString curlReason = QString::fromUtf8(*curlError ? curlError : curl_easy_strerror(code));
    // A timeout counts as a server that is down only if no status came; after that it is a broken
    // answer. No zips need removing here, because OnReceive hands data to the reader only after a
    // status of 200.
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
        (code == CURLE_OPERATION_TIMEDOUT && status == 0)) {
        answer.outcome = TDownFileAnswer::ServerDown;
        answer.reason = curlReason;
        return answer;
    }
    // The order matters. When OnReceive stops the transfer, curl reports just a write error, so
    // the server's refusal and the reader's own reason are looked at before curl's. Finish is
    // asked only when nothing else went wrong.
    if (status != 200 && status != 0)
        answer.reason = RefusalReason(status, transfer.refusal);
    else if (!reader.reason.isEmpty())
        answer.reason = reader.reason;
    else if (code != CURLE_OK)
        answer.reason = curlReason;
    else if (!reader.Finish())
        answer.reason = reader.reason;
    if (!answer.reason.isEmpty()) {
        // One failure drops the whole answer, so the caller does not get part of the files.
        reader.Discard();
        return answer;
    }
    answer.outcome = TDownFileAnswer::Rows;
    // From here on the zips belong to the caller, as the reader's destructor leaves them in place.
    answer.rows = std::move(reader.rows);
    return answer;
}
