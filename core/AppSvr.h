#pragma once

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

// The data module: the program's database connections, the SQL helpers and
// the transactions.
//
// Connections. Index 0 is the system file, 1 the year's budget file, 2 its
// final-accounts file, 3 a scratch connection; 1 and 2 reach the shared
// system tables through links (the yearly file ATTACHes the system file).
// Index 4 (kWorkConn) is the data module's own: the system file with the
// year's two files attached under fixed names, used only through
// TCrossFileTransaction. Every connection is opened in shared-cache mode, so
// all handles of this process that reach one file share one pager and never
// wait on each other's file locks.
//
// Transactions. Every transaction is held by a TTransaction (one connection)
// or a TCrossFileTransaction (the three files of a year at once); both roll
// back unless committed, a BEGIN or COMMIT that fails throws AppError with
// SQLite's text, and a commit of a transaction SQLite already rolled back
// behind our back is refused, never reported as success. Work that must be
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
//   silently. A TCrossFileTransaction refuses to start while any connection
//   reaching its files is in a transaction, and a TTransaction on 0..3
//   refuses to start while a cross-file transaction is open.
// - So, by construction: work inside a transaction reads and writes through
//   the transaction's own connection (TCrossFileTransaction::Index()) only.
//
// Errors. ExecSQL/OpenCount/GetValue keep their quiet forms (false, -1,
// Null); LastError(index) then gives SQLite's message, and Exec is the
// throwing form of ExecSQL.

// Connection indexes of the data module.
enum ConnectionIndex : int { kSysConn = 0, kBudgetConn = 1, kFinalConn = 2, kTmpConn = 3, kWorkConn = 4 };

// One database connection (SQLite), opened in shared-cache mode (see above).
class TAdoConnection
{
public:
    explicit TAdoConnection(int index);
    ~TAdoConnection();
    TAdoConnection(const TAdoConnection &) = delete;
    TAdoConnection &operator=(const TAdoConnection &) = delete;

    int index() const { return connIndex; }
    bool Connected() const { return db != nullptr; }
    // Absolute file of the open database; empty when closed.
    const QString &FileName() const { return fileName; }
    // Same as FileName(): the program's "connection string" names the file only.
    const QString &ConnectionString() const { return fileName; }
    bool InTransaction() const;
    int TransactionDepth() const { return depth; }
    sqlite3 *Handle() const { return db; }

    // Runs one or more statements; throws AppError on failure (the connection's
    // own execute: errors reach the caller). params bind to the first statement.
    void Execute(const QString &sql, const QVariantList &params = {});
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
    // state; TAppSvr::ConnectDatabase is the form the program uses. An empty
    // file or one that is no database is refused (error says why) and the
    // connection stays on the file it had.
    bool Open(const QString &file, QString *error = nullptr);
    void Close();

    // What a reader derived from this database and keeps for its next call,
    // under the reader's own name. The reader checks it against what the
    // file records before each use; it is dropped whenever the connection
    // closes or moves to another file.
    std::shared_ptr<void> &Kept(const char *reader);

    struct StatementCache; // internal to the data module
    struct CatalogCache;   // internal to the data module

private:
    friend class TAppSvr;
    friend class TAdoQuery;
    void attachLinkedSources();

    int connIndex;
    sqlite3 *db = nullptr;
    std::unique_ptr<StatementCache> statements;
    std::unique_ptr<CatalogCache> catalog;
    const CatalogCache &currentCatalog() const;
    QString fileName;
    int depth = 0;
    QStringList pendingAttach; // sources to attach once the transaction ends
    QString lastError;         // SQLite's message of the last failed helper call
    QHash<QByteArray, std::shared_ptr<void>> kept;
    friend class TTransaction;
    friend class TCrossFileTransaction;
};

// A result set read into memory (so no read transaction stays open while a
// caller walks it). Created by a caller, pointed at a connection, opened
// through TAppSvr::OpenQuery or Open().
class TAdoQuery
{
public:
    explicit TAdoQuery(int connectionIndex = kSysConn);

    void SetConnection(int connectionIndex) { connIndex = connectionIndex; }
    int Connection() const { return connIndex; }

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
    int connIndex;
    bool active = false;
    QString sqlText;
    QStringList names;
    QVector<QVariantList> rows;
    int cursor = 0;
};

