#pragma once

#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// Connection indexes of the data module.
enum ConnectionIndex : int { kSysConn = 0, kBudgetConn = 1, kFinalConn = 2, kTmpConn = 3 };

// One database connection (SQLite). All four are opened in shared-cache mode
// with read_uncommitted, so that the connections of the one GUI thread that
// reach the system file (directly or through links) share one page cache and
// never wait for each other's file locks; see AppSvr.cpp.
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
    // Table names of the database, its links included (yearly files).
    QStringList TableNames() const;
    // Column names of a table (links included).
    QStringList FieldNames(const QString &table) const;
    bool HasTable(const QString &table) const;

    // Opens an existing database file (absolute) without touching the login
    // state; TAppSvr::ConnectDatabase is the form the program uses.
    bool Open(const QString &file, QString *error = nullptr);
    void Close();

    struct StatementCache; // internal to the data module

private:
    friend class TAppSvr;
    friend class TAdoQuery;
    void attachLinkedSources();

    int connIndex;
    sqlite3 *db = nullptr;
    std::unique_ptr<StatementCache> statements;
    QString fileName;
    int depth = 0;
    QStringList pendingAttach; // sources to attach once the transaction ends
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

private:
    int connIndex;
    bool active = false;
    QString sqlText;
    QStringList names;
    QVector<QVariantList> rows;
    int cursor = 0;
};

// The data module: four connections by index and the SQL helpers. Values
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

    // The connection of index 0..3; nullptr for any other index.
    TAdoConnection *Connection(int index);
    // Index of the connection open on file (absolute or relative to the program
    // folder); -1 when none.
    int IndexOfDatabase(const QString &file) const;

    // Start-up: connects the system database, runs the migration and upgrade
    // hooks. False when the program must end (system database missing).
    bool DataModuleCreate();
    // Hooks run by DataModuleCreate (the shell provides them).
    std::function<void()> MigrateLegacyDb;
    std::function<void()> UpgradeSystemDb;

    // (Re)opens conn on fileName. False without a message when the file is
    // missing (conn stays as it was) or cannot be opened. userName and
    // password are accepted for the callers' sake; the file carries none.
    bool ConnectDatabase(const QString &fileName, const QString &userName, TAdoConnection &conn,
                         const QString &password = QString());
    // Closes every connection (tests, restore, shutdown).
    void CloseAll();

    // Transactions nest: an inner BeginTrans is a savepoint. Index outside
    // 0..3: nothing. EndTrans without an open transaction does nothing and
    // returns true; it returns false when the commit failed (the transaction
    // is then rolled back).
    void BeginTrans(int index);
    bool EndTrans(bool commit, int index);
    bool InTransaction(int index) const;

    // Silent: false on any error.
    bool ExecSQL(const QString &sql, int index);
    bool ExecSQL(const QString &sql, const QVariantList &params, int index);
    // count := -1 on failure, after the "sql执行失败！" message.
    void OpenCount(const QString &sql, int &count, int index);
    void OpenCount(const QString &sql, const QVariantList &params, int &count, int index);
    // Opens sql on the query's own connection (index is not used). Failure:
    // the message and a closed query; nothing is raised.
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
    bool pointCommonQuery(int index);
    void showSqlFailure(const QString &sql);
    int lastCommonIndex = kSysConn;
};

extern TAppSvr AppSvr;

// Name of the table in which a yearly file records its links.
inline constexpr const char *kLinkTableName = "PmLinkedTables";
// Quotes an identifier after checking it against ^[A-Za-z][A-Za-z0-9_]*$;
// throws AppError otherwise.
QString QuoteIdentifier(const QString &name);
bool IsValidIdentifier(const QString &name);
