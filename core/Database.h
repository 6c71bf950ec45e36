#pragma once

#include "core/BudgetType.h"
#include "core/Outcome.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <initializer_list>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;
struct TSession;
class TDatabases;
class TDatabase;

// A typed reference to one open database: what logic takes as the database
// it works on. It is not a budget type and converts to no number.
class TConnection
{
public:
    TConnection() = default;
    TConnection(TDatabase &database) : m_db(&database) {}
    // The database; AppError when this refers to none.
    TDatabase *operator->() const { return &get(); }
    TDatabase &operator*() const { return get(); }
    TDatabase &get() const;
    bool IsNull() const { return m_db == nullptr; }
    friend bool operator==(TConnection a, TConnection b) { return a.m_db == b.m_db; }

private:
    TDatabase *m_db = nullptr;
};

// The databases. A login opens the system file, the year's budget file and
// its final-accounts file as TDatabase objects of one TDatabases set, and the
// session holds them (TSession::Databases, SystemDb, BudgetDb, FinalDb);
// logic takes the database it works on as a TConnection. The yearly files
// reach the shared system tables through links (the yearly file ATTACHes the
// system file). The set's own work database is the system file with the
// year's two files attached under fixed names, used only through
// TCrossFileTransaction. Every database is opened in shared-cache mode, so
// all handles of this process that reach one file share one pager and never
// wait on each other's file locks.
//
// Statements. Every statement the program runs goes through a TDatabase
// (its helpers, TAdoQuery, the transactions), so a statement fault
// (core/FaultInjection.h) sees it. A failed statement throws AppError with
// SQLite's message; nothing here shows anything or hands back an empty value
// for a failure: the window that ran the work shows it.
//
// Transactions. Every transaction is held by a TTransaction (one database)
// or a TCrossFileTransaction (the three files of a year at once); both roll
// back unless committed, a BEGIN or COMMIT that fails throws AppError with
// SQLite's text, and a commit of a transaction SQLite already rolled back
// behind our back is refused, never reported as success. A rollback that
// fails closes and reopens the database, which rolls back. Work that must be
// all-or-nothing across files runs in ONE TCrossFileTransaction: one
// connection, one commit, made atomic by SQLite's super-journal (rollback
// journal mode), never commit connection after connection.
//
// The shared-cache rule. Within a shared cache, only one connection at a
// time may hold a write transaction, and table locks are checked at once:
// - Readers do NOT read uncommitted rows (read_uncommitted stays off). A read
//   of a table that another connection has changed in an open transaction
//   fails with SQLite's "database table is locked" instead of seeing rows
//   that may still roll back; so no total, audit or check ever counts them.
// - A write that collides with another connection's open write transaction
//   fails at once with that text (SQLITE_LOCKED), never waits or passes
//   silently. A TCrossFileTransaction refuses to start while any database of
//   its set reaching its files is in a transaction, and a TTransaction on one
//   of them refuses to start while a cross-file transaction is open.
// - So, by construction: work inside a transaction reads and writes through
//   the transaction's own database (TCrossFileTransaction::Db()) only.

// One database connection (SQLite), opened in shared-cache mode (see above).
class TDatabase
{
public:
    // One of a set's databases, or one a caller opens for its own work
    // (another year's file, a pack's tables) and closes with it.
    TDatabase();
    ~TDatabase();
    TDatabase(const TDatabase &) = delete;
    TDatabase &operator=(const TDatabase &) = delete;

    // Whether it is open; a database whose reopening failed (see reopen())
    // is opened again first.
    bool Connected() const;
    // Absolute file of the open database; empty when closed.
    const QString &FileName() const { return fileName; }
    // Same as FileName(): the program's "connection string" names the file only.
    const QString &ConnectionString() const { return fileName; }
    bool InTransaction() const;
    int TransactionDepth() const { return depth; }
    sqlite3 *Handle() const { return db; }

