#pragma once

#include <QByteArray>
#include <QString>

// Whole-file helpers for tests; failures show up as empty reads or as the
// test's own checks of the content.
QByteArray ReadFileBytes(const QString &path);
void WriteFileBytes(const QString &path, const QByteArray &bytes);
