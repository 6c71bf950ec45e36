/*
 * Turns bytes into hexadecimal text and back with a seeded, key-dependent chain, and applies this
 * to strings and whole text files. The text starts with a pair holding the seed, followed by one
 * pair per plain byte, and each pair depends on the one before it. AppendScrambled and
 * UnscrambleInto do the work on bytes; the text functions convert through GBK around them, and the
 * file functions run them line by line through rewriteLines. An empty key argument in the text
 * functions selects CipherKeySetting(), which the file functions use too.
 */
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

} // namespace

// An empty function brings back the random generator.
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
    AppendScrambled(out, plain, key, seed);
    return out;
}

// Appends 2 * (size + 1) digits, so 5 bytes become 12. plain must not point into out, because the
// resize can move its buffer.
void AppendScrambled(QByteArray &out, QByteArrayView plain, const QByteArray &key, int seed)
{
    const qsizetype start = out.size();
    out.resize(start + 2 * (plain.size() + 1));
    char *o = out.data() + start;
    seed &= 0xFF;
    *o++ = kHexDigits[seed >> 4];
    *o++ = kHexDigits[seed & 15];
    const int keyLength = key.size();
    int k = 0;
    for (const char c : plain) {
        const unsigned char b = static_cast<unsigned char>(c);
        // With seed 16 and key byte 0x41, the byte 66 gives v = 82 (0x52) and the pair 0x52 ^ 0x41
        // = 0x13, so the text is 1013. That pair is the seed of the next byte.
        const int v = (b + seed) % 255;
        // k is the one-based place of the key byte and wraps to 1 after the last.
        k = (k < keyLength) ? k + 1 : 1;
        seed = v ^ (keyLength ? static_cast<unsigned char>(key[k - 1]) : 0);
        *o++ = kHexDigits[(seed >> 4) & 15];
        *o++ = kHexDigits[seed & 15];
    }
}

namespace
{
// Digit values by byte, -1 for a byte that is no hexadecimal digit: pack
// tables decipher millions of pairs, so the test is one load per digit.
struct HexTable {
    signed char value[256];
    constexpr HexTable() : value()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                       : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                       : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                                              : static_cast<signed char>(-1);
    }
};
constexpr HexTable kHex;

int digit(char c)
{
    // A plain char may be signed, and a byte above 127 would then index before the table.
    return kHex.value[static_cast<unsigned char>(c)];
}
} // namespace

// Reverses AppendScrambled into out, which is left empty on failure. Empty input and a lone seed
// pair both succeed with no bytes.
UnscrambleStatus UnscrambleInto(const char *text, qsizetype n, const QByteArray &key, QByteArray &out)
{
    out.resize(0);
    if (n <= 0)
        return UnscrambleStatus::Ok;
    // Every line a writer makes is whole pairs; a last single digit means the
    // line was cut or damaged, and deciphering it would invent a byte.
    if (n % 2 != 0)
        return UnscrambleStatus::BadPair;
    int prev = digit(text[0]);
    if (prev >= 0) {
        const int low = digit(text[1]);
        prev = low < 0 ? -1 : prev * 16 + low;
    }
    if (prev < 0)
        return UnscrambleStatus::BadFirstPair;
    if (n < 3)
        return UnscrambleStatus::Ok;
    out.resize((n - 2) / 2);
    char *o = out.data();
    const unsigned char *k = reinterpret_cast<const unsigned char *>(key.constData());
    const qsizetype keyLength = key.size();
    qsizetype at = 0; // position in the key, cycling
    for (qsizetype i = 2; i < n; i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        const int c = (high < 0 || low < 0) ? -1 : high * 16 + low;
        if (c < 0) {
            out.resize(0);
            return UnscrambleStatus::BadPair;
        }
        // The key is removed first, then the addition modulo 255: 82 with prev 16 gives 66, while
        // 11 with prev 200 has wrapped and gives 11 + 255 - 200 = 66.
        int x = c;
        if (keyLength) {
            x ^= k[at];
            if (++at == keyLength)
                at = 0;
        }
        *o++ = char(x > prev ? x - prev : x + 255 - prev);
        // The chain runs over the pair as written, before the key is removed.
        prev = c;
    }
    return UnscrambleStatus::Ok;
}

QByteArray UnscrambleBytes(const QByteArray &scrambled, const QByteArray &key, UnscrambleStatus *status)
{
    QByteArray out;
    const UnscrambleStatus result = UnscrambleInto(scrambled.constData(), scrambled.size(), key, out);
    if (status)
        *status = result;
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
    // Only BadPair counts as a failure here: text whose first pair is not hexadecimal gives an
    // empty string with ok true, whereas DecryptTextFile stops on it.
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
        // LF and CRLF line ends are both stripped, and CRLF is written after each line, even after
        // a last line that had no line end.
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
    // readLine returns just an empty line on a read error, so the error state is checked here
    // before anything is committed.
    if (in.error() != QFile::NoError || out.write(buffer) != buffer.size()) {
        out.cancelWriting();
        return false;
    }
    // Closed first, because some platforms refuse to replace a file that is still open.
    in.close();
    return out.commit();
}
} // namespace

// Each line gets a seed of its own. An empty line becomes a lone seed pair, which deciphers to an
// empty line again.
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
