/*
 * Runs SQL text on a SQLite handle: it takes the text apart into statements, binds the values,
 * steps each statement and passes rows to a callback. runSqlValues uses a cached statement or
 * prepares the text piece by piece, and both ways go through stepStatement, which carries the
 * parameter position and the delivered flag from one statement to the next. bindValue and
 * columnValue convert between QVariant and SQLite's storage classes. The identifier functions
 * serve names that have to be put into the SQL text itself.
 */
#include "core/Database.h"
#include "core/DatabaseInternal.h"
#include "core/FaultInjection.h"
#include "platform/AppError.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QVarLengthArray>
#include <sqlite3.h>

namespace dbdetail
{
QString lastError(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

void bindValue(sqlite3_stmt *stmt, int i, const QVariant &v)
{
    // In Qt 6 a variant that holds a null QString is not itself null, so it is bound as empty text
    // and not as NULL.
    if (!v.isValid() || v.isNull()) {
        sqlite3_bind_null(stmt, i);
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Bool:
        sqlite3_bind_int(stmt, i, v.toBool() ? 1 : 0);
        break;
    // The common kinds read in place: toLongLong()/toDouble() go through
    // the meta type's conversion, per value bound.
    case QMetaType::Int:
        // The cast is valid only because typeId() names exactly this type; another integer type
        // must not share the case.
        sqlite3_bind_int64(stmt, i, *static_cast<const int *>(v.constData()));
        break;
    case QMetaType::LongLong:
        sqlite3_bind_int64(stmt, i, *static_cast<const qlonglong *>(v.constData()));
        break;
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        sqlite3_bind_int64(stmt, i, v.toLongLong());
        break;
    case QMetaType::Double:
        sqlite3_bind_double(stmt, i, *static_cast<const double *>(v.constData()));
        break;
    case QMetaType::Float:
        sqlite3_bind_double(stmt, i, v.toDouble());
        break;
    case QMetaType::QString: {
        // The files hold UTF-8: the text goes in as UTF-8, converted here by
        // Qt's encoder into a stack buffer, so SQLite neither copies UTF-16
        // nor translates it itself.
        const QString &text = *static_cast<const QString *>(v.constData());
        // Three bytes per UTF-16 unit are enough: a single unit needs at most 3, and a surrogate
        // pair needs 4 of its 6. Up to 170 units (510 bytes) fit the stack buffer; longer text
        // goes to the heap.
        QVarLengthArray<char, 512> utf8(text.size() * 3);
        const char *end = QStringEncoder(QStringEncoder::Utf8).appendToBuffer(utf8.data(), text);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because the buffer is gone
        // before the statement is stepped.
        sqlite3_bind_text(stmt, i, utf8.constData(), int(end - utf8.constData()), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = v.toByteArray();
        sqlite3_bind_blob(stmt, i, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QDate:
        // Year first and zero-padded, as in 2006-03-09, so that comparing the texts of four-digit
        // years gives date order. The length -1 means up to the terminating zero.
        sqlite3_bind_text(stmt, i, v.toDate().toString(QStringLiteral("yyyy-MM-dd")).toUtf8().constData(), -1,
                          SQLITE_TRANSIENT);
        break;
    case QMetaType::QDateTime:
        sqlite3_bind_text(stmt, i,
                          v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUtf8().constData(),
                          -1, SQLITE_TRANSIENT);
        break;
    default: {
        const QByteArray text = v.toString().toUtf8();
        sqlite3_bind_text(stmt, i, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    }
}

QVariant columnValue(sqlite3_stmt *stmt, int i)
{
    // SQLite stores a type per value, not per column, so one column can give different variant
    // types from row to row.
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT:
        return QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)),
                                          sqlite3_column_bytes(stmt, i)));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, i)),
                                   sqlite3_column_bytes(stmt, i)));
    default:
        return QVariant();
    }
}

// Tells whether nothing but whitespace and semicolons is left. A trailing comment counts as
// content. The cast is needed because isspace is undefined for negative values, which UTF-8 bytes
// can be where char is signed.
bool isBlank(const char *from, const char *to)
{
    for (; from < to; ++from)
        if (!isspace(static_cast<unsigned char>(*from)) && *from != ';')
            return false;
    return true;
}

// Bound where a statement has more parameters than values; a named value,
// so that the values themselves are bound without a copy each.
const QVariant kNoValue;

