#include "core/Cipher.h"
#include "core/Public.h"
#include "platform/Gbk.h"
#include "platform/Paths.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

namespace
{
std::function<int()> seedSource;

int nextSeed()
{
    if (seedSource)
        return seedSource() & 0xFF;
    return int(QRandomGenerator::global()->bounded(256));
}

QByteArray keyBytes(const QString &key)
{
    return ToGbk(key.isEmpty() ? CipherKeySetting() : key);
}

const char kHexDigits[] = "0123456789ABCDEF";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Value of one or two hex digits; -1 when not hexadecimal.
int hexPair(const char *p, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const int d = hexValue(p[i]);
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value;
}
} // namespace

void SetCipherSeedSource(std::function<int()> source)
{
    seedSource = std::move(source);
}

int NextCipherSeed()
{
    return nextSeed();
}

QByteArray ScrambleBytes(const QByteArray &plain, const QByteArray &key, int seed)
{
    QByteArray out;
    out.resize(2 * (plain.size() + 1));
    char *o = out.data();
    seed &= 0xFF;
    *o++ = kHexDigits[seed >> 4];
    *o++ = kHexDigits[seed & 15];
    const int keyLength = key.size();
    int k = 0;
    for (unsigned char b : plain) {
        const int v = (b + seed) % 255;
        k = (k < keyLength) ? k + 1 : 1;
        seed = v ^ (keyLength ? static_cast<unsigned char>(key[k - 1]) : 0);
        *o++ = kHexDigits[(seed >> 4) & 15];
        *o++ = kHexDigits[seed & 15];
    }
    return out;
}

QByteArray UnscrambleBytes(const QByteArray &scrambled, const QByteArray &key, UnscrambleStatus *status)
{
    if (status)
        *status = UnscrambleStatus::Ok;
    const int n = scrambled.size();
    if (n == 0)
        return {};
    const char *text = scrambled.constData();
    int prev = hexPair(text, qMin(2, n));
    if (prev < 0) {
        if (status)
            *status = UnscrambleStatus::BadFirstPair;
        return {};
    }
    if (n < 3)
        return {};
    QByteArray out;
    out.reserve(n / 2);
    const int keyLength = key.size();
    int k = 0;
    int i = 3; // 1-based position of the pair, as the format counts
    do {
        const int c = hexPair(text + i - 1, qMin(2, n - i + 1));
        if (c < 0) {
            if (status)
                *status = UnscrambleStatus::BadPair;
            return {};
        }
        k = (k < keyLength) ? k + 1 : 1;
        const int x = c ^ (keyLength ? static_cast<unsigned char>(key[k - 1]) : 0);
        out.append(char(x > prev ? x - prev : x + 255 - prev));
        prev = c;
        i += 2;
    } while (i < n);
    return out;
}

QString ScrambleText(const QString &text, const QString &key)
{
    return QString::fromLatin1(ScrambleBytes(ToGbk(text), keyBytes(key), nextSeed()));
}

QString UnscrambleText(const QString &text, const QString &key, bool *ok)
{
    UnscrambleStatus status;
    const QByteArray plain = UnscrambleBytes(text.toLatin1(), keyBytes(key), &status);
    if (ok)
        *ok = status != UnscrambleStatus::BadPair;
    return FromGbk(plain);
}

namespace
{
// Rewrites every line of fileName through transform, via a temporary file
// that replaces fileName only when every line was written.
template <typename Transform> bool rewriteLines(const QString &fileName, Transform transform)
{
    const QString name = ResolvePath(fileName);
    QFile in(name);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(name);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray line;
    line.reserve(4096);
    QByteArray buffer;
    buffer.reserve(1 << 16);
    while (!in.atEnd()) {
        line = in.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        bool ok = true;
        buffer += transform(line, ok);
        if (!ok) {
            out.cancelWriting();
            return false;
        }
        buffer += "\r\n";
        if (buffer.size() >= (1 << 16)) {
            if (out.write(buffer) != buffer.size()) {
                out.cancelWriting();
                return false;
            }
            buffer.clear();
        }
    }
    if (in.error() != QFile::NoError || out.write(buffer) != buffer.size()) {
        out.cancelWriting();
        return false;
    }
    in.close();
    return out.commit();
}
} // namespace

bool EncryptTextFile(const QString &fileName)
{
    const QByteArray key = keyBytes(QString());
    return rewriteLines(
        fileName, [&key](const QByteArray &line, bool &) { return ScrambleBytes(line, key, nextSeed()); });
}

bool DecryptTextFile(const QString &fileName)
{
    const QByteArray key = keyBytes(QString());
    return rewriteLines(fileName, [&key](const QByteArray &line, bool &ok) {
        UnscrambleStatus status;
        QByteArray plain = UnscrambleBytes(line, key, &status);
        // An empty line holds no seed pair: it stands for an empty line, as an
        // extra line end at the end of a file does.
        ok = status == UnscrambleStatus::Ok;
        return plain;
    });
}
