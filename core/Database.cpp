#include "core/Database.h"
#include "core/DatabaseInternal.h"
#include "platform/AppError.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

#include <cstring>

// How the connections share the system file (the rule itself is in
// Database.h).
//
// Connection 0 opens the system file; connections 1 and 2 reach it through
// links (the yearly file ATTACHes it). With SQLite's ordinary file locking
// two handles of the one thread can wait on each other for ever: a read
// transaction on connection 1 holds SHARED on the system file while
// connection 0 needs EXCLUSIVE to commit. Every connection is therefore
// opened in shared-cache mode (ATTACH inherits it): all handles of this
// process that reach one file share one pager, so the file lock is held once
// for all of them. Table locks of the shared cache then serialise the
// handles: a collision fails at once with SQLITE_LOCKED. read_uncommitted
// stays off, so that a collision is an error and never a read of rows
// another connection may still roll back. The rollback journal is kept, so a
// transaction over several attached files commits atomically through
// SQLite's super-journal.

namespace dbdetail
{
QString canonicalFile(const QString &file)
{
    const QString resolved = ResolvePath(file);
    const QFileInfo info(resolved);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

sqlite3 *openWithFlags(const QString &file, int flags, QString *error)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, flags, nullptr) != SQLITE_OK) {
        if (error)
            *error = db ? lastError(db) : QStringLiteral("cannot open %1").arg(file);
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    // Reading the schema proves the file is a database at all.
    if (!runSql(db, QStringLiteral("select count(*) from sqlite_master"), {}, error)) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

sqlite3 *openHandle(const QString &file, bool create, QString *error)
{
    // SQLite takes an empty file for a new database and would write into
    // it; an existing file that holds nothing is none of ours.
    if (!create && QFileInfo(file).isFile() && QFileInfo(file).size() == 0) {
        if (error)
            *error = QStringLiteral("%1 is empty: not a database").arg(QFileInfo(file).fileName());
        return nullptr;
    }
    // One thread uses the connections: no per-connection mutex.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_SHAREDCACHE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (create)
        flags |= SQLITE_OPEN_CREATE;
    return openWithFlags(file, flags, error);
}
} // namespace dbdetail

using namespace dbdetail;

// The names of tables, links and indexes, read again only when the file's
// schema changed or another connection committed (the link list is data, and
// only other connections write it). A view read inside a transaction may
// still be rolled back, and a rollback brings back an older schema cookie:
// such a view is used but never kept.
struct TDatabase::CatalogCache {
    bool valid = false;
    qint64 schemaVersion = 0;
    qint64 dataVersion = 0;
    QStringList tables; // links included, the link list itself left out
    QStringList indexes;
    QList<LinkRecord> links;
};

TDatabase::TDatabase()
    : statements(std::make_unique<StatementCache>()), catalog(std::make_unique<CatalogCache>())
{
}

TDatabase::~TDatabase()
{
    Close();
}

bool TDatabase::InTransaction() const
{
    return db && !sqlite3_get_autocommit(db);
}

void TDatabase::Close()
{
    statements->clear();
    *catalog = CatalogCache{};
    kept.clear();
    if (db)
        sqlite3_close_v2(db);
    db = nullptr;
    fileName.clear();
    depth = 0;
    pendingAttach.clear();
    spoiled = false;
    linksMissing = false;
    lostFile.clear();
}

std::shared_ptr<void> &TDatabase::Kept(const char *reader)
{
    return kept[QByteArray(reader)];
}

bool TDatabase::Open(const QString &file, QString *error)
{
    // A file that cannot be opened leaves the connection on its old file.
    const QString path = canonicalFile(file);
    sqlite3 *opened = openHandle(path, false, error);
    if (!opened)
        return false;
    Close();
    db = opened;
    fileName = path;
    attachLinkedSources();
    return true;
}

bool TDatabase::Connected() const
{
    if (!db && !lostFile.isEmpty())
        const_cast<TDatabase *>(this)->recover();
    return db != nullptr;
}

void TDatabase::recover()
{
    if (!db && !lostFile.isEmpty())
        Open(lostFile);
    if (linksMissing && db && sqlite3_get_autocommit(db))
        attachLinkedSources();
}

void TDatabase::reopen()
{
    const QString file = fileName;
    Close();
    if (!file.isEmpty() && !Open(file))
        lostFile = file;
}

bool TDatabase::Create(const QString &file, QString *error)
{
    const QString path = canonicalFile(file);
    if (QFileInfo::exists(path)) {
        if (error)
            *error = QStringLiteral("%1 already exists").arg(QFileInfo(path).fileName());
        return false;
    }
    sqlite3 *opened = openHandle(path, true, error);
    if (!opened)
        return false;
    Close();
    db = opened;
    fileName = canonicalFile(path);
    return true;
}

bool TDatabase::OpenReadOnly(const QString &file, QString *error)
{
    const QString path = canonicalFile(file);
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() == 0) {
        if (error)
            *error = QStringLiteral("%1 is empty or missing: not a database").arg(QFileInfo(path).fileName());
        return false;
    }
    sqlite3 *opened =
        openWithFlags(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_NOMUTEX, error);
    if (!opened)
        return false;
    Close();
    db = opened;
    fileName = path;
    return true;
}

