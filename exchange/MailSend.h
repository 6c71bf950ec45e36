#pragma once

// Mailing packs: one message of its own to each recipient over a connection
// of its own, so a refusal of one recipient is reported on that recipient
// and the others still get theirs.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The port of the mail server. Users cannot change it; tests point it at a
// server of their own.
extern int gSmtpPort;

// Placeholder of the message text that becomes each recipient's address.
inline const QString kMailTag = QStringLiteral("<%mail%>");

// text with every tag replaced by value; inserted text is not searched again.
QString ReplaceTag(const QString &text, const QString &tag, const QString &value);

// A header value as RFC 2047 encoded words (UTF-8, base64), each at most 75
// characters, folded onto continuation lines; plain ASCII stays as it is.
QByteArray EncodeHeaderText(const QString &text);

struct TMailAttachment {
    QString FileName;
    QByteArray Bytes;
};

// The whole message: an HTML text part (gb2312 unless the text needs more)
// and the attachments, all base64, in a multipart/mixed body.
QByteArray BuildMailMessage(const QString &from, const QString &to, const QString &subject,
                            const QString &htmlBody, const QList<TMailAttachment> &attachments,
                            const QDateTime &date = QDateTime::currentDateTime());

struct TMailJob {
    QString Server;
    int Port = 25;
    QString Sender;
    QString Password;
    QString Subject;
    QString Body;            // may hold kMailTag
    QStringList Attachments; // local paths
    QStringList Recipients;
};

struct TMailOutcome {
    QString Recipient;
    bool Sent = false;
    QString Reason; // the server's reply or the local failure, when not sent
    bool Secure = false;
};

// Sends to every recipient in order; progress gets the number of recipients
// not yet handled before each one. Never throws for a single recipient.
QList<TMailOutcome> SendMails(const TMailJob &job, const std::function<void(int remaining)> &progress = {});

// One line of the summary: sender-->recipient，发送成功！ or, with the
// reason in brackets before it, ，发送失败！
QString MailResultLine(const QString &sender, const TMailOutcome &outcome);
