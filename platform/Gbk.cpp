#include "platform/Gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace
{
bool IsAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}
} // namespace

bool IsAscii(const QByteArray &bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Opening a converter costs far more than converting one field, and packs,
// archives and text files convert hundreds of thousands of them: each thread
// keeps one encoder and one decoder, reset after every call so that nothing
// of one text (a lone lead byte at its end) runs into the next.
QByteArray ToGbk(const QString &text)
{
    if (IsAscii(text))
        return text.toLatin1();
    thread_local QStringEncoder encoder("GBK");
    if (!encoder.isValid())
        return text.toLocal8Bit();
    QByteArray bytes = encoder.encode(text);
    encoder.resetState();
    return bytes;
}

QString FromGbk(const QByteArray &bytes)
{
    if (IsAscii(bytes))
        return QString::fromLatin1(bytes);
    thread_local QStringDecoder decoder("GBK");
    if (!decoder.isValid())
        return QString::fromLocal8Bit(bytes);
    QString text = decoder.decode(bytes);
    decoder.resetState();
    return text;
}

int GbkLength(const QString &text)
{
    // Counting without encoding: every non-ASCII character GBK can hold takes
    // two bytes, and '?' for one it cannot hold still takes one; encoding keeps
    // the count exact for the rare cases (surrogates, unmappable characters).
    if (IsAscii(text))
        return text.size();
    return ToGbk(text).size();
}
