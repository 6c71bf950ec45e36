#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Every row and column of one table of a database file, read through a
// read-only connection of its own.
struct TableContents {
    QStringList columns;
    QList<QVariantList> rows;
};

// Nothing when the file has no table of that name (any case) or cannot be
// opened; the name is used only when the file lists it. A statement that
// fails throws AppError with SQLite's reason.
std::optional<TableContents> ReadWholeTable(const QString &file, const QString &table);
