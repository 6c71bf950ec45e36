#include "platform/Gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

QByteArray ToGbk(const QString &text)
{
    QStringEncoder encoder("GBK");
    if (!encoder.isValid())
        return text.toLocal8Bit();
    return encoder.encode(text);
}

QString FromGbk(const QByteArray &bytes)
{
    QStringDecoder decoder("GBK");
    if (!decoder.isValid())
        return QString::fromLocal8Bit(bytes);
    return decoder.decode(bytes);
}

int GbkLength(const QString &text)
{
    // Counting without encoding: every non-ASCII character GBK can hold takes
    // two bytes, and '?' for one it cannot hold still takes one; encoding keeps
    // the count exact for the rare cases (surrogates, unmappable characters).
    bool ascii = true;
    for (QChar c : text)
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii)
        return text.size();
    return ToGbk(text).size();
}
