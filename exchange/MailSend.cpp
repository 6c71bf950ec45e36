/*
 * Builds MIME messages and sends them through libcurl, one transfer for each recipient. SendMails
 * reads the attachments and opens the session once, then for each recipient fills in the address
 * tag, builds the message, sets up the transfer and notes the outcome. A failure in the shared
 * preparation does not end the run; it becomes the reason of every recipient. The text helpers
 * keep the message within what mail headers and line lengths allow.
 */
#include "exchange/MailSend.h"

#include "exchange/CurlSession.h"
#include "platform/AppError.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTimeZone>

int gSmtpPort = 25;

namespace
{
// Control characters count as not plain. A subject with a line break is therefore encoded and
// cannot begin a header line of its own.
bool IsPlainAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// base64 in lines of 76 characters, each ended by CRLF.
QByteArray Base64Lines(const QByteArray &bytes)
{
    const QByteArray all = bytes.toBase64();
    QByteArray out;
    // Room for the text and two bytes of line end per line: 100 characters make lines of 76 and
    // 24, and 100 + 2 + 2 = 104 bytes is exactly what is written. Empty input gives no line.
    out.reserve(all.size() + all.size() / 76 * 2 + 2);
    for (qsizetype at = 0; at < all.size(); at += 76)
        out += all.mid(at, 76) + "\r\n";
    return out;
}

// Undoes the folding of EncodeHeaderText, so the parameter stays on one line. A quote would end
// the quoted parameter and a backslash would escape the next character, so both are replaced:
// a"b.zip becomes 'a' plus an apostrophe plus "b.zip" between the outer quotes.
QByteArray QuotedParameter(const QString &value)
{
    QByteArray encoded = EncodeHeaderText(value);
    encoded.replace("\r\n ", " ");
    encoded.replace('"', "'");
    encoded.replace('\\', "/");
    return '"' + encoded + '"';
}

QByteArray MailDate(const QDateTime &date)
{
    // The sign is written apart from the digits because both parts are taken from the absolute
    // value: -330 minutes gives -0530 and 480 gives +0800. The C locale keeps day and month names
    // English, as mail dates require, whatever the user's language is.
    const int offset = date.offsetFromUtc() / 60;
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(offset < 0 ? u'-' : u'+')
                             .arg(std::abs(offset) / 60, 2, 10, QChar(u'0'))
                             .arg(std::abs(offset) % 60, 2, 10, QChar(u'0'));
    return (QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")) + zone).toLatin1();
}
} // namespace

QString ReplaceTag(const QString &text, const QString &tag, const QString &value)
{
    // An empty tag would be found at the same place again and again, and the loop would not end.
    if (tag.isEmpty())
        return text;
    QString out;
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(tag); at >= 0; at = text.indexOf(tag, from)) {
        out += QStringView(text).mid(from, at - from);
        out += value;
        from = at + tag.size();
    }
    out += QStringView(text).mid(from);
    return out;
}

QByteArray EncodeHeaderText(const QString &text)
{
    if (IsPlainAscii(text))
        return text.toLatin1();
    // 75 characters a word: "=?UTF-8?B?" + 60 base64 characters + "?=";
    // 45 bytes fill 60 base64 characters, and no character is cut apart.
    QList<QByteArray> words;
    QByteArray chunk;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is converted as one character, since half of it has no UTF-8 form. A
        // Chinese character usually takes three bytes, so 15 of them fill a word of 45 bytes and
        // the 16th begins the next word.
        const qsizetype width = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray bytes = text.mid(i, width).toUtf8();
        if (chunk.size() + bytes.size() > 45) {
            words << chunk;
            chunk.clear();
        }
        chunk += bytes;
        i += width;
    }
    if (!chunk.isEmpty())
        words << chunk;
    QByteArray out;
    for (const QByteArray &word : words) {
        // Mail readers drop the white space between neighbouring encoded words, so the fold does
        // not show up in the text.
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + word.toBase64() + "?=";
    }
    return out;
}