    // The statement helpers. Each one fails by throwing AppError with
    // SQLite's message: none shows anything, none hands back an empty value
    // for a failure.
    //
    // Runs one or more statements; the values bind to their placeholders in
    // order.
    void Exec(const QString &sql, const QVariantList &params = {});
    // The same with the values written in place ({a, b}): no list is built
    // for them, as a caller inserting row by row would otherwise do per row.
    // Braces around one list bind the list's values.
    void Exec(const QString &sql, std::initializer_list<QVariant> params);
    // Rows of the first row-returning statement.
    int Count(const QString &sql, const QVariantList &params = {});
    // First field of the first row; Null when there is no row or the field is NULL.
    QVariant Value(const QString &sql, const QVariantList &params = {});
    // Rowid of the last insert and rows changed by the last statement.
    qint64 LastInsertId() const;
    int RowsAffected() const;
    // Steps sql and hands every row of its first row-returning statement to
    // onRow as the statement itself (read with sqlite3_column_*): nothing is
    // copied, for readers of many rows. Throws AppError with SQLite's text.
    void ForEachRow(const QString &sql, const QVariantList &params,
                    const std::function<void(sqlite3_stmt *)> &onRow);
    // Table names of the database, its links and the connection's own
    // temporary tables included (yearly files).
    QStringList TableNames() const;
    // Index names of the database (not of its links).
    QStringList IndexNames() const;
    // Column names of a table (links included).
    QStringList FieldNames(const QString &table) const;
    bool HasTable(const QString &table) const;

    // Opens an existing database file (absolute) without touching the login
    // state; TDatabases::ConnectDatabase is the form the program uses. An empty
    // file or one that is no database is refused (error says why) and the
    // connection stays on the file it had.
    bool Open(const QString &file, QString *error = nullptr);
    // Makes a new, empty database file (absolute) and opens it; refused
    // (error says why) when the file exists already or cannot be made.
    bool Create(const QString &file, QString *error = nullptr);
    // Opens an existing database file (absolute) for reading only, outside
    // the shared cache and without attaching the files it links: for files
    // that are only looked at (an archive's databases before a restore, a
    // table shown as it is). Refused like Open.
    bool OpenReadOnly(const QString &file, QString *error = nullptr);
    void Close();

    // What a reader derived from this database and keeps for its next call,
    // under the reader's own name. The reader checks it against what the
    // file records before each use; it is dropped whenever the connection
    // closes or moves to another file.
    std::shared_ptr<void> &Kept(const char *reader);

    struct StatementCache; // internal to the databases
    struct CatalogCache;   // internal to the databases

private:
    friend class TDatabases;
    friend class TAdoQuery;
    void attachLinkedSources();

    TDatabases *owner = nullptr; // the set it belongs to, if any
    sqlite3 *db = nullptr;
    std::unique_ptr<StatementCache> statements;
    std::unique_ptr<CatalogCache> catalog;
    const CatalogCache &currentCatalog() const;
    QString fileName;
    int depth = 0;
    QStringList pendingAttach; // sources to attach once the transaction ends
    bool spoiled = false;      // a savepoint's rollback failed: the transaction may not commit
    bool linksMissing = false; // an attach failed: tried again before the next statement
    QString lostFile;          // reopening failed: opened again before the next statement
    // Before a statement: opens the file again after a failed reopen and
    // attaches the links whose attach failed.
    void recover();
    // Gives up the handle and opens the file again: how a transaction whose
    // ROLLBACK failed is rolled back (closing a handle rolls back).
    void reopen();
    QString lastError; // SQLite's message of the last failed helper call
    QHash<QByteArray, std::shared_ptr<void>> kept;
    friend class TTransaction;
    friend class TCrossFileTransaction;
};

// A result set read into memory (so no read transaction stays open while a
// caller walks it). Created on a database, opened with Open().
class TAdoQuery
{
public:
    explicit TAdoQuery(TConnection database);

    void SetConnection(TConnection database) { db = database; }
    TConnection Connection() const { return db; }

    // Opens sql on the query's connection; throws AppError on failure.
    void Open(const QString &sql, const QVariantList &params = {});
    void Close();
    bool Active() const { return active; }
    const QString &SQL() const { return sqlText; }

