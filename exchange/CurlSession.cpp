/*
 * Runs FTP and SMTP transfers over one reusable libcurl handle and gathers what the server sends
 * back. Prepare must come first for each transfer: it wipes the previous options, replies,
 * received bytes, upload and lists, so SetUpload and MakeList belong between it and Perform.
 * During Perform libcurl calls the static callbacks with the session as their user data; they fill
 * the reply, the received bytes and the TLS flag, and feed out the upload. Afterwards Failure,
 * LastReplyCode and the accessors read that state, which holds until the next Prepare. Two helpers
 * check host names and encode paths for the URL.
 */
#include "exchange/CurlSession.h"

#include "platform/AppError.h"

#include <QRegularExpression>
#include <QUrl>

#include <cstring>

QString gSendCaFile;

namespace
{
// A server that stops answering is given up on after this long.
constexpr long kConnectSeconds = 15;
constexpr long kReplySeconds = 30;
// A transfer that moves less than a byte a second for this long has stalled.
constexpr long kStallSeconds = 30;
} // namespace

TCurlSession::TCurlSession() : FHandle(curl_easy_init())
{
    // Throwing here skips the destructor, which is right as there is no handle to release.
    if (!FHandle)
        throw AppError(QStringLiteral("无法初始化网络传输组件"));
}

TCurlSession::~TCurlSession()
{
    // The destructor body runs before the members are destroyed, so the handle goes while the
    // error buffer, the lists and the session it points at still exist.
    curl_easy_cleanup(FHandle);
}

