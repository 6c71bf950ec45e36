/*
 * Runs nested transactions on one SQLite connection and, on top of them, transactions over the
 * system file and the year's files together. The outermost TTransaction issues BEGIN and inner
 * ones set savepoints; conn->depth counts those open, so they must end in reverse order of their
 * start. One left uncommitted is rolled back by its destructor. TCrossFileTransaction opens the
 * set's work connection on the system file, attaches the year's files and holds a TTransaction
 * there; another one started meanwhile joins it as a savepoint.
 */
#include "core/Database.h"
#include "core/DatabaseInternal.h"
#include "core/Session.h"
#include "platform/AppError.h"

#include <QFileInfo>
#include <sqlite3.h>

using namespace dbdetail;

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
    // Databases without a file are listed with an empty name, and two of those would otherwise
    // count as the same file.
    files.removeAll(QString());
    return files;
}
} // namespace

TTransaction::TTransaction(TConnection database) : conn(&*database)
{
    begin();
}

void TTransaction::begin()
{
    if (conn)
        conn->recover();
    if (!conn || !conn->Connected())
        throw AppError(QStringLiteral("数据库没有连接，不能开始事务！"));
    TDatabase *work = conn->owner ? &conn->owner->workConn : nullptr;
    if (work && conn != work && work->InTransaction()) {
        // The cross-file transaction holds the write lock of the shared
        // cache; a second writer would fail at its first statement.
        const QStringList workFiles = filesOf(work->db);
        for (const QString &file : filesOf(conn->db))
            if (workFiles.contains(file)) {
                conn->lastError = kCrossFileOpen;
                throw AppError(kCrossFileOpen);
            }
    }
    // Autocommit with a depth above 0 means SQLite has already ended the outer transaction by
    // itself. A SAVEPOINT would now start a transaction of its own, and its RELEASE would commit
    // the inner work alone.
    if (conn->depth > 0 && sqlite3_get_autocommit(conn->db)) {
        conn->lastError = kTransactionLost;
        throw AppError(kTransactionLost);
    }
    // The outermost has level 0 and raises depth to 1; the next gets level 1, the savepoint
    // pm_nest1 and depth 2.
    level = conn->depth;
    const QString sql =
        level == 0 ? QStringLiteral("BEGIN") : QStringLiteral("SAVEPOINT pm_nest%1").arg(level);
    QString error;
    if (!runSql(conn->db, sql, {}, &error)) {
        conn->lastError = error;
        throw AppError(QStringLiteral("事务开始失败：") + error);
    }
    // Kept so that Commit and the destructor notice when the connection's handle has changed since
    // the start.
    db = conn->db;
    conn->depth = level + 1;
    open = true;
}

TTransaction::~TTransaction()
{
    if (!open)
        return;
    if (conn->db != db)
        return; // the connection was closed: SQLite rolled back
    // With autocommit on, SQLite has already rolled back and only the counters are left to
    // restore.
    if (!sqlite3_get_autocommit(db)) {
        if (level > 0) {
            // A savepoint that cannot be rolled back spoils the whole
            // transaction: the outer one may no longer commit.
            if (!runSql(db, QStringLiteral("ROLLBACK TO pm_nest%1; RELEASE pm_nest%1").arg(level), {},
                        nullptr))
                conn->spoiled = true;
        } else if (!runSql(db, QStringLiteral("ROLLBACK"), {}, nullptr)) {
            // Never leave the half-done work visible on the connection.
            conn->reopen();
            return;
        }
    }
    conn->depth = level;
    if (level == 0) {
        conn->spoiled = false;
        conn->attachLinkedSources();
    }
}

void TTransaction::Commit()
{
    // Refuses a second Commit, a changed handle and a wrong order: while an inner transaction is
    // open depth is 2, but the outermost expects 1.
    if (!open || conn->db != db || conn->depth != level + 1)
        throw AppError(QStringLiteral("事务已经结束或次序错误，不能提交！"));
    // From here the destructor does nothing, so a failure below is cleaned up by Commit itself.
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
    // The work of an inner savepoint could not be undone and would be committed with the rest, so
    // everything is rolled back instead.
    if (level == 0 && conn->spoiled) {
        conn->spoiled = false;
        if (!runSql(db, QStringLiteral("ROLLBACK"), {}, nullptr)) {
            conn->reopen();
            throw AppError(kTransactionLost);
        }
        fail(kTransactionLost);
    }
    QString error;
    if (level > 0) {
        if (!runSql(db, QStringLiteral("RELEASE pm_nest%1").arg(level), {}, &error)) {
            if (!runSql(db, QStringLiteral("ROLLBACK TO pm_nest%1; RELEASE pm_nest%1").arg(level), {},
                        nullptr))
                conn->spoiled = true;
            fail(error);
        }
    } else if (!runSql(db, QStringLiteral("COMMIT"), {}, &error)) {
        // A failed COMMIT, on a busy file for instance, can leave the transaction open; it is
        // rolled back unless SQLite has already done so.
        if (!sqlite3_get_autocommit(db) && !runSql(db, QStringLiteral("ROLLBACK"), {}, nullptr)) {
            conn->reopen();
            throw AppError(error);
        }
        fail(error);
    }
    conn->depth = level;
    if (level == 0)
        conn->attachLinkedSources();
}