    int RecordCount() const { return rows.size(); }
    bool IsEmpty() const { return rows.isEmpty(); }
    bool Eof() const { return !active || cursor >= rows.size(); }
    bool Bof() const { return !active || cursor <= 0; }
    void First() { cursor = 0; }
    void Last() { cursor = rows.isEmpty() ? 0 : rows.size() - 1; }
    void Next();
    void Prior();
    int RecNo() const { return cursor + 1; } // 1-based
    void SetRecNo(int recNo) { cursor = recNo - 1; }

    int FieldCount() const { return names.size(); }
    const QStringList &FieldNames() const { return names; }
    int FieldIndex(const QString &name) const; // -1 when absent (case-insensitive)
    // Value of the current row; invalid QVariant for NULL. FieldByName throws
    // AppError for an unknown field, like the platform did.
    QVariant FieldByName(const QString &name) const;
    QVariant Fields(int i) const;
    // Text of a field, "" for NULL; yes/no columns are 0/1 here.
    QString AsString(const QString &name) const { return FieldByName(name).toString(); }
    // A whole row as values.
    const QVariantList &Row() const;
    // Lets the current row's values go (it reads as NULLs from then on; the
    // count stays), for a long result read once from first to last.
    void ReleaseRow();

private:
    TConnection db;
    bool active = false;
    QString sqlText;
    QStringList names;
    QVector<QVariantList> rows;
    int cursor = 0;
};

// The set of databases a start opens and a login completes: the system
// file, the year's budget and final-accounts files, a database for other
// files, and the work database of cross-file transactions. One set per
// program folder; the session holds it.
class TDatabases
{
public:
    TDatabases();
    ~TDatabases();
    TDatabases(const TDatabases &) = delete;
    TDatabases &operator=(const TDatabases &) = delete;

    TDatabase ADOConn;     // the system database
    TDatabase ADOConn_Yu;  // the budget database of the year
    TDatabase ADOConn_Jue; // the final-accounts database of the year
    TDatabase ADOConn_tmp; // another file a window keeps open

    // The database of the set open on file (absolute or relative to the
    // program folder); nullptr when none.
    TDatabase *OfFile(const QString &file);

    // Start-up, first step: connects the system database. The outcome carries
    // the information the user is given when the file is missing (not ok: the
    // program must end) or does not connect (ok: the start goes on).
    TOutcome OpenSystemDb();
    // Whether the first step connected the system database and the upgrade
    // has not refused it since: a start that fails later says why only then,
    // the failure to connect having been told already.
    bool SystemDbConnected() const { return sysDbConnected; }
    // The upgrade's refusal of a file that is not the program's: closed, and
    // no longer taken for connected.
    void CloseRefusedSystemDb();
    // Start-up, second step: the single database of the earlier release is
    // renamed for the migration hook, then the upgrade hook runs.
    void RunStartupSteps();
    // Both steps, for tools and tests (the start-up window runs them itself,
    // to show the first one's outcome before the second runs).
    TOutcome DataModuleCreate();
    // Hooks run by RunStartupSteps (the shell provides them).
    std::function<void()> MigrateLegacyDb;
    std::function<void()> UpgradeSystemDb;

    // (Re)opens conn on fileName. False without a message when the file is
    // missing (conn stays as it was) or cannot be opened. userName and
    // password are accepted for the callers' sake; the file carries none.
    bool ConnectDatabase(const QString &fileName, const QString &userName, TDatabase &conn,
                         const QString &password = QString());
    // Closes every connection (tests, restore, shutdown).
    void CloseAll();

    // Whether the file holds (or links) a table named Province, any case.
    // Throws AppError when the file cannot be opened.
    bool HasProvinceTable(const QString &fileName);
    // Records in targetDb that linkName refers to remoteTable of sourceDb and
    // attaches sourceDb on every connection open on targetDb. linkName must
    // equal remoteTable (any case). Throws AppError when the link or a table of
    // that name already exists, or sourceDb has no such table.
    void LinkTable(const QString &sourceDb, const QString &targetDb, const QString &remoteTable,
                   const QString &linkName);

private:
    friend class TTransaction;
    friend class TCrossFileTransaction;
    bool sysDbConnected = false;
    TDatabase workConn; // the cross-file connection
    QString workBudget; // yearly files attached to it
    QString workFinal;
};