QByteArray BuildMailMessage(const QString &from, const QString &to, const QString &subject,
                            const QString &htmlBody, const QList<TMailAttachment> &attachments,
                            const QDateTime &date)
{
    // The parts are base64, whose alphabet has no '-', so a boundary line cannot turn up inside
    // their content. The random digits keep boundaries of different messages apart.
    QByteArray boundary = "----=_NextPart_" +
                          QByteArray::number(QRandomGenerator::global()->generate64(), 16) +
                          QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    const QString domain = from.mid(from.indexOf(u'@') + 1);
    QByteArray out;
    out += "From: <" + from.toUtf8() + ">\r\n";
    out += "To: <" + to.toUtf8() + ">\r\n";
    out += "Subject: " + EncodeHeaderText(subject) + "\r\n";
    out += "Date: " + MailDate(date) + "\r\n";
    out += "Message-ID: <" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + '.' +
           QByteArray::number(date.toMSecsSinceEpoch()) + '@' + domain.toUtf8() + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
    out += "\r\nThis is a multi-part message in MIME format.\r\n";

    // gb2312 is what our peers' mail programs expect; text beyond GBK goes
    // as UTF-8 rather than losing characters.
    QStringEncoder gbk("GBK");
    QByteArray body = gbk.encode(htmlBody);
    QByteArray charset = "gb2312";
    // The error state belongs to the encode call just above, so it must be asked after it. One
    // character outside GBK switches the whole body to UTF-8, and the charset label changes
    // together with the bytes.
    if (gbk.hasError()) {
        body = htmlBody.toUtf8();
        charset = "UTF-8";
    }
    out += "\r\n--" + boundary + "\r\n";
    out += "Content-Type: text/html; charset=\"" + charset + "\"\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    out += Base64Lines(body);
    for (const TMailAttachment &attachment : attachments) {
        const QByteArray name = QuotedParameter(attachment.FileName);
        out += "\r\n--" + boundary + "\r\n";
        out += "Content-Type: application/octet-stream; name=" + name + "\r\n";
        out += "Content-Transfer-Encoding: base64\r\n";
        out += "Content-Disposition: attachment; filename=" + name + "\r\n\r\n";
        out += Base64Lines(attachment.Bytes);
    }
    // The two dashes after the boundary mark the end of the last part.
    out += "\r\n--" + boundary + "--\r\n";
    return out;
}

QList<TMailOutcome> SendMails(const TMailJob &job, const std::function<void(int remaining)> &progress)
{
    QList<TMailOutcome> outcomes;
    QList<TMailAttachment> attachments;
    QString unreadable;
    // Files are read once and shared by all messages. The first one that cannot be opened stops
    // the reading and fails every recipient, so that nobody gets a mail with an attachment
    // missing.
    for (const QString &path : job.Attachments) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            unreadable = QStringLiteral("附件无法读取：") + path;
            break;
        }
        attachments << TMailAttachment{QFileInfo(path).fileName(), file.readAll()};
    }
    std::unique_ptr<TCurlSession> session;
    QString noSession;
    try {
        session = std::make_unique<TCurlSession>();
    } catch (const AppError &error) {
        noSession = error.message();
    }
    const QString subject = job.Subject;
    for (int i = 0; i < job.Recipients.size(); ++i) {
        const QString recipient = job.Recipients[i];
        // With three recipients progress gets 3, 2 and 1, also for those that fail before anything
        // is sent.
        if (progress)
            progress(int(job.Recipients.size()) - i);
        TMailOutcome outcome{recipient, false, {}, false};
        if (!unreadable.isEmpty() || !noSession.isEmpty()) {
            outcome.Reason = unreadable.isEmpty() ? noSession : unreadable;
            outcomes << outcome;
            continue;
        }
        // The server name is put into the URL as plain text, so it is checked before the URL is
        // built.
        if (!IsPlainHostName(job.Server)) {
            outcome.Reason = QStringLiteral("服务器名称不合法：") + job.Server;
            outcomes << outcome;
            continue;
        }
        const QByteArray message = BuildMailMessage(job.Sender, recipient, subject,
                                                    ReplaceTag(job.Body, kMailTag, recipient), attachments);
        CURL *curl = session->Prepare(QStringLiteral("smtp://%1:%2").arg(job.Server).arg(job.Port));
        curl_easy_setopt(curl, CURLOPT_USERNAME, job.Sender.toUtf8().constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, job.Password.toUtf8().constData());
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ('<' + job.Sender.toUtf8() + '>').constData());
        // libcurl copies string options, which is why the temporaries above may go, but it keeps
        // just the pointer of a list. This list must last until Perform has returned.
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, session->MakeList({u'<' + recipient + u'>'}));
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        // The option is read as a curl_off_t through a variable argument list, so the cast is
        // needed for the right width.
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
        // Every recipient over a connection of its own, closed afterwards.
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        session->SetUpload(message);
        const CURLcode code = session->Perform();
        outcome.Sent = code == CURLE_OK;
        outcome.Secure = session->Secure();
        if (!outcome.Sent)
            outcome.Reason = session->Failure(code);
        outcomes << outcome;
    }
    return outcomes;
}

QString MailResultLine(const QString &sender, const TMailOutcome &outcome)
{
    QString line = sender + QStringLiteral("-->") + outcome.Recipient;
    if (outcome.Sent)
        return line + QStringLiteral("，发送成功！");
    // The brackets appear just when there is a reason to put in them.
    if (!outcome.Reason.isEmpty())
        line += QStringLiteral("（") + outcome.Reason + QStringLiteral("）");
    return line + QStringLiteral("，发送失败！");
}