// The data module: the connections by index and the SQL helpers. Values
// typed by users or read from files go in as bound parameters (the
// QVariantList overloads): "?" placeholders, in order.
class TAppSvr
{
public:
    TAppSvr();
    ~TAppSvr();

    TAdoConnection ADOConn{kSysConn};       // 0 system database
    TAdoQuery AdoQryCommon{kSysConn};       // shared query of ExecSQL/OpenCount/GetValue
    TAdoConnection ADOConn_Yu{kBudgetConn}; // 1 budget database of the year
    TAdoConnection ADOConn_Jue{kFinalConn}; // 2 final-accounts database of the year
    TAdoConnection ADOConn_tmp{kTmpConn};   // 3 scratch

    // The connection of index 0..4; nullptr for any other index.
    TAdoConnection *Connection(int index);
    // Index of the connection open on file (absolute or relative to the program
    // folder); -1 when none.
    int IndexOfDatabase(const QString &file) const;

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
    // Receives the "sql执行失败！" report of OpenCount, GetValue and OpenQuery
    // (the whole text of the box) at the moment a statement fails; the
    // windows install the message box. Without one the report goes to the
    // debug log.
    std::function<void(const QString &text)> OnSqlFailure;
    // Reports "sql执行失败！", a line break and detail through OnSqlFailure.
    void ReportSqlFailure(const QString &detail);

    // (Re)opens conn on fileName. False without a message when the file is
    // missing (conn stays as it was) or cannot be opened. userName and
    // password are accepted for the callers' sake; the file carries none.
    bool ConnectDatabase(const QString &fileName, const QString &userName, TAdoConnection &conn,
                         const QString &password = QString());
    // Closes every connection (tests, restore, shutdown).
    void CloseAll();

    // Whether the connection is inside a transaction.
    bool InTransaction(int index) const;

    // Silent: false on any error (LastError(index) then says why).
    bool ExecSQL(const QString &sql, int index);
    bool ExecSQL(const QString &sql, const QVariantList &params, int index);
    // The same with the values written in place ({a, b}): no list is built
    // for them, as a caller inserting row by row would otherwise do per row.
    bool ExecSQL(const QString &sql, std::initializer_list<QVariant> params, int index);
    // The same, throwing AppError with SQLite's message on failure.
    void Exec(const QString &sql, const QVariantList &params, int index);
    void Exec(const QString &sql, std::initializer_list<QVariant> params, int index);
    // SQLite's message of the last failed helper call (ExecSQL, Exec,
    // OpenCount, GetValue, OpenQuery, a transaction) on that connection; it
    // stays until the next failure. Empty when none failed.
    QString LastError(int index) const;
    // count := -1 on failure, after the "sql执行失败！" report (OnSqlFailure).
    void OpenCount(const QString &sql, int &count, int index);
    void OpenCount(const QString &sql, const QVariantList &params, int &count, int index);
    // Opens sql on the query's own connection (index is not used). Failure:
    // the report and a closed query; nothing is raised.
    void OpenQuery(const QString &sql, TAdoQuery &query, int index = -1);
    void OpenQuery(const QString &sql, const QVariantList &params, TAdoQuery &query, int index = -1);
    // First field of the first row; invalid QVariant (Null) for no row or failure.
    void GetValue(const QString &sql, QVariant &value, int index);
    void GetValue(const QString &sql, const QVariantList &params, QVariant &value, int index);
    // Returning forms of the above.
    int OpenCount(const QString &sql, const QVariantList &params, int index);
    QVariant GetValue(const QString &sql, const QVariantList &params, int index);

    // Rowid of the last insert and rows changed by the last statement on index.
    qint64 LastInsertId(int index) const;
    int RowsAffected(int index) const;

