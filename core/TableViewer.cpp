/*
 * Loads one table of a database file into memory as text. The name is first looked up in the
 * file's own table list, and the spelling found there, not the caller's, goes into the select.
 */
#include "core/TableViewer.h"

#include "core/Database.h"
#include "platform/AppError.h"

std::optional<TableContents> ReadWholeTable(const QString &file, const QString &table)
{
    TDatabase own;
    if (!own.OpenReadOnly(file))
        return std::nullopt;
    const QString real =
        own.Value(QStringLiteral(
                      "select name from main.sqlite_master where type='table' and name=? collate nocase"),
                  {table.trimmed()})
            .toString();
    // A table name cannot be bound as a parameter, so it is checked and quoted before it becomes
    // part of the statement.
    if (real.isEmpty() || !IsValidIdentifier(real))
        return std::nullopt;
    TAdoQuery query(own);
    query.Open(QStringLiteral("select * from main.%1").arg(QuoteIdentifier(real)));
    TableContents contents;
    contents.columns = query.FieldNames();
    for (query.First(); !query.Eof(); query.Next()) {
        QVariantList row;
        // Every field as the text it reads as, NULL kept apart.
        for (int c = 0; c < query.FieldCount(); ++c) {
            const QVariant value = query.Fields(c);
            row << (value.isValid() ? QVariant(value.toString()) : QVariant());
        }
        contents.rows << row;
    }
    return contents;
}
