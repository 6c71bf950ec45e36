/*
 * Wraps SQLite transactions in scope objects that roll back unless Commit was called. TTransaction
 * counts nesting in its connection's depth: the outermost object issues BEGIN, inner ones
 * savepoints, so they have to end in the reverse order of their creation. TCrossFileTransaction
 * opens the shared work connection on the system database, attaches the yearly files as pm_budget
 * and pm_final, and holds a TTransaction over all of them. AppSvr.workBudget and AppSvr.workFinal
 * tell a nested cross-file object which files the outer one attached.
 */
#include "core/AppSvr.h"
#include "core/AppSvrInternal.h"
#include "core/Session.h"
#include "platform/AppError.h"

#include <QFileInfo>
#include <sqlite3.h>

using namespace appsvr;

namespace
{
const QString kTransactionLost = QStringLiteral("事务已被数据库回滚，修改没有保存！");
const QString kCrossFileOpen = QStringLiteral("跨数据库文件的事务尚未结束，不能开始另一个事务！");
constexpr const char *kBudgetSchema = "pm_budget";
constexpr const char *kFinalSchema = "pm_final";

// In-memory and temporary schemas are listed with an empty file name; it is dropped, or two
// unrelated connections would seem to share a file.
QStringList filesOf(sqlite3 *db)
{
    QStringList files;
    runSql(db, QStringLiteral("select file from pragma_database_list"), {}, nullptr,
           [&files](sqlite3_stmt *st) { files << columnValue(st, 0).toString(); });
    files.removeAll(QString());
    return files;
}
} // namespace

TTransaction::TTransaction(int connectionIndex) : index(connectionIndex), conn(AppSvr.Connection(index))
{
    begin();
}

TTransaction::TTransaction(TAdoConnection &connection) : index(connection.index()), conn(&connection)
{
    begin();
}

// depth and open change only after the statement succeeded. A throw here leaves the constructor,
// so no destructor runs and nothing needs undoing.
void TTransaction::begin()
{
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
    // An outer object still counts on its transaction, but autocommit shows that SQLite has ended
    // it. A SAVEPOINT now would start a fresh transaction, and its release would commit the inner
    // changes alone.
    if (conn->depth > 0 && sqlite3_get_autocommit(conn->db)) {
        conn->lastError = kTransactionLost;
        throw AppError(kTransactionLost);
    }
    // At depth 0 this object gets level 0 and BEGIN, and depth becomes 1; one created inside it
    // gets level 1 and SAVEPOINT pm_nest1, and depth becomes 2.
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
    if (conn->db != db)
        return; // the connection was closed: SQLite rolled back
    if (!sqlite3_get_autocommit(db)) {
        // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack, so RELEASE
        // has to follow to remove it.
        if (level > 0)
            runSql(db, QStringLiteral("ROLLBACK TO pm_nest%1; RELEASE pm_nest%1").arg(level), {}, nullptr);
        else
            runSql(db, QStringLiteral("ROLLBACK"), {}, nullptr);
    }
    conn->depth = level;
    if (level == 0)
        conn->attachLinkedSources();
}

// Makes the changes permanent at level 0; at a deeper level it merges them into the enclosing
// transaction, which can still roll them back.
void TTransaction::Commit()
{
    // Only the innermost open transaction has depth equal to level + 1. An outer object at level 0
    // with a nested one still open sees depth 2, is refused, and stays open for its destructor.
    if (!open || conn->db != db || conn->depth != level + 1)
        throw AppError(QStringLiteral("事务已经结束或次序错误，不能提交！"));
    // Cleared before any statement runs, so the destructor does nothing after a failure; the
    // failing paths below clean up themselves.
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
        // A failed COMMIT, for example on a busy database, can leave the transaction active; after
        // some other errors SQLite has already rolled back.
        if (!sqlite3_get_autocommit(db))
            runSql(db, QStringLiteral("ROLLBACK"), {}, nullptr);
        fail(error);
    }
    conn->depth = level;
    if (level == 0)
        conn->attachLinkedSources();
}

TCrossFileTransaction::TCrossFileTransaction(const TSession &session)
{
    TAdoConnection &work = AppSvr.workConn;
    if (work.InTransaction()) {
        // Inside another cross-file transaction: a savepoint of it.
        hasBudget = !AppSvr.workBudget.isEmpty();
        hasFinal = !AppSvr.workFinal.isEmpty();
        transaction = std::make_unique<TTransaction>(kWorkConn);
        // The outer object closes the work connection; this one must leave it open.
        ownsConnection = false;
        return;
    }
    if (!AppSvr.ADOConn.Connected())
        throw AppError(QStringLiteral("系统数据库没有连接！"));
    const QString system = AppSvr.ADOConn.FileName();
    const QString budget = !session.BudgetDbPath.isEmpty() && AppSvr.ADOConn_Yu.Connected()
                               ? AppSvr.ADOConn_Yu.FileName()
                               : QString();
    const QString final = !session.FinalDbPath.isEmpty() && AppSvr.ADOConn_Jue.Connected()
                              ? AppSvr.ADOConn_Jue.FileName()
                              : QString();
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
        // The destructor does not run for a constructor that throws, so the connection is closed
        // here.
        work.Close();
        throw;
    }
}

TCrossFileTransaction::~TCrossFileTransaction()
{
    // Rolling back an uncommitted transaction needs the open handle, so this comes before Close.
    transaction.reset();
    if (ownsConnection) {
        // Closed after every use: a yearly file replaced or removed later is
        // never written through a stale handle.
        AppSvr.workConn.Close();
        AppSvr.workBudget.clear();
        AppSvr.workFinal.clear();
    }
}

// Gives a schema-qualified name for statements on the work connection: for kBudgetConn, pm_budget,
// a dot and the quoted table name. A yearly file that is not attached throws.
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

// An absent yearly file answers false here, where YearTable and YearSchema throw. Views do not
// count, and case is ignored, as SQLite does when it resolves table names.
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

// The work connection stays open until the destructor; in a nested object the changes still wait
// for the outer Commit.
void TCrossFileTransaction::Commit()
{
    transaction->Commit();
}
