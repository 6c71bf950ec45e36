/*
 * Validates mail addresses and send input, and keeps the sender and a numbered address book in one
 * ini section. The stored book is a count under ReceiveTotal plus the entries RNAME1, RNAME2 and
 * so on, each "name|address", so reader and writer must keep to the same numbering. CheckSendInput
 * stops at the first problem, using CheckEmail for the sender and each recipient and CleanSubject
 * for the subject. MergeRecipients and SplitRecipients work on the comma-separated text of the
 * recipient field.
 */
#include "exchange/AddressBook.h"

#include "core/Public.h"
#include "platform/AppError.h"
#include "platform/IniFile.h"

namespace
{
const QString kSection = QStringLiteral("SMTP SETUP");

QString IniPath()
{
    // Joined without a separator, so this relies on GetAppPath() ending in one.
    return GetAppPath() + kIniFileName;
}
} // namespace

bool CheckEmail(const QString &address)
{
    const QString text = address.trimmed();
    for (QChar c : text)
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7f || c == u'<' || c == u'>' || c == u',' ||
            c == u';')
            return false;
    const qsizetype at = text.indexOf(u'@');
    // at <= 0 covers both a missing "@" (-1) and one with nothing before it (0).
    if (at <= 0 || text.indexOf(u'@', at + 1) >= 0)
        return false;
    // The "." is looked for after the "@", so a dotted name before it passes.
    const qsizetype dot = text.indexOf(u'.', at + 1);
    return dot > at + 1 && dot < text.size() - 1;
}

QString SmtpServerFor(const QString &sender)
{
    const QString text = sender.trimmed();
    const qsizetype at = text.indexOf(u'@');
    return at < 0 ? QString() : QStringLiteral("smtp.") + text.mid(at + 1);
}

TSmtpSettings ReadSmtpSettings()
{
    IniFile ini(IniPath());
    TSmtpSettings settings;
    settings.Smtp = ini.readString(kSection, QStringLiteral("SMTP"));
    settings.UserName = ini.readString(kSection, QStringLiteral("USERNAME"));
    // A missing or non-numeric count converts to 0 and gives an empty book.
    const int total = ini.readString(kSection, QStringLiteral("ReceiveTotal")).toInt();
    for (int i = 1; i <= total; ++i) {
        const QString value = ini.readString(kSection, QStringLiteral("RNAME%1").arg(i));
        // The first bar ends the name and any later one belongs to the address. An entry without a
        // bar is all name, with an empty address.
        const qsizetype bar = value.indexOf(u'|');
        settings.Book << TAddressEntry{bar < 0 ? value : value.left(bar),
                                       bar < 0 ? QString() : value.mid(bar + 1)};
    }
    return settings;
}

void WriteSmtpSettings(const TSmtpSettings &settings)
{
    SetFileAttr(IniPath(), 2);
    IniFile ini(IniPath());
    ini.writeString(kSection, QStringLiteral("SMTP"), settings.Smtp);
    ini.writeString(kSection, QStringLiteral("USERNAME"), settings.UserName);
    // When the book shrinks, the higher RNAME keys are not removed here; the reader ignores them
    // because it stops at this count.
    ini.writeString(kSection, QStringLiteral("ReceiveTotal"), QString::number(settings.Book.size()));
    for (int i = 0; i < settings.Book.size(); ++i)
        ini.writeString(kSection, QStringLiteral("RNAME%1").arg(i + 1),
                        settings.Book[i].Name + u'|' + settings.Book[i].Address);
    if (!ini.save())
        throw AppError(QStringLiteral("配置文件") + kIniFileName +
                       QStringLiteral("无法写入，通讯录未能保存！"));
}

QString MergeRecipients(const QString &field, const QList<TAddressEntry> &book, const QList<bool> &ticked)
{
    QStringList kept;
    for (const QString &item : field.trimmed().split(u',')) {
        if (item.isEmpty())
            continue;
        bool fromBook = false;
        // The comparison is exact: an item typed with a blank after the comma or in other case
        // counts as typed by hand and is kept.
        for (const TAddressEntry &entry : book)
            fromBook = fromBook || entry.Address == item;
        if (!fromBook)
            kept << item;
    }
    for (int i = 0; i < book.size(); ++i)
        if (ticked.value(i))
            kept << book[i].Address;
    return kept.join(u',');
}

QStringList SplitRecipients(const QString &field)
{
    QStringList recipients;
    // SkipEmptyParts drops only items of no length; the test below also drops those made of
    // blanks.
    for (const QString &item : field.trimmed().split(u',', Qt::SkipEmptyParts))
        if (!item.trimmed().isEmpty())
            recipients << item.trimmed();
    return recipients;
}

QString CleanSubject(const QString &subject)
{
    QString text = subject;
    text.remove(u'\r');
    text.remove(u'\n');
    return text.trimmed();
}

std::optional<TSendProblem> CheckSendInput(const QString &sender, const QString &password,
                                           const QString &recipients, const QString &subject,
                                           const QString &body, int attachmentCount)
{
    using P = TSendProblem;
    if (sender.trimmed().isEmpty())
        return P{QStringLiteral("发件人邮箱不能为空！"), P::Sender};
    if (!CheckEmail(sender))
        return P{QStringLiteral("发件人邮箱不合法，请重新输入！"), P::Sender};
    if (password.trimmed().isEmpty())
        return P{QStringLiteral("发件人邮箱密码不能为空！"), P::Password};
    const QString field = recipients.trimmed();
    if (field.isEmpty())
        return P{QStringLiteral("收件人邮箱不能为空，请输入或者从通讯录中选择！"), P::None};
    // Tested before the split, as the empty item after a last comma would otherwise get the less
    // exact message of the loop.
    if (field.endsWith(u','))
        return P{QStringLiteral("收件人邮箱格式非法，请修改！"), P::None};
    for (const QString &item : field.split(u',')) {
        if (item.trimmed().isEmpty())
            return P{QStringLiteral("存在空收件人邮箱，请修改！"), P::None};
        if (!CheckEmail(item))
            return P{item + QStringLiteral(",非法收件人邮箱，请修改！"), P::None};
    }
    if (CleanSubject(subject).isEmpty())
        return P{QStringLiteral("邮件主题不能为空！"), P::Subject};
    // One attachment is enough to make an empty body acceptable.
    if (body.trimmed().isEmpty() && attachmentCount == 0)
        return P{QStringLiteral("不能发送空邮件！"), P::None};
    return std::nullopt;
}