bool stepStatement(sqlite3 *db, sqlite3_stmt *stmt, ParamSpan params, int &paramIndex, QString *error,
                   const std::function<void(sqlite3_stmt *)> &onRow, bool &rowsDelivered)
{
    // Only statements whose failure reaches a caller are made to fail, but
    // for a persistent fault, which fails rollbacks and catalog reads too.
    if (TStatementFault::Installed() && TStatementFault::FailsNext(db, stmt, error, !error))
        return false;
    const int count = sqlite3_bind_parameter_count(stmt);
    // paramIndex runs on across statements. With the values 5, 6, 7 and two statements of two
    // placeholders each, the first takes 5 and 6, the second 7 and NULL. Surplus values are
    // ignored.
    for (int i = 1; i <= count; ++i)
        bindValue(stmt, i, paramIndex < params.size() ? params[paramIndex++] : kNoValue);
    int rc;
    const bool deliver = onRow && !rowsDelivered && sqlite3_column_count(stmt) > 0;
    // Rows nobody receives are still stepped through, so that the statement runs to its end.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        if (deliver)
            onRow(stmt);
    // Set even when the query gave no rows: the first statement with columns uses up the callback,
    // and later ones are not delivered.
    if (deliver)
        rowsDelivered = true;
    if (rc != SQLITE_DONE) {
        if (error)
            *error = lastError(db);
        return false;
    }
    return true;
}

bool runSql(sqlite3 *db, const QString &sql, const QVariantList &params, QString *error,
            const std::function<void(sqlite3_stmt *)> &onRow, StatementCache *cache)
{
    return runSqlValues(db, sql, params, error, onRow, cache);
}

bool runSqlValues(sqlite3 *db, const QString &sql, ParamSpan params, QString *error,
                  const std::function<void(sqlite3_stmt *)> &onRow, StatementCache *cache)
{
    if (!db) {
        if (error)
            *error = QStringLiteral("database not connected");
        return false;
    }
    int paramIndex = 0;
    bool rowsDelivered = false;
    if (cache) {
        // The key is the exact SQL text, so a different space or letter case makes another entry.
        // A busy entry is passed over, and the text is prepared afresh below.
        auto it = cache->entries.find(sql);
        if (it != cache->entries.end() && !it->busy) {
            sqlite3_stmt *stmt = it->stmt;
            // Keeps store() from evicting the statement while it runs, and a nested run of the
            // same SQL from onRow from stepping it a second time.
            it->busy = true;
            it->lastUse = ++cache->clock;
            const bool ok = stepStatement(db, stmt, params, paramIndex, error, onRow, rowsDelivered);
            // Every placeholder is bound again on the next use.
            sqlite3_reset(stmt);
            if (!onRow) {
                it->busy = false; // nothing ran that could have changed the cache
                return ok;
            }
            // The callback may have filled the cache; look the entry up again.
            auto again = cache->entries.find(sql);
            if (again != cache->entries.end())
                again->busy = false;
            return ok;
        }
    }
    const QByteArray text = sql.toUtf8();
    const char *tail = text.constData();
    const char *end = tail + text.size();
    bool first = true;
    while (tail < end) {
        Statement st;
        const char *next = nullptr;
        // Each statement is prepared only after the ones before it have run, so a script can
        // create a table and then insert into it. When a later one fails, the earlier ones are not
        // undone here.
        if (sqlite3_prepare_v2(db, tail, int(end - tail), &st.stmt, &next) != SQLITE_OK) {
            if (error)
                *error = lastError(db);
            return false;
        }
        tail = next;
        if (!st.stmt)
            continue; // whitespace or comment
        // Only a text that is one single statement is kept, since a hit runs just the one stored
        // statement. An entry already present, such as a busy one, is not replaced.
        const bool cacheable = cache && first && isBlank(tail, end) && !cache->entries.contains(sql);
        first = false;
        if (!stepStatement(db, st.stmt, params, paramIndex, error, onRow, rowsDelivered))
            return false;
        if (cacheable) {
            // The reset ends the run, so the idle statement holds no lock on the database. The
            // cache then owns it, and clearing st.stmt keeps the destructor from finalizing it.
            sqlite3_reset(st.stmt);
            cache->store(sql, st.stmt);
            st.stmt = nullptr;
        }
    }
    return true;
}
} // namespace dbdetail

using namespace dbdetail;

QVariant ColumnValue(sqlite3_stmt *row, int i)
{
    return columnValue(row, i);
}

// ASCII only: an empty name, a leading digit as in "2006a" and Chinese characters are refused.
bool IsValidIdentifier(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    return pattern.match(name).hasMatch();
}

QString QuoteIdentifier(const QString &name)
{
    // Table and column names cannot be bound as parameters, so they are checked here. No accepted
    // name contains a quote, so none has to be doubled; the quotes let a keyword such as order
    // serve as a name.
    if (!IsValidIdentifier(name))
        throw AppError(QStringLiteral("非法的名称: ") + name);
    return QLatin1Char('"') + name + QLatin1Char('"');
}
