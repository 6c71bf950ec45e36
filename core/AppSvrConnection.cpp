#include "core/AppSvr.h"
#include "core/AppSvrInternal.h"
#include "platform/AppError.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

#include <cstring>

// How the connections share the system file (the rule itself is in
// AppSvr.h).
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

namespace appsvr
{
QString canonicalFile(const QString &file)
{
    const QString resolved = ResolvePath(file);
    const QFileInfo info(resolved);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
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
    sqlite3 *db = nullptr;
    // One thread uses the connections: no per-connection mutex.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_SHAREDCACHE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (create)
        flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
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
} // namespace appsvr

using namespace appsvr;

// The names of tables, links and indexes, read again only when the file's
// schema changed or another connection committed (the link list is data, and
// only other connections write it). A view read inside a transaction may
// still be rolled back, and a rollback brings back an older schema cookie:
// such a view is used but never kept.
struct TAdoConnection::CatalogCache {
    bool valid = false;
    qint64 schemaVersion = 0;
    qint64 dataVersion = 0;
    QStringList tables; // links included, the link list itself left out
    QStringList indexes;
    QList<LinkRecord> links;
};

TAdoConnection::TAdoConnection(int index)
    : connIndex(index), statements(std::make_unique<StatementCache>()),
      catalog(std::make_unique<CatalogCache>())
{
}

TAdoConnection::~TAdoConnection()
{
    Close();
}

bool TAdoConnection::InTransaction() const
{
    return db && !sqlite3_get_autocommit(db);
}

void TAdoConnection::Close()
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
}

std::shared_ptr<void> &TAdoConnection::Kept(const char *reader)
{
    return kept[QByteArray(reader)];
}

bool TAdoConnection::Open(const QString &file, QString *error)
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

void TAdoConnection::attachLinkedSources()
{
    if (!db)
        return;
    QStringList attached;
    runSql(
        db, QStringLiteral("select file from pragma_database_list"), {}, nullptr,
        [&attached](sqlite3_stmt *st) { attached << columnValue(st, 0).toString(); }, statements.get());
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
        }
    }
}

void TAdoConnection::Execute(const QString &sql, const QVariantList &params)
{
    QString error;
    if (!runSql(db, sql, params, &error, {}, statements.get())) {
        lastError = error;
        throw AppError(error);
    }
}

void TAdoConnection::ForEachRow(const QString &sql, const QVariantList &params,
                                const std::function<void(sqlite3_stmt *)> &onRow)
{
    QString error;
    if (!runSql(db, sql, params, &error, onRow, statements.get())) {
        lastError = error;
        throw AppError(error);
    }
}

const TAdoConnection::CatalogCache &TAdoConnection::currentCatalog() const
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

QStringList TAdoConnection::TableNames() const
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

QStringList TAdoConnection::IndexNames() const
{
    return currentCatalog().indexes;
}

QStringList TAdoConnection::FieldNames(const QString &table) const
{
    QStringList names;
    if (db)
        runSql(db, QStringLiteral("select name from pragma_table_info(?) order by cid"), {table}, nullptr,
               [&names](sqlite3_stmt *st) { names << columnValue(st, 0).toString(); });
    return names;
}

// Asked once per applied template: the catalog is searched in place and the
// temporary tables are asked for this one name, instead of listing them all.
bool TAdoConnection::HasTable(const QString &table) const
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
