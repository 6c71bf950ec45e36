// The library's data module: its one used connection, to the application
// server, whose getDownFile answers the Updater rows as a JSON data packet
// over HTTP.

#include "brindle/Updater.h"

#include "platform/AppError.h"
#include "platform/Archive.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <curl/curl.h>

namespace
{
// A server that is not there is given up on quickly; one that answers gets a
// bounded time for all the update files.
constexpr long kServerConnectSeconds = 5;
constexpr long kTotalSeconds = 300;
// Far more than every update file of the suite together.
constexpr qsizetype kAnswerCap = qsizetype(256) * 1024 * 1024;
constexpr int kMaxChunks = 5;

struct Received {
    QByteArray bytes;
    bool tooLarge = false;
};

size_t OnReceive(char *data, size_t size, size_t count, void *target)
{
    auto *received = static_cast<Received *>(target);
    const size_t n = size * count;
    if (received->bytes.size() + qsizetype(n) > kAnswerCap) {
        received->tooLarge = true;
        return 0;
    }
    received->bytes.append(data, qsizetype(n));
    return n;
}

struct CurlFree {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
} // namespace

TDownFileAnswer CallGetDownFile(const TAppSvrInfo &server)
{
    TDownFileAnswer answer;
    const QString host = (server.IP.isEmpty() ? server.HostName : server.IP).trimmed();
    bool numeric = false;
    const int port = server.HostPort.trimmed().toInt(&numeric);
    QUrl url;
    url.setScheme(QStringLiteral("http"));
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
    Received received;
    const QByteArray urlText = url.toEncoded();
    CURL *handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, urlText.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // The application server sits in the local network, never behind a proxy.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kServerConnectSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTotalSeconds);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kAnswerCap));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnReceive);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
        (code == CURLE_OPERATION_TIMEDOUT && status == 0)) {
        answer.outcome = TDownFileAnswer::ServerDown;
        answer.reason = QString::fromUtf8(curl_easy_strerror(code));
        return answer;
    }
    if (code != CURLE_OK || status != 200) {
        answer.reason = received.tooLarge ? QStringLiteral("answer too large")
                                          : QString::fromUtf8(curl_easy_strerror(code));
        return answer;
    }
    auto rows = ParseDownFilePacket(received.bytes);
    if (!rows) {
        answer.reason = QStringLiteral("answer is not a data packet");
        return answer;
    }
    answer.outcome = TDownFileAnswer::Rows;
    answer.rows = std::move(*rows);
    return answer;
}

std::optional<QList<QVariantHash>> ParseDownFilePacket(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const QJsonValue rows = document.object().value(QStringLiteral("rows"));
    if (!document.isObject() || !rows.isArray())
        return std::nullopt;
    QList<QVariantHash> out;
    for (const QJsonValue &row : rows.toArray()) {
        if (!row.isObject())
            return std::nullopt;
        QVariantHash fields;
        const QJsonObject object = row.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            fields.insert(it.key().toLower(), it.value().toVariant());
        out << fields;
    }
    return out;
}

TDownFileRow ReadDownFileRow(const QVariantHash &fields)
{
    const auto field = [&fields](const QString &name) {
        const auto it = fields.find(name);
        if (it == fields.end() || it->isNull())
            throw AppError(QStringLiteral("row without ") + name);
        return *it;
    };
    TDownFileRow row;
    row.FileName = field(QStringLiteral("filename")).toString();
    row.FileVer = field(QStringLiteral("filever")).toString();
    bool numeric = false;
    row.FilePos = field(QStringLiteral("filepos")).toInt(&numeric);
    // The name becomes a path below "Temp": only a bare file name will do.
    if (!IsFlatEntryName(row.FileName) || row.FileName.isEmpty())
        throw AppError(QStringLiteral("not a plain file name: ") + row.FileName);
    if (!numeric || row.FilePos < 1 || row.FilePos > kMaxChunks)
        throw AppError(QStringLiteral("bad chunk count"));
    for (int i = 1; i <= row.FilePos; ++i) {
        const auto decoded =
            QByteArray::fromBase64Encoding(field(QStringLiteral("filedata%1").arg(i)).toByteArray(),
                                           QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw AppError(QStringLiteral("chunk is not base64"));
        row.Data += *decoded;
    }
    return row;
}