    // Whether the file holds (or links) a table named Province, any case.
    // Throws AppError when the file cannot be opened.
    bool HasProvinceTable(const QString &fileName);
    // Records in targetDb that linkName refers to remoteTable of sourceDb and
    // attaches sourceDb on every connection open on targetDb. linkName must
    // equal remoteTable (any case). Throws AppError when the link or a table of
    // that name already exists, or sourceDb has no such table.
    void LinkTable(const QString &sourceDb, const QString &targetDb, const QString &remoteTable,
                   const QString &linkName);
    // Renumbers RowNum of a report's data table unit by unit: each unit's rows
    // get consecutive numbers from the report's first fixed row, in Id order.
    // unitFilter: empty for all units, else a parenthesised SQL list or
    // subquery of unit codes written by the program (never user text).
    void FillRowNum(const QString &reportId, const QString &unitFilter, int index);
    // The same limited to the given codes, bound as parameters.
    void FillRowNum(const QString &reportId, const QStringList &unitCodes, int index);

private:
    friend class TTransaction;
    friend class TCrossFileTransaction;
    bool pointCommonQuery(int index);
    bool execSql(const QString &sql, const QVariant *params, qsizetype count, int index);
    int lastCommonIndex = kSysConn;
    bool sysDbConnected = false;
    TAdoConnection workConn{kWorkConn}; // 4: the cross-file connection
    QString workBudget;                 // yearly files attached to it
    QString workFinal;
};

extern TAppSvr AppSvr;

// One transaction on one connection: BEGIN, or a SAVEPOINT when the
// connection is already in one (the inner one then commits into the outer).
// Rolls back (to its savepoint) unless Commit() succeeded. Throws AppError
// with SQLite's message when it cannot begin, and refuses to start on 0..3
// while a cross-file transaction is open.
class TTransaction
{
public:
    explicit TTransaction(int index);
    // On a connection of the caller's own (one the data module does not
    // keep by index), which must outlive the transaction.
    explicit TTransaction(TAdoConnection &connection);
    ~TTransaction();
    TTransaction(const TTransaction &) = delete;
    TTransaction &operator=(const TTransaction &) = delete;

    // COMMIT (RELEASE when nested). On failure everything of this
    // transaction is rolled back and AppError carries SQLite's text; a
    // transaction that SQLite had already rolled back is refused the same way.
    void Commit();
    int Index() const { return index; }

private:
    void begin();
    int index;
    TAdoConnection *conn;  // the connection of index, or the caller's own
    int level = 0;         // nesting depth below this transaction
    sqlite3 *db = nullptr; // the handle it began on
    bool open = false;
};

// Work that must be all-or-nothing across the system file and the year's
// budget and final-accounts files: one transaction on the data module's own
// connection (kWorkConn), on which the system file is main and the yearly
// files are attached, so SQLite's multi-file commit makes it atomic. Read
// and write through Index() only while it is open (see the shared-cache rule
// above). Refuses to start (AppError) while a connection that reaches its
// files is in a transaction.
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

    // The connection index for ExecSQL/Exec/OpenQuery/OpenCount/GetValue/TAdoQuery.
    int Index() const { return kWorkConn; }
    // Qualified, quoted name of a table of the budget (kBudgetConn) or final
    // accounts (kFinalConn) yearly file as reached on Index(). Throws AppError
    // for a file the year does not have or an invalid name.
    QString YearTable(int budgetConnIndex, const QString &table) const;
    // The yearly files the year has, as kBudgetConn/kFinalConn.
    QList<int> YearFiles() const;
    // Schema name of that yearly file on Index() (for its sqlite_master and
    // per-file pragmas). Throws AppError like YearTable.
    QString YearSchema(int budgetConnIndex) const;
    // Whether that yearly file has the table (false for a file the year lacks).
    bool HasYearTable(int budgetConnIndex, const QString &table) const;
    // Throws AppError on failure (everything rolled back).
    void Commit();

private:
    std::unique_ptr<TTransaction> transaction;
    bool hasBudget = false;
    bool hasFinal = false;
    bool ownsConnection = true;
};

// Name of the table in which a yearly file records its links.
inline constexpr const char *kLinkTableName = "PmLinkedTables";
// Quotes an identifier after checking it against ^[A-Za-z][A-Za-z0-9_]*$;
// throws AppError otherwise.
QString QuoteIdentifier(const QString &name);
bool IsValidIdentifier(const QString &name);
// Column i of a row handed to ForEachRow, as TAdoQuery would hold it.
QVariant ColumnValue(sqlite3_stmt *row, int i);