void TDatabase::attachLinkedSources()
{
    if (!db)
        return;
    linksMissing = false;
    QStringList attached;
    if (!runSql(
            db, QStringLiteral("select file from pragma_database_list"), {}, nullptr,
            [&attached](sqlite3_stmt *st) { attached << columnValue(st, 0).toString(); }, statements.get())) {
        linksMissing = true;
        return;
    }
    QStringList wanted = pendingAttach;
    pendingAttach.clear();
    for (const LinkRecord &link : currentCatalog().links)
        wanted << sourceFileOf(link.sourceDb, fileName);
    int n = attached.size();
    for (const QString &source : std::as_const(wanted)) {
        if (attached.contains(source) || !QFileInfo(source).isFile())
            continue;
        if (InTransaction()) {
            pendingAttach << source;
            continue;
        }
        if (runSql(db, QStringLiteral("ATTACH DATABASE ? AS %1").arg(QStringLiteral("link%1").arg(n)),
                   {source}, nullptr)) {
            attached << source;
            ++n;
        } else {
            linksMissing = true;
        }
    }
}

void TDatabase::Exec(const QString &sql, const QVariantList &params)
{
    recover();
    QString error;
    if (!runSql(db, sql, params, &error, {}, statements.get())) {
        lastError = error;
        throw AppError(error);
    }
}

void TDatabase::Exec(const QString &sql, std::initializer_list<QVariant> params)
{
    if (params.size() == 1 && params.begin()->typeId() == QMetaType::QVariantList) {
        Exec(sql, params.begin()->toList());
        return;
    }
    recover();
    QString error;
    if (!runSqlValues(db, sql, ParamSpan(params.begin(), qsizetype(params.size())), &error, {},
                      statements.get())) {
        lastError = error;
        throw AppError(error);
    }
}

int TDatabase::Count(const QString &sql, const QVariantList &params)
{
    int rows = 0;
    ForEachRow(sql, params, [&rows](sqlite3_stmt *) { ++rows; });
    return rows;
}

QVariant TDatabase::Value(const QString &sql, const QVariantList &params)
{
    bool first = true;
    QVariant result;
    ForEachRow(sql, params, [&](sqlite3_stmt *st) {
        if (first && sqlite3_column_count(st) > 0)
            result = columnValue(st, 0);
        first = false;
    });
    return result;
}

qint64 TDatabase::LastInsertId() const
{
    return db ? sqlite3_last_insert_rowid(db) : 0;
}

int TDatabase::RowsAffected() const
{
    return db ? sqlite3_changes(db) : 0;
}

TDatabase &TConnection::get() const
{
    if (!m_db)
        throw AppError(QStringLiteral("数据库没有连接！"));
    return *m_db;
}

void TDatabase::ForEachRow(const QString &sql, const QVariantList &params,
                           const std::function<void(sqlite3_stmt *)> &onRow)
{
    // A connection whose rollback failed was reopened, or lost its file
    // until the disk answers again: reads find it back as writes do.
    recover();
    QString error;
    if (!runSql(db, sql, params, &error, onRow, statements.get())) {
        lastError = error;
        throw AppError(error);
    }
}

const TDatabase::CatalogCache &TDatabase::currentCatalog() const
{
    static const CatalogCache empty;
    if (!db)
        return empty;
    qint64 schemaVersion = -1, dataVersion = -1;
    runSql(
        db,
        QStringLiteral(
            "select s.schema_version, d.data_version from pragma_schema_version s, pragma_data_version d"),
        {}, nullptr,
        [&](sqlite3_stmt *st) {
            schemaVersion = sqlite3_column_int64(st, 0);
            dataVersion = sqlite3_column_int64(st, 1);
        },
        statements.get());
    if (catalog->valid && schemaVersion >= 0 && catalog->schemaVersion == schemaVersion &&
        catalog->dataVersion == dataVersion)
        return *catalog;
    CatalogCache fresh;
    bool hasLinks = false;
    runSql(
        db,
        QStringLiteral("select type, name from main.sqlite_master where type in ('table', 'index') and name "
                       "not like 'sqlite\\_%' escape '\\' order by name"),
        {}, nullptr, [&](sqlite3_stmt *st) {
            const QString name = columnValue(st, 1).toString();
            if (std::strcmp(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "index") == 0)
                fresh.indexes << name;
            else if (name.compare(QLatin1String(kLinkTableName), Qt::CaseInsensitive) == 0)
                hasLinks = true;
            else
                fresh.tables << name;
        });
    if (hasLinks)
        fresh.links = links(db);
    for (const LinkRecord &link : std::as_const(fresh.links))
        fresh.tables << link.linkName;
    fresh.schemaVersion = schemaVersion;
    fresh.dataVersion = dataVersion;
    fresh.valid = schemaVersion >= 0 && sqlite3_get_autocommit(db);
    *catalog = std::move(fresh);
    return *catalog;
}

QStringList TDatabase::TableNames() const
{
    QStringList names = currentCatalog().tables;
    // The connection's own temporary tables count too: a receipt keeps the
    // tables of a pack there, out of every file, while it checks them.
    if (db)
        runSql(
            db, QStringLiteral("select name from temp.sqlite_master where type='table' order by name"), {},
            nullptr, [&names](sqlite3_stmt *st) { names << columnValue(st, 0).toString(); },
            statements.get());
    return names;
}

QStringList TDatabase::IndexNames() const
{
    return currentCatalog().indexes;
}

QStringList TDatabase::FieldNames(const QString &table) const
{
    QStringList names;
    if (db)
        runSql(db, QStringLiteral("select name from pragma_table_info(?) order by cid"), {table}, nullptr,
               [&names](sqlite3_stmt *st) { names << columnValue(st, 0).toString(); });
    return names;
}

// Asked once per applied template: the catalog is searched in place and the
// temporary tables are asked for this one name, instead of listing them all.
bool TDatabase::HasTable(const QString &table) const
{
    if (currentCatalog().tables.contains(table, Qt::CaseInsensitive))
        return true;
    bool found = false;
    if (db)
        runSql(
            db,
            QStringLiteral(
                "select 1 from temp.sqlite_master where type='table' and name=? collate nocase limit 1"),
            {table}, nullptr, [&found](sqlite3_stmt *) { found = true; }, statements.get());
    return found;
}
