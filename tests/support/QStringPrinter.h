#pragma once

#include <QString>

#include <ostream>

// Shows a QString in a failed check as its readable text (Chinese included).
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
