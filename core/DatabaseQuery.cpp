/*
 * Runs SQL and keeps the whole result in memory, so that moving through the rows needs no further
 * database access. Open fills names and rows and sets the cursor to the first row; the readers
 * return an empty value or an empty row when the cursor is not on a row.
 */
#include "core/Database.h"
#include "core/DatabaseInternal.h"
#include "platform/AppError.h"

#include <sqlite3.h>

using namespace dbdetail;

TAdoQuery::TAdoQuery(TConnection database) : db(database) {}

void TAdoQuery::Open(const QString &sql, const QVariantList &params)
{
    // The old result goes first, so a failed Open leaves the query inactive and empty.
    Close();
    sqlText = sql;
    // Without a connection, runSql gets a null handle and fails, so the caller gets an AppError.
    TDatabase *conn = db.IsNull() ? nullptr : &*db;
    if (conn)
        conn->recover();
    QString error;
    QStringList fieldNames;
    QVector<QVariantList> result;
    bool named = false;
    const bool ok = runSql(
        conn ? conn->Handle() : nullptr, sql, params, &error,
        [&](sqlite3_stmt *st) {
            const int n = sqlite3_column_count(st);
            if (!named) {
                for (int i = 0; i < n; ++i)
                    fieldNames << QString::fromUtf8(sqlite3_column_name(st, i));
                named = true;
            }
            QVariantList row;
            row.reserve(n);
            for (int i = 0; i < n; ++i)
                row << columnValue(st, i);
            result.append(std::move(row));
        },
        conn ? conn->statements.get() : nullptr);
    if (!ok) {
        if (conn)
            conn->lastError = error;
        throw AppError(error);
    }
    // The statement is prepared again but not stepped, so nothing runs twice. An insert has no
    // columns and leaves the names empty.
    if (!named && conn && conn->Handle()) {
        // No rows: the names still come from the statement.
        Statement st;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(conn->Handle(), text.constData(), int(text.size()), &st.stmt, nullptr) ==
                SQLITE_OK &&
            st.stmt)
            for (int i = 0; i < sqlite3_column_count(st.stmt); ++i)
                fieldNames << QString::fromUtf8(sqlite3_column_name(st.stmt, i));
    }
    names = fieldNames;
    rows = std::move(result);
    cursor = 0;
    active = true;
}

void TAdoQuery::Close()
{
    if (!active && rows.isEmpty())
        return;
    active = false;
    names.clear();
    rows.clear();
    cursor = 0;
}

void TAdoQuery::Next()
{
    // The cursor may stop one past the last row: with 3 rows it runs from 0 to 3, and 3 is the
    // end.
    if (cursor < rows.size())
        ++cursor;
}

void TAdoQuery::Prior()
{
    if (cursor > 0)
        --cursor;
}

int TAdoQuery::FieldIndex(const QString &name) const
{
    // When two columns share a name, the first one wins.
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVariant TAdoQuery::FieldByName(const QString &name) const
{
    const int i = FieldIndex(name);
    if (i < 0)
        throw AppError(QStringLiteral("字段不存在: ") + name);
    return Fields(i);
}

QVariant TAdoQuery::Fields(int i) const
{
    if (!active || cursor < 0 || cursor >= rows.size() || i < 0 || i >= rows[cursor].size())
        return QVariant();
    return rows[cursor][i];
}

void TAdoQuery::ReleaseRow()
{
    // Empties the row but keeps its place, so the row count and the cursor stay valid; Fields then
    // returns an invalid value for it.
    if (active && cursor >= 0 && cursor < rows.size())
        rows[cursor] = QVariantList();
}

const QVariantList &TAdoQuery::Row() const
{
    // Static because a reference to it outlives the call.
    static const QVariantList empty;
    if (!active || cursor < 0 || cursor >= rows.size())
        return empty;
    return rows[cursor];
}
