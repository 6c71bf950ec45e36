#pragma once

#include <QByteArray>
#include <QString>

// Code page 936 for everything that leaves or enters the program. Characters
// GBK cannot hold become '?' on encoding.
QByteArray ToGbk(const QString &text);
QString FromGbk(const QByteArray &bytes);
// Length of text in GBK bytes: a Chinese character counts 2.
int GbkLength(const QString &text);
// True when every byte is below 0x80, so the bytes read alike as GBK and Latin-1.
bool IsAscii(const QByteArray &bytes);
