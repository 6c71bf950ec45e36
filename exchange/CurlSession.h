#pragma once

// One libcurl handle with what every transfer of the FTP and e-mail windows
// needs: time-outs so a silent server never hangs the window, TLS whenever
// the server offers it (with the certificate checked), the server's replies
// kept so a failure can say what the server said, and no logging at all, so
// passwords never reach a log.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <curl/curl.h>

#include <memory>

// Certificate authorities trusted for TLS besides the system's; empty in the
// program. Tests point it at the certificate of their own server.
extern QString gSendCaFile;

class TCurlSession
{
public:
    TCurlSession();
    ~TCurlSession();
    TCurlSession(const TCurlSession &) = delete;
    TCurlSession &operator=(const TCurlSession &) = delete;

    // Clears the options of the last transfer (the open connection stays for
    // reuse) and sets the common ones.
    CURL *Prepare(const QString &url);
    // Runs the transfer; CURLE_OK or the failure, whose text Failure() gives.
    CURLcode Perform();
    // Why the last transfer failed: the server's last reply when it gave one,
    // else libcurl's own account of it.
    QString Failure(CURLcode code) const;
    // The first three characters of the last reply ("530"), or empty.
    QString LastReplyCode() const;
    QString LastReply() const { return FLastReply; }
    // Whether the last transfer ran over TLS.
    bool Secure() const { return FSecure; }

    // Bytes received by the last transfer (listings).
    const QByteArray &Received() const { return FReceived; }
    // Body of the next upload.
    void SetUpload(const QByteArray &bytes);

    // Keeps a command list alive for the next transfer (QUOTE and the like).
    curl_slist *MakeList(const QStringList &items);

private:
    static size_t OnReply(char *data, size_t size, size_t count, void *self);
    static size_t OnReceive(char *data, size_t size, size_t count, void *self);
    static size_t OnSend(char *data, size_t size, size_t count, void *self);

    CURL *FHandle = nullptr;
    char FErrorText[CURL_ERROR_SIZE] = {};
    QString FLastReply;
    bool FSecure = false;
    QByteArray FReceived;
    QByteArray FUpload;
    qsizetype FUploadAt = 0;
    struct ListFree {
        void operator()(curl_slist *list) const { curl_slist_free_all(list); }
    };
    std::vector<std::unique_ptr<curl_slist, ListFree>> FLists;
};

// A host name or address as typed: letters, digits, '.', '-', or an IPv6
// address in brackets. Anything else could change what the URL means.
bool IsPlainHostName(const QString &host);
// "%2F"-rooted URL path of an absolute remote path, each segment encoded.
QString EncodeRemotePath(const QString &absolutePath);
