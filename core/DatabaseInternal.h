#pragma once

// Helpers that the parts of the databases share (connections, queries,
// statements, links, transactions); not for use outside the database files of
// core/ (and its statement fault).

#include "core/Database.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <sqlite3.h>

#include <functional>

// Prepared single statements of a connection, kept for the statements a
// caller runs over and over (an insert in a loop): preparing costs more than
// running a small insert.
struct TDatabase::StatementCache {
    struct Entry {
        sqlite3_stmt *stmt = nullptr;
        quint64 lastUse = 0;
        bool busy = false;
    };
    static constexpr int kCapacity = 32;
    QHash<QString, Entry> entries;
    quint64 clock = 0;

    ~StatementCache() { clear(); }
    void clear()
    {
        for (Entry &e : entries)
            sqlite3_finalize(e.stmt);
        entries.clear();
    }
    void store(const QString &sql, sqlite3_stmt *stmt)
    {
        if (entries.size() >= kCapacity) {
            auto oldest = entries.end();
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (!it->busy && (oldest == entries.end() || it->lastUse < oldest->lastUse))
                    oldest = it;
            if (oldest == entries.end()) {
                sqlite3_finalize(stmt);
                return;
            }
            sqlite3_finalize(oldest->stmt);
            entries.erase(oldest);
        }
        entries.insert(sql, Entry{stmt, ++clock, false});
    }
};

namespace dbdetail
{
using StatementCache = TDatabase::StatementCache;

constexpr int kBusyTimeoutMs = 1000;

struct Statement {
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

struct Handle {
    sqlite3 *db = nullptr;
    ~Handle() { sqlite3_close_v2(db); }
};

struct LinkRecord {
    QString linkName;
    QString remoteTable;
    QString sourceDb; // as recorded
};

QString lastError(sqlite3 *db);
// The file's canonical path (its absolute path while it does not exist).
QString canonicalFile(const QString &file);
void bindValue(sqlite3_stmt *stmt, int i, const QVariant &v);
// The values bound to a statement's placeholders, in order: a list's or
// an array's, read in place.
class ParamSpan
{
public:
    ParamSpan(const QVariantList &list) : m_data(list.constData()), m_size(list.size()) {}
    ParamSpan(const QVariant *data, qsizetype size) : m_data(data), m_size(size) {}
    qsizetype size() const { return m_size; }
    const QVariant &operator[](qsizetype i) const { return m_data[i]; }

private:
    const QVariant *m_data;
    qsizetype m_size;
};
QVariant columnValue(sqlite3_stmt *stmt, int i);
// Binds the statement's placeholders from params (from paramIndex on) and
// steps it to the end; onRow receives its rows unless rows were delivered.
bool stepStatement(sqlite3 *db, sqlite3_stmt *stmt, ParamSpan params, int &paramIndex, QString *error,
                   const std::function<void(sqlite3_stmt *)> &onRow, bool &rowsDelivered);
// Runs every statement of sql; params are consumed in order by the
// statements' placeholders. onRow, when given, receives the rows of the
// first statement that returns rows.
bool runSql(sqlite3 *db, const QString &sql, const QVariantList &params, QString *error,
            const std::function<void(sqlite3_stmt *)> &onRow = {}, StatementCache *cache = nullptr);
// The same with the values read in place.
bool runSqlValues(sqlite3 *db, const QString &sql, ParamSpan params, QString *error,
                  const std::function<void(sqlite3_stmt *)> &onRow, StatementCache *cache);
sqlite3 *openHandle(const QString &file, bool create, QString *error);

QString linkTableDdl();
QStringList mainTables(sqlite3 *db);
QList<LinkRecord> links(sqlite3 *db);
// Links keep the source's bare file name when it sits beside the yearly
// file, so a program folder can move as a whole.
QString recordedSource(const QString &sourceFile, const QString &targetFile);
QString sourceFileOf(const QString &recorded, const QString &targetFile);
} // namespace dbdetail