TCrossFileTransaction::TCrossFileTransaction(const TSession &session)
{
    if (!session.Databases)
        throw AppError(QStringLiteral("系统数据库没有连接！"));
    set = session.Databases;
    TDatabase &work = set->workConn;
    // The outer transaction settled which year files are attached, so the set's record of them
    // counts here, not the session's paths.
    if (work.InTransaction()) {
        // Inside another cross-file transaction: a savepoint of it.
        hasBudget = !set->workBudget.isEmpty();
        hasFinal = !set->workFinal.isEmpty();
        transaction = std::make_unique<TTransaction>(work);
        // The connection stays open for the outer object, which closes it.
        ownsConnection = false;
        return;
    }
    if (!set->ADOConn.Connected())
        throw AppError(QStringLiteral("系统数据库没有连接！"));
    const QString system = set->ADOConn.FileName();
    // A year file takes part only when the session names it and its own connection is open;
    // otherwise the path stays empty and nothing is attached for it.
    const QString budget = !session.BudgetDbPath.isEmpty() && set->ADOConn_Yu.Connected()
                               ? set->ADOConn_Yu.FileName()
                               : QString();
    const QString final = !session.FinalDbPath.isEmpty() && set->ADOConn_Jue.Connected()
                              ? set->ADOConn_Jue.FileName()
                              : QString();
    QStringList files{system};
    if (!budget.isEmpty())
        files << budget;
    if (!final.isEmpty())
        files << final;
    // Another connection's open transaction on one of the files would make
    // a statement here fail half way: refuse before anything is written.
    for (TDatabase *other : {&set->ADOConn, &set->ADOConn_Yu, &set->ADOConn_Jue, &set->ADOConn_tmp}) {
        if (!other->InTransaction())
            continue;
        for (const QString &file : filesOf(other->db))
            if (files.contains(file))
                throw AppError(QStringLiteral("另一个事务尚未结束，不能修改：") + QFileInfo(file).fileName());
    }
    QString error;
    if (!work.Open(system, &error))
        throw AppError(error);
    set->workBudget.clear();
    set->workFinal.clear();
    // The destructor does not run for an object whose constructor throws, so the connection has to
    // be closed here.
    try {
        if (!budget.isEmpty())
            work.Exec(QStringLiteral("ATTACH DATABASE ? AS %1").arg(QLatin1String(kBudgetSchema)), {budget});
        if (!final.isEmpty())
            work.Exec(QStringLiteral("ATTACH DATABASE ? AS %1").arg(QLatin1String(kFinalSchema)), {final});
        set->workBudget = budget;
        set->workFinal = final;
        hasBudget = !budget.isEmpty();
        hasFinal = !final.isEmpty();
        transaction = std::make_unique<TTransaction>(work);
    } catch (...) {
        work.Close();
        throw;
    }
}

// SQLite looks up a table named without a schema in the system file before the attached ones, so
// statements should name year tables through YearTable.
TConnection TCrossFileTransaction::Db() const
{
    return set->workConn;
}

TCrossFileTransaction::~TCrossFileTransaction()
{
    // Ends the transaction, rolling back what was not committed, before the connection it runs on
    // is closed.
    transaction.reset();
    if (ownsConnection) {
        // Closed after every use: a yearly file replaced or removed later is
        // never written through a stale handle.
        set->workConn.Close();
        set->workBudget.clear();
        set->workFinal.clear();
    }
}

// The schema of the year's file of a budget type on the work database;
// nullptr for a file the year does not have.
static const char *schemaOf(TBudgetType type, bool hasBudget, bool hasFinal)
{
    if (type == TBudgetType::Budget)
        return hasBudget ? kBudgetSchema : nullptr;
    return hasFinal ? kFinalSchema : nullptr;
}

// For Budget and the table Unit this gives pm_budget, a dot and the quoted name. Throws through
// YearSchema when the year's file is not attached.
QString TCrossFileTransaction::YearTable(TBudgetType type, const QString &table) const
{
    return YearSchema(type) + QLatin1Char('.') + QuoteIdentifier(table);
}

QString TCrossFileTransaction::YearSchema(TBudgetType type) const
{
    if (const char *schema = schemaOf(type, hasBudget, hasFinal))
        return QLatin1String(schema);
    throw AppError(QStringLiteral("本年度没有该业务数据库！"));
}

bool TCrossFileTransaction::HasYearTable(TBudgetType type, const QString &table) const
{
    // An unattached file answers false here, where YearSchema would throw, so a caller can ask
    // before it builds a statement.
    const char *schema = schemaOf(type, hasBudget, hasFinal);
    if (!schema)
        return false;
    // A schema name cannot be bound, so one of the two constants goes into the text; the table
    // name is bound and matches in either case.
    const QString sql =
        QStringLiteral("select 1 from %1.sqlite_master where type='table' and name=? collate nocase")
            .arg(QLatin1String(schema));
    int found = 0;
    QString error;
    if (!runSql(set->workConn.db, sql, {table}, &error, [&found](sqlite3_stmt *) { ++found; }))
        throw AppError(error);
    return found > 0;
}

// Budget comes before FinalAccounts; the list is empty when neither file is attached.
QList<TBudgetType> TCrossFileTransaction::YearTypes() const
{
    QList<TBudgetType> types;
    if (hasBudget)
        types << TBudgetType::Budget;
    if (hasFinal)
        types << TBudgetType::FinalAccounts;
    return types;
}

// Inside another cross-file transaction this only releases a savepoint, and the changes last only
// if the outer one commits too. The connection stays open until the owning object is destroyed.
void TCrossFileTransaction::Commit()
{
    transaction->Commit();
}