// One transaction on one connection: BEGIN, or a SAVEPOINT when the
// connection is already in one (the inner one then commits into the outer).
// Rolls back (to its savepoint) unless Commit() succeeded. Throws AppError
// with SQLite's message when it cannot begin, and refuses to start on a
// database of a set while the set's cross-file transaction is open.
class TTransaction
{
public:
    // The database must outlive the transaction.
    explicit TTransaction(TConnection database);
    ~TTransaction();
    TTransaction(const TTransaction &) = delete;
    TTransaction &operator=(const TTransaction &) = delete;

    // COMMIT (RELEASE when nested). On failure everything of this
    // transaction is rolled back and AppError carries SQLite's text; a
    // transaction that SQLite had already rolled back is refused the same way.
    void Commit();
    // The database it runs on.
    TConnection Db() const { return *conn; }

private:
    void begin();
    TDatabase *conn;
    int level = 0;         // nesting depth below this transaction
    sqlite3 *db = nullptr; // the handle it began on
    bool open = false;
};

// Work that must be all-or-nothing across the system file and the year's
// budget and final-accounts files: one transaction on the set's own work
// database, on which the system file is main and the yearly files are
// attached, so SQLite's multi-file commit makes it atomic. Read and write
// through Db() only while it is open (see the shared-cache rule above). Refuses to start (AppError) while a
// connection that reaches its files is in a transaction.
class TCrossFileTransaction
{
public:
    // The yearly files are those of the session's year (a path in the
    // session) that are connected: a connection may stay on the file of an
    // earlier year that the current one lacks. Inside an open cross-file
    // transaction it becomes a savepoint of that one, on its files.
    explicit TCrossFileTransaction(const TSession &session);
    ~TCrossFileTransaction();
    TCrossFileTransaction(const TCrossFileTransaction &) = delete;
    TCrossFileTransaction &operator=(const TCrossFileTransaction &) = delete;

    // The database the work reads and writes through while it is open.
    TConnection Db() const;
    // Qualified, quoted name of a table of the year's file of a budget type
    // as reached on Db(). Throws AppError for a file the year does not have
    // or an invalid name.
    QString YearTable(TBudgetType type, const QString &table) const;
    // Schema name of that yearly file on Db() (for its sqlite_master and
    // per-file pragmas). Throws AppError like YearTable.
    QString YearSchema(TBudgetType type) const;
    // Whether that yearly file has the table (false for a file the year lacks).
    bool HasYearTable(TBudgetType type, const QString &table) const;
    // The budget types whose files the year has.
    QList<TBudgetType> YearTypes() const;
    // Throws AppError on failure (everything rolled back).
    void Commit();

private:
    std::unique_ptr<TTransaction> transaction;
    bool hasBudget = false;
    bool hasFinal = false;
    bool ownsConnection = true;
    TDatabases *set;
};

// Renumbers RowNum of a report's data table unit by unit: each unit's rows
// get consecutive numbers from the report's first fixed row, in Id order;
// only the given units' rows, or every unit's when none is given. Throws
// AppError when a statement fails.
void FillRowNum(TConnection db, const QString &reportId, const QStringList &unitCodes = {});

// Name of the table in which a yearly file records its links.
inline constexpr const char *kLinkTableName = "PmLinkedTables";
// Quotes an identifier after checking it against ^[A-Za-z][A-Za-z0-9_]*$;
// throws AppError otherwise.
QString QuoteIdentifier(const QString &name);
bool IsValidIdentifier(const QString &name);
// Column i of a row handed to ForEachRow, as TAdoQuery would hold it.
QVariant ColumnValue(sqlite3_stmt *row, int i);
