#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>

// The text-line cipher of stored passwords and pack text tables. Works on the
// GBK bytes of a line; an empty key means the cipher key setting.

QString ScrambleText(const QString &text, const QString &key = QString());
// Empty when the first pair is not hexadecimal or text has no byte.
// ok (optional) is false when a later pair is not hexadecimal or the text
// has an odd length (a damaged line).
QString UnscrambleText(const QString &text, const QString &key = QString(), bool *ok = nullptr);

// Byte level forms (key as bytes; seed 0..255).
QByteArray ScrambleBytes(const QByteArray &plain, const QByteArray &key, int seed);
// The same appended to out, for a writer enciphering many lines into one
// buffer.
void AppendScrambled(QByteArray &out, QByteArrayView plain, const QByteArray &key, int seed);
enum class UnscrambleStatus { Ok, BadFirstPair, BadPair };
QByteArray UnscrambleBytes(const QByteArray &scrambled, const QByteArray &key,
                           UnscrambleStatus *status = nullptr);
// The same into out (its storage reused from line to line); out is empty
// unless the status is Ok.
UnscrambleStatus UnscrambleInto(const char *text, qsizetype n, const QByteArray &key, QByteArray &out);

// Seeds are drawn from this source (0..255); tests install a fixed one.
// An empty function restores the random source.
void SetCipherSeedSource(std::function<int()> source);
// The next seed of that source, for callers that encipher line by line.
int NextCipherSeed();

// Line by line through fileName with ".tmp" as extension, then renamed over
// fileName. True on success; on failure fileName is left untouched.
// DecryptTextFile fails on a line that is not hexadecimal or has an odd length.
bool EncryptTextFile(const QString &fileName);
bool DecryptTextFile(const QString &fileName);
