#include "core/TableViewer.h"

#include "core/AppSvr.h"

#include <QFile>
#include <sqlite3.h>

std::optional<TableContents> ReadWholeTable(const QString &file, const QString &table)
{
    sqlite3 *db = nullptr;
    struct Closer {
        sqlite3 *&db;
        ~Closer() { sqlite3_close_v2(db); }
    } closer{db};
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return std::nullopt;
    auto run = [&](const QString &sql, const QVariantList &params, TableContents &out) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            return false;
        for (int i = 0; i < params.size(); ++i) {
            const QByteArray text = params[i].toString().toUtf8();
            sqlite3_bind_text(st, i + 1, text.constData(), -1, SQLITE_TRANSIENT);
        }
        for (int c = 0; c < sqlite3_column_count(st); ++c)
            out.columns << QString::fromUtf8(sqlite3_column_name(st, c));
        while (sqlite3_step(st) == SQLITE_ROW) {
            QVariantList row;
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                row << (sqlite3_column_type(st, c) == SQLITE_NULL
                            ? QVariant()
                            : QVariant(QString::fromUtf8(
                                  reinterpret_cast<const char *>(sqlite3_column_text(st, c)))));
            out.rows << row;
        }
        sqlite3_finalize(st);
        return true;
    };
    TableContents names;
    if (!run(QStringLiteral("select name from sqlite_master where type='table' and name=? collate nocase"),
             {table.trimmed()}, names) ||
        names.rows.isEmpty())
        return std::nullopt;
    const QString real = names.rows.first().first().toString();
    if (!IsValidIdentifier(real))
        return std::nullopt;
    TableContents contents;
    if (!run(QStringLiteral("select * from %1").arg(QuoteIdentifier(real)), {}, contents))
        return std::nullopt;
    return contents;
}