CURL *TCurlSession::Prepare(const QString &url)
{
    // The reset comes before the lists are freed, so the handle never holds a pointer to a freed
    // list.
    curl_easy_reset(FHandle);
    FLists.clear();
    FLastReply.clear();
    FReceived.clear();
    FUpload.clear();
    FUploadAt = 0;
    // An empty buffer tells Failure that libcurl left no text of its own.
    FErrorText[0] = 0;
    FSecure = false;
    // libcurl copies string options, so the temporary byte array may end with the statement. The
    // error buffer and the callback data below are kept as plain pointers instead and must outlive
    // the handle's use of them.
    curl_easy_setopt(FHandle, CURLOPT_URL, url.toUtf8().constData());
    // Keeps libcurl from using signals for its time-outs, which does not go well with threads.
    curl_easy_setopt(FHandle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(FHandle, CURLOPT_ERRORBUFFER, FErrorText);
    curl_easy_setopt(FHandle, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(FHandle, CURLOPT_SERVER_RESPONSE_TIMEOUT, kReplySeconds);
    curl_easy_setopt(FHandle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(FHandle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    // STARTTLS / explicit FTPS whenever the server offers it; a certificate
    // that does not check out fails the transfer rather than falling back.
    curl_easy_setopt(FHandle, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    curl_easy_setopt(FHandle, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names the host connected to, not merely that it is valid.
    curl_easy_setopt(FHandle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!gSendCaFile.isEmpty())
        curl_easy_setopt(FHandle, CURLOPT_CAINFO, gSendCaFile.toLocal8Bit().constData());
    curl_easy_setopt(FHandle, CURLOPT_PROTOCOLS_STR, "ftp,smtp");
    curl_easy_setopt(FHandle, CURLOPT_HEADERFUNCTION, &TCurlSession::OnReply);
    curl_easy_setopt(FHandle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(FHandle, CURLOPT_WRITEFUNCTION, &TCurlSession::OnReceive);
    curl_easy_setopt(FHandle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(FHandle, CURLOPT_READFUNCTION, &TCurlSession::OnSend);
    curl_easy_setopt(FHandle, CURLOPT_READDATA, this);
    return FHandle;
}

CURLcode TCurlSession::Perform()
{
    return curl_easy_perform(FHandle);
}

QString TCurlSession::Failure(CURLcode code) const
{
    const QString own =
        FErrorText[0] ? QString::fromUtf8(FErrorText) : QString::fromUtf8(curl_easy_strerror(code));
    // A success reply such as "226" says nothing about the failure, so only a 4xx or 5xx line
    // replaces libcurl's text.
    const QString reply = LastReply();
    // Replies that start with 4 or 5 are the server's refusal; quote it.
    if (!reply.isEmpty() && (reply.startsWith(u'4') || reply.startsWith(u'5')))
        return reply;
    return own;
}

QString TCurlSession::LastReplyCode() const
{
    return FLastReply.left(3);
}

void TCurlSession::SetUpload(const QByteArray &bytes)
{
    FUpload = bytes;
    FUploadAt = 0;
}

// libcurl does not copy lists, so FLists owns each one until the next Prepare or the end of the
// session. No items give a null list.
curl_slist *TCurlSession::MakeList(const QStringList &items)
{
    curl_slist *list = nullptr;
    for (const QString &item : items) {
        curl_slist *grown = curl_slist_append(list, item.toUtf8().constData());
        if (!grown) {
            // A failed append leaves the earlier list untouched and still owned here, so it has to
            // be freed before throwing.
            curl_slist_free_all(list);
            throw AppError(QStringLiteral("内存不足"));
        }
        list = grown;
    }
    FLists.emplace_back(list);
    return list;
}

size_t TCurlSession::OnReply(char *data, size_t size, size_t count, void *self)
{
    auto *session = static_cast<TCurlSession *>(self);
    const QString line = QString::fromUtf8(data, qsizetype(size * count)).trimmed();
    // A multi-line reply ends with "code text"; continuation lines are kept
    // only until the final one arrives.
    if (!line.isEmpty())
        session->FLastReply = line;
    // Asked again at each reply, because the first replies may arrive before the connection
    // switches to TLS. Once set, the flag stays until the next Prepare.
    curl_tlssessioninfo *tls = nullptr;
    if (curl_easy_getinfo(session->FHandle, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls && tls->internals)
        session->FSecure = true;
    return size * count;
}

size_t TCurlSession::OnReceive(char *data, size_t size, size_t count, void *self)
{
    static_cast<TCurlSession *>(self)->FReceived.append(data, qsizetype(size * count));
    // Any other count would make libcurl abort the transfer with a write error.
    return size * count;
}

size_t TCurlSession::OnSend(char *data, size_t size, size_t count, void *self)
{
    auto *session = static_cast<TCurlSession *>(self);
    const qsizetype room = qsizetype(size * count);
    // With 10 bytes to send and room for 4, the calls hand out 4, 4, 2 and then 0, and libcurl
    // takes 0 as the end of the upload.
    const qsizetype n = std::min(room, session->FUpload.size() - session->FUploadAt);
    std::memcpy(data, session->FUpload.constData() + session->FUploadAt, size_t(n));
    session->FUploadAt += n;
    return size_t(n);
}

bool IsPlainHostName(const QString &host)
{
    // The first and last characters must be letters or digits, so "-a" fails. A ":", "/" or "@"
    // fails as well, which keeps ports, paths and user names out of the host part.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    static const QRegularExpression v6(QStringLiteral("^\\[[0-9A-Fa-f:.]+\\]$"));
    return name.match(host).hasMatch() || v6.match(host).hasMatch();
}

QString EncodeRemotePath(const QString &absolutePath)
{
    // In an FTP URL a plain leading slash only ends the host part, leaving the path relative to
    // the login directory; "%2F" makes it start at the root. "/a b/c" becomes "%2Fa%20b/c", and
    // "/" alone becomes "%2F".
    QString out = QStringLiteral("%2F");
    // Doubled and trailing slashes vanish here, so "/pub/" gives "%2Fpub".
    const QStringList parts = absolutePath.split(u'/', Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += u'/';
        out += QString::fromLatin1(QUrl::toPercentEncoding(parts[i]));
    }
    return out;
}
