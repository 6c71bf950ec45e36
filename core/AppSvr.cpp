#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "platform/AppError.h"
#include "platform/Paths.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QVarLengthArray>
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

TAppSvr AppSvr;

namespace
{
constexpr int kBusyTimeoutMs = 1000;

QString lastError(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

QString canonicalFile(const QString &file)
{
    const QString resolved = ResolvePath(file);
    const QFileInfo info(resolved);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

struct Statement {
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

void bindValue(sqlite3_stmt *stmt, int i, const QVariant &v)
{
    if (!v.isValid() || v.isNull()) {
        sqlite3_bind_null(stmt, i);
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Bool:
        sqlite3_bind_int(stmt, i, v.toBool() ? 1 : 0);
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        sqlite3_bind_int64(stmt, i, v.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(stmt, i, v.toDouble());
        break;
    case QMetaType::QString: {
        // The files hold UTF-8: the text goes in as UTF-8, converted here by
        // Qt's encoder into a stack buffer, so SQLite neither copies UTF-16
        // nor translates it itself.
        const QString &text = *static_cast<const QString *>(v.constData());
        QVarLengthArray<char, 512> utf8(text.size() * 3);
        const char *end = QStringEncoder(QStringEncoder::Utf8).appendToBuffer(utf8.data(), text);
        sqlite3_bind_text(stmt, i, utf8.constData(), int(end - utf8.constData()), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = v.toByteArray();
        sqlite3_bind_blob(stmt, i, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QDate:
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

bool isBlank(const char *from, const char *to)
{
    for (; from < to; ++from)
        if (!isspace(static_cast<unsigned char>(*from)) && *from != ';')
            return false;
    return true;
}

bool stepStatement(sqlite3 *db, sqlite3_stmt *stmt, const QVariantList &params, int &paramIndex,
                   QString *error, const std::function<void(sqlite3_stmt *)> &onRow, bool &rowsDelivered)
{
    const int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i)
        bindValue(stmt, i, paramIndex < params.size() ? params[paramIndex++] : QVariant());
    int rc;
    const bool deliver = onRow && !rowsDelivered && sqlite3_column_count(stmt) > 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        if (deliver)
            onRow(stmt);
    if (deliver)
        rowsDelivered = true;
    if (rc != SQLITE_DONE) {
        if (error)
            *error = lastError(db);
        return false;
    }
    return true;
}
} // namespace

// Prepared single statements of a connection, kept for the statements a
// caller runs over and over (an insert in a loop): preparing costs more than
// running a small insert.
struct TAdoConnection::StatementCache {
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

namespace
{
using StatementCache = TAdoConnection::StatementCache;

// Runs every statement of sql; params are consumed in order by the
// statements' placeholders. onRow, when given, receives the rows of the
// first statement that returns rows.
bool runSql(sqlite3 *db, const QString &sql, const QVariantList &params, QString *error,
            const std::function<void(sqlite3_stmt *)> &onRow = {}, StatementCache *cache = nullptr)
{
    if (!db) {
        if (error)
            *error = QStringLiteral("database not connected");
        return false;
    }
    int paramIndex = 0;
    bool rowsDelivered = false;
    if (cache) {
        auto it = cache->entries.find(sql);
        if (it != cache->entries.end() && !it->busy) {
            sqlite3_stmt *stmt = it->stmt;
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
        if (sqlite3_prepare_v2(db, tail, int(end - tail), &st.stmt, &next) != SQLITE_OK) {
            if (error)
                *error = lastError(db);
            return false;
        }
        tail = next;
        if (!st.stmt)
            continue; // whitespace or comment
        const bool cacheable = cache && first && isBlank(tail, end) && !cache->entries.contains(sql);
        first = false;
        if (!stepStatement(db, st.stmt, params, paramIndex, error, onRow, rowsDelivered))
            return false;
        if (cacheable) {
            sqlite3_reset(st.stmt);
            cache->store(sql, st.stmt);
            st.stmt = nullptr;
        }
    }
    return true;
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

struct Handle {
    sqlite3 *db = nullptr;
    ~Handle() { sqlite3_close_v2(db); }
};

QString linkTableDdl()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (LinkName TEXT NOT NULL COLLATE NOCASE PRIMARY KEY, "
                          "RemoteTable TEXT NOT NULL COLLATE NOCASE, SourceDb TEXT NOT NULL)")
        .arg(QLatin1String(kLinkTableName));
}

QStringList mainTables(sqlite3 *db)
{
    QStringList names;
    runSql(db,
           QStringLiteral(
               "select name from main.sqlite_master where type='table' and name not like 'sqlite\\_%' "
               "escape '\\' order by name"),
           {}, nullptr, [&names](sqlite3_stmt *st) { names << columnValue(st, 0).toString(); });
    return names;
}

struct LinkRecord {
    QString linkName;
    QString remoteTable;
    QString sourceDb; // as recorded
};

QList<LinkRecord> links(sqlite3 *db)
{
    QList<LinkRecord> out;
    if (!mainTables(db).contains(QLatin1String(kLinkTableName), Qt::CaseInsensitive))
        return out;
    runSql(db,
           QStringLiteral("select LinkName, RemoteTable, SourceDb from main.%1 order by rowid")
               .arg(QLatin1String(kLinkTableName)),
           {}, nullptr, [&out](sqlite3_stmt *st) {
               out.append({columnValue(st, 0).toString(), columnValue(st, 1).toString(),
                           columnValue(st, 2).toString()});
           });
    return out;
}

// Links keep the source's bare file name when it sits beside the yearly
// file, so a program folder can move as a whole.
QString recordedSource(const QString &sourceFile, const QString &targetFile)
{
    const QFileInfo source(sourceFile);
    if (source.absolutePath() == QFileInfo(targetFile).absolutePath())
        return source.fileName();
    return source.absoluteFilePath();
}

QString sourceFileOf(const QString &recorded, const QString &targetFile)
{
    if (QFileInfo(recorded).isAbsolute())
        return canonicalFile(recorded);
    return canonicalFile(JoinPath(QFileInfo(targetFile).absolutePath(), recorded));
}
} // namespace

QVariant ColumnValue(sqlite3_stmt *row, int i)
{
    return columnValue(row, i);
}

bool IsValidIdentifier(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    return pattern.match(name).hasMatch();
}

QString QuoteIdentifier(const QString &name)
{
    if (!IsValidIdentifier(name))
        throw AppError(QStringLiteral("非法的名称: ") + name);
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// ---------------------------------------------------------------- connection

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
    if (db)
        sqlite3_close_v2(db);
    db = nullptr;
    fileName.clear();
    depth = 0;
    pendingAttach.clear();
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
            db, QStringLiteral("select name from temp.sqlite_master where type='table' order by name"), {}, nullptr,
            [&names](sqlite3_stmt *st) { names << columnValue(st, 0).toString(); }, statements.get());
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

bool TAdoConnection::HasTable(const QString &table) const
{
    return TableNames().contains(table, Qt::CaseInsensitive);
}

// ---------------------------------------------------------------- query

TAdoQuery::TAdoQuery(int connectionIndex) : connIndex(connectionIndex) {}

void TAdoQuery::Open(const QString &sql, const QVariantList &params)
{
    Close();
    sqlText = sql;
    TAdoConnection *conn = AppSvr.Connection(connIndex);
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
    if (active && cursor >= 0 && cursor < rows.size())
        rows[cursor] = QVariantList();
}

const QVariantList &TAdoQuery::Row() const
{
    static const QVariantList empty;
    if (!active || cursor < 0 || cursor >= rows.size())
        return empty;
    return rows[cursor];
}

// ---------------------------------------------------------------- data module

TAppSvr::TAppSvr() = default;
TAppSvr::~TAppSvr() = default;

TAdoConnection *TAppSvr::Connection(int index)
{
    switch (index) {
    case kSysConn:
        return &ADOConn;
    case kBudgetConn:
        return &ADOConn_Yu;
    case kFinalConn:
        return &ADOConn_Jue;
    case kTmpConn:
        return &ADOConn_tmp;
    case kWorkConn:
        return &workConn;
    default:
        return nullptr;
    }
}

int TAppSvr::IndexOfDatabase(const QString &file) const
{
    QString path = file;
    if (QFileInfo(NormalizePath(path)).isRelative())
        path = GetAppPath() + path;
    const QString wanted = canonicalFile(path);
    const TAdoConnection *all[] = {&ADOConn, &ADOConn_Yu, &ADOConn_Jue, &ADOConn_tmp};
    for (const TAdoConnection *c : all)
        if (c->Connected() && c->FileName() == wanted)
            return c->index();
    return -1;
}

TOutcome TAppSvr::OpenSystemDb()
{
    gSysDbConnected = 0;
    const QString path = ResolvePath(GetAppPath() + kSystemDbName);
    if (!QFileInfo(path).isFile())
        return TOutcome::Info(QStringLiteral("没有找到数据库，请检查系统是否安装完整！"), false);
    if (ConnectDatabase(path, QStringLiteral("admin"), ADOConn, DatabasePasswordSetting())) {
        gSysDbConnected = 1;
        return {};
    }
    return TOutcome::Info(QStringLiteral("数据库连接失败，请检查系统是否安装完整！"));
}

void TAppSvr::RunStartupSteps()
{
    const QString legacy = ResolvePath(GetAppPath() + QStringLiteral("Pellmarsh.mdb"));
    const QString migrated = ResolvePath(GetAppPath() + QStringLiteral("2006J_Querrin.mdb"));
    if (QFileInfo(legacy).isFile() && !QFileInfo::exists(migrated)) {
        QFile::rename(legacy, migrated);
        if (MigrateLegacyDb)
            MigrateLegacyDb();
    }
    if (UpgradeSystemDb)
        UpgradeSystemDb();
}

TOutcome TAppSvr::DataModuleCreate()
{
    TOutcome outcome = OpenSystemDb();
    if (outcome)
        RunStartupSteps();
    return outcome;
}

bool TAppSvr::ConnectDatabase(const QString &fileName, const QString &userName, TAdoConnection &conn,
                              const QString &password)
{
    Q_UNUSED(userName);
    Q_UNUSED(password);
    const QString resolved = ResolvePath(fileName);
    if (resolved.isEmpty() || !QFileInfo(resolved).isFile())
        return false;
    const QString file = canonicalFile(resolved);
    if (!conn.Open(file))
        return false;
    gConnString = file;
    return true;
}

void TAppSvr::CloseAll()
{
    ADOConn.Close();
    ADOConn_Yu.Close();
    ADOConn_Jue.Close();
    ADOConn_tmp.Close();
    workConn.Close();
    workBudget.clear();
    workFinal.clear();
    AdoQryCommon.Close();
    AdoQryCommon.SetConnection(kSysConn);
    lastCommonIndex = kSysConn;
}

bool TAppSvr::InTransaction(int index) const
{
    TAdoConnection *conn = const_cast<TAppSvr *>(this)->Connection(index);
    return conn && conn->InTransaction();
}

bool TAppSvr::pointCommonQuery(int index)
{
    if (index >= kSysConn && index <= kWorkConn)
        lastCommonIndex = index;
    AdoQryCommon.SetConnection(lastCommonIndex);
    return true;
}

void TAppSvr::ReportSqlFailure(const QString &detail)
{
    const QString text = QStringLiteral("sql执行失败！") + QLatin1Char('\r') + detail;
    if (OnSqlFailure)
        OnSqlFailure(text);
    else
        qDebug().noquote() << text;
}

bool TAppSvr::ExecSQL(const QString &sql, int index)
{
    return ExecSQL(sql, {}, index);
}

bool TAppSvr::ExecSQL(const QString &sql, const QVariantList &params, int index)
{
    pointCommonQuery(index);
    AdoQryCommon.Close();
    TAdoConnection *conn = Connection(lastCommonIndex);
    QString error;
    if (runSql(conn->Handle(), sql, params, &error, {}, conn->statements.get()))
        return true;
    conn->lastError = error;
    return false;
}

void TAppSvr::Exec(const QString &sql, const QVariantList &params, int index)
{
    TAdoConnection *conn = Connection(index);
    if (!conn)
        throw AppError(QStringLiteral("数据库连接不存在: %1").arg(index));
    if (!ExecSQL(sql, params, index))
        throw AppError(conn->lastError);
}

QString TAppSvr::LastError(int index) const
{
    const TAdoConnection *conn = const_cast<TAppSvr *>(this)->Connection(index);
    return conn ? conn->lastError : QString();
}

void TAppSvr::OpenCount(const QString &sql, int &count, int index)
{
    OpenCount(sql, {}, count, index);
}

void TAppSvr::OpenCount(const QString &sql, const QVariantList &params, int &count, int index)
{
    count = -1;
    pointCommonQuery(index);
    AdoQryCommon.Close();
    TAdoConnection *conn = Connection(lastCommonIndex);
    int rows = 0;
    QString error;
    if (runSql(
            conn->Handle(), sql, params, &error, [&rows](sqlite3_stmt *) { ++rows; },
            conn->statements.get())) {
        count = rows;
    } else {
        conn->lastError = error;
        ReportSqlFailure(sql);
    }
}

int TAppSvr::OpenCount(const QString &sql, const QVariantList &params, int index)
{
    int count = -1;
    OpenCount(sql, params, count, index);
    return count;
}

void TAppSvr::OpenQuery(const QString &sql, TAdoQuery &query, int index)
{
    OpenQuery(sql, {}, query, index);
}

void TAppSvr::OpenQuery(const QString &sql, const QVariantList &params, TAdoQuery &query, int index)
{
    Q_UNUSED(index);
    try {
        query.Open(sql, params);
    } catch (const AppError &) {
        query.Close();
        ReportSqlFailure(sql);
    }
}

void TAppSvr::GetValue(const QString &sql, QVariant &value, int index)
{
    GetValue(sql, {}, value, index);
}

void TAppSvr::GetValue(const QString &sql, const QVariantList &params, QVariant &value, int index)
{
    value = QVariant();
    pointCommonQuery(index);
    AdoQryCommon.Close();
    TAdoConnection *conn = Connection(lastCommonIndex);
    bool first = true;
    QVariant result;
    QString error;
    if (runSql(
            conn->Handle(), sql, params, &error,
            [&](sqlite3_stmt *st) {
                if (first && sqlite3_column_count(st) > 0)
                    result = columnValue(st, 0);
                first = false;
            },
            conn->statements.get())) {
        value = result;
    } else {
        conn->lastError = error;
        ReportSqlFailure(sql);
    }
}

QVariant TAppSvr::GetValue(const QString &sql, const QVariantList &params, int index)
{
    QVariant value;
    GetValue(sql, params, value, index);
    return value;
}

qint64 TAppSvr::LastInsertId(int index) const
{
    TAdoConnection *conn = const_cast<TAppSvr *>(this)->Connection(index);
    return conn && conn->Connected() ? sqlite3_last_insert_rowid(conn->Handle()) : 0;
}

int TAppSvr::RowsAffected(int index) const
{
    TAdoConnection *conn = const_cast<TAppSvr *>(this)->Connection(index);
    return conn && conn->Connected() ? sqlite3_changes(conn->Handle()) : 0;
}

namespace
{
// A connection already open on the file sees its own open transaction (a
// table created in it); a separate handle would be locked out of the changed
// schema until the commit. Throws AppError when the file cannot be opened.
sqlite3 *handleFor(TAppSvr &svr, const QString &file, Handle &owned)
{
    const int index = svr.IndexOfDatabase(file);
    if (index >= 0)
        return svr.Connection(index)->Handle();
    QString error;
    owned.db = openHandle(file, false, &error);
    if (!owned.db)
        throw AppError(error);
    return owned.db;
}
} // namespace

bool TAppSvr::HasProvinceTable(const QString &fileName)
{
    const QString resolved = ResolvePath(fileName);
    if (!QFileInfo(resolved).isFile())
        throw AppError(QStringLiteral("找不到文件") + fileName);
    Handle owned;
    sqlite3 *db = handleFor(*this, canonicalFile(resolved), owned);
    for (const QString &name : mainTables(db))
        if (name.toUpper() == QLatin1String("PROVINCE"))
            return true;
    for (const LinkRecord &link : links(db))
        if (link.linkName.toUpper() == QLatin1String("PROVINCE"))
            return true;
    return false;
}

void TAppSvr::LinkTable(const QString &sourceDb, const QString &targetDb, const QString &remoteTable,
                        const QString &linkName)
{
    if (remoteTable.compare(linkName, Qt::CaseInsensitive) != 0)
        throw AppError(QStringLiteral("链接表的名称必须与源表相同: ") + linkName);
    const QString sourceResolved = ResolvePath(sourceDb);
    const QString targetResolved = ResolvePath(targetDb);
    if (!QFileInfo(sourceResolved).isFile())
        throw AppError(QStringLiteral("找不到文件") + sourceDb);
    if (!QFileInfo(targetResolved).isFile())
        throw AppError(QStringLiteral("找不到文件") + targetDb);
    const QString source = canonicalFile(sourceResolved);
    const QString target = canonicalFile(targetResolved);
    QString error;
    {
        Handle src;
        if (!mainTables(handleFor(*this, source, src)).contains(remoteTable, Qt::CaseInsensitive))
            throw AppError(QStringLiteral("源数据库中没有表") + remoteTable);
    }
    {
        Handle tgt{openHandle(target, false, &error)};
        if (!tgt.db)
            throw AppError(error);
        const QStringList existing = mainTables(tgt.db);
        bool clash = existing.contains(linkName, Qt::CaseInsensitive) &&
                     linkName.compare(QLatin1String(kLinkTableName), Qt::CaseInsensitive) != 0;
        for (const LinkRecord &link : links(tgt.db))
            clash = clash || link.linkName.compare(linkName, Qt::CaseInsensitive) == 0;
        if (clash)
            throw AppError(QStringLiteral("表") + linkName + QStringLiteral("已经存在"));
        if (!runSql(tgt.db, linkTableDdl(), {}, &error) ||
            !runSql(tgt.db,
                    QStringLiteral("insert into %1 (LinkName, RemoteTable, SourceDb) values (?, ?, ?)")
                        .arg(QLatin1String(kLinkTableName)),
                    {linkName, remoteTable, recordedSource(source, target)}, &error))
            throw AppError(error);
    }
    TAdoConnection *all[] = {&ADOConn, &ADOConn_Yu, &ADOConn_Jue, &ADOConn_tmp};
    for (TAdoConnection *c : all)
        if (c->Connected() && c->FileName() == target)
            c->attachLinkedSources();
}

namespace
{
void fillRowNum(TAppSvr &svr, const QString &reportId, const QString &unitFilter,
                const QVariantList &filterParams, int index)
{
    const QVariant table =
        svr.GetValue(QStringLiteral("select TableName from ReportM where Id=?"), {reportId}, index);
    const QVariant minRow = svr.GetValue(
        QStringLiteral("select Min(RowNum) from ReportFiexedRow where ReportId=?"), {reportId}, index);
    // A report without fixed rows has no first row to count from: nothing to renumber.
    if (!IsValidIdentifier(table.toString()) || !minRow.isValid())
        return;
    const QString quoted = QuoteIdentifier(table.toString());
    QString sql = QStringLiteral("SELECT UnitCode, min(Id) as iid FROM ") + quoted;
    if (!unitFilter.trimmed().isEmpty())
        sql += QStringLiteral(" where UnitCode in ") + unitFilter;
    sql += QStringLiteral(" group by UnitCode");
    TAdoQuery query(index);
    svr.OpenQuery(sql, filterParams, query, index);
    const QString update = QStringLiteral("update %1 set RowNum=Id-? where UnitCode=?").arg(quoted);
    for (query.First(); !query.Eof(); query.Next()) {
        const qint64 k = query.Fields(1).toLongLong() - minRow.toLongLong();
        svr.ExecSQL(update, {k, query.Fields(0)}, index);
    }
}
} // namespace

void TAppSvr::FillRowNum(const QString &reportId, const QString &unitFilter, int index)
{
    fillRowNum(*this, reportId, unitFilter, {}, index);
}

void TAppSvr::FillRowNum(const QString &reportId, const QStringList &unitCodes, int index)
{
    if (unitCodes.isEmpty()) {
        fillRowNum(*this, reportId, QString(), {}, index);
        return;
    }
    QStringList marks;
    QVariantList params;
    for (const QString &code : unitCodes) {
        marks << QStringLiteral("?");
        params << code;
    }
    fillRowNum(*this, reportId, QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')'), params,
               index);
}

// ---------------------------------------------------------------- transactions

namespace
{
const QString kTransactionLost = QStringLiteral("事务已被数据库回滚，修改没有保存！");
const QString kCrossFileOpen = QStringLiteral("跨数据库文件的事务尚未结束，不能开始另一个事务！");
constexpr const char *kBudgetSchema = "pm_budget";
constexpr const char *kFinalSchema = "pm_final";

QStringList filesOf(sqlite3 *db)
{
    QStringList files;
    runSql(db, QStringLiteral("select file from pragma_database_list"), {}, nullptr,
           [&files](sqlite3_stmt *st) { files << columnValue(st, 0).toString(); });
    files.removeAll(QString());
    return files;
}
} // namespace

TTransaction::TTransaction(int connectionIndex) : index(connectionIndex)
{
    TAdoConnection *conn = AppSvr.Connection(index);
    if (!conn || !conn->Connected())
        throw AppError(QStringLiteral("数据库没有连接，不能开始事务！"));
    if (index != kWorkConn && AppSvr.workConn.InTransaction()) {
        // The cross-file transaction holds the write lock of the shared
        // cache; a second writer would fail at its first statement.
        const QStringList workFiles = filesOf(AppSvr.workConn.db);
        for (const QString &file : filesOf(conn->db))
            if (workFiles.contains(file)) {
                conn->lastError = kCrossFileOpen;
                throw AppError(kCrossFileOpen);
            }
    }
    if (conn->depth > 0 && sqlite3_get_autocommit(conn->db)) {
        conn->lastError = kTransactionLost;
        throw AppError(kTransactionLost);
    }
    level = conn->depth;
    const QString sql =
        level == 0 ? QStringLiteral("BEGIN") : QStringLiteral("SAVEPOINT pm_nest%1").arg(level);
    QString error;
    if (!runSql(conn->db, sql, {}, &error)) {
        conn->lastError = error;
        throw AppError(QStringLiteral("事务开始失败：") + error);
    }
    db = conn->db;
    conn->depth = level + 1;
    open = true;
}

TTransaction::~TTransaction()
{
    if (!open)
        return;
    TAdoConnection *conn = AppSvr.Connection(index);
    if (conn->db != db)
        return; // the connection was closed: SQLite rolled back
    if (!sqlite3_get_autocommit(db)) {
        if (level > 0)
            runSql(db, QStringLiteral("ROLLBACK TO pm_nest%1; RELEASE pm_nest%1").arg(level), {}, nullptr);
        else
            runSql(db, QStringLiteral("ROLLBACK"), {}, nullptr);
    }
    conn->depth = level;
    if (level == 0)
        conn->attachLinkedSources();
}

void TTransaction::Commit()
{
    TAdoConnection *conn = AppSvr.Connection(index);
    if (!open || conn->db != db || conn->depth != level + 1)
        throw AppError(QStringLiteral("事务已经结束或次序错误，不能提交！"));
    open = false;
    auto fail = [&](const QString &error) {
        conn->lastError = error;
        conn->depth = level;
        if (level == 0)
            conn->attachLinkedSources();
        throw AppError(error);
    };
    if (sqlite3_get_autocommit(db))
        fail(kTransactionLost); // an error (disk full, I/O) ended it behind our back
    QString error;
    if (level > 0) {
        if (!runSql(db, QStringLiteral("RELEASE pm_nest%1").arg(level), {}, &error)) {
            runSql(db, QStringLiteral("ROLLBACK TO pm_nest%1; RELEASE pm_nest%1").arg(level), {}, nullptr);
            fail(error);
        }
    } else if (!runSql(db, QStringLiteral("COMMIT"), {}, &error)) {
        if (!sqlite3_get_autocommit(db))
            runSql(db, QStringLiteral("ROLLBACK"), {}, nullptr);
        fail(error);
    }
    conn->depth = level;
    if (level == 0)
        conn->attachLinkedSources();
}

TCrossFileTransaction::TCrossFileTransaction()
{
    TAdoConnection &work = AppSvr.workConn;
    if (work.InTransaction()) {
        // Inside another cross-file transaction: a savepoint of it.
        hasBudget = !AppSvr.workBudget.isEmpty();
        hasFinal = !AppSvr.workFinal.isEmpty();
        transaction = std::make_unique<TTransaction>(kWorkConn);
        ownsConnection = false;
        return;
    }
    if (!AppSvr.ADOConn.Connected())
        throw AppError(QStringLiteral("系统数据库没有连接！"));
    const QString system = AppSvr.ADOConn.FileName();
    const QString budget =
        !gBudgetDbPath.isEmpty() && AppSvr.ADOConn_Yu.Connected() ? AppSvr.ADOConn_Yu.FileName() : QString();
    const QString final =
        !gFinalDbPath.isEmpty() && AppSvr.ADOConn_Jue.Connected() ? AppSvr.ADOConn_Jue.FileName() : QString();
    QStringList files{system};
    if (!budget.isEmpty())
        files << budget;
    if (!final.isEmpty())
        files << final;
    // Another connection's open transaction on one of the files would make
    // a statement here fail half way: refuse before anything is written.
    for (int i = kSysConn; i <= kTmpConn; ++i) {
        TAdoConnection *other = AppSvr.Connection(i);
        if (!other->InTransaction())
            continue;
        for (const QString &file : filesOf(other->db))
            if (files.contains(file))
                throw AppError(QStringLiteral("另一个事务尚未结束，不能修改：") + QFileInfo(file).fileName());
    }
    QString error;
    if (!work.Open(system, &error))
        throw AppError(error);
    AppSvr.workBudget.clear();
    AppSvr.workFinal.clear();
    try {
        if (!budget.isEmpty())
            work.Execute(QStringLiteral("ATTACH DATABASE ? AS %1").arg(QLatin1String(kBudgetSchema)),
                         {budget});
        if (!final.isEmpty())
            work.Execute(QStringLiteral("ATTACH DATABASE ? AS %1").arg(QLatin1String(kFinalSchema)), {final});
        AppSvr.workBudget = budget;
        AppSvr.workFinal = final;
        hasBudget = !budget.isEmpty();
        hasFinal = !final.isEmpty();
        transaction = std::make_unique<TTransaction>(kWorkConn);
    } catch (...) {
        work.Close();
        throw;
    }
}

TCrossFileTransaction::~TCrossFileTransaction()
{
    transaction.reset();
    if (ownsConnection) {
        // Closed after every use: a yearly file replaced or removed later is
        // never written through a stale handle.
        AppSvr.workConn.Close();
        AppSvr.workBudget.clear();
        AppSvr.workFinal.clear();
    }
}

QString TCrossFileTransaction::YearTable(int budgetConnIndex, const QString &table) const
{
    if (budgetConnIndex == kBudgetConn && hasBudget)
        return QLatin1String(kBudgetSchema) + QLatin1Char('.') + QuoteIdentifier(table);
    if (budgetConnIndex == kFinalConn && hasFinal)
        return QLatin1String(kFinalSchema) + QLatin1Char('.') + QuoteIdentifier(table);
    throw AppError(QStringLiteral("本年度没有该业务数据库！"));
}

QString TCrossFileTransaction::YearSchema(int budgetConnIndex) const
{
    if (budgetConnIndex == kBudgetConn && hasBudget)
        return QLatin1String(kBudgetSchema);
    if (budgetConnIndex == kFinalConn && hasFinal)
        return QLatin1String(kFinalSchema);
    throw AppError(QStringLiteral("本年度没有该业务数据库！"));
}

QList<int> TCrossFileTransaction::YearFiles() const
{
    QList<int> files;
    if (hasBudget)
        files << kBudgetConn;
    if (hasFinal)
        files << kFinalConn;
    return files;
}

bool TCrossFileTransaction::HasYearTable(int budgetConnIndex, const QString &table) const
{
    const char *schema = budgetConnIndex == kBudgetConn && hasBudget ? kBudgetSchema
                         : budgetConnIndex == kFinalConn && hasFinal ? kFinalSchema
                                                                     : nullptr;
    if (!schema)
        return false;
    const QString sql =
        QStringLiteral("select 1 from %1.sqlite_master where type='table' and name=? collate nocase")
            .arg(QLatin1String(schema));
    int found = 0;
    QString error;
    if (!runSql(AppSvr.workConn.db, sql, {table}, &error, [&found](sqlite3_stmt *) { ++found; }))
        throw AppError(error);
    return found > 0;
}

void TCrossFileTransaction::Commit()
{
    transaction->Commit();
}
