/*
 * Decides, statement by statement, whether a test's installed failure strikes. Constructing a
 * fault puts it in front of the one installed before and destroying it puts that one back, so
 * faults must end in reverse order of creation. FailsNext consults only the front one: it filters
 * the statement, counts it, and fails it once the count reaches the target.
 */
#include "core/FaultInjection.h"
#include "core/Database.h"
#include "core/DatabaseInternal.h"

#include <sqlite3.h>

TStatementFault *TStatementFault::current = nullptr;

TStatementFault::TStatementFault(int failAtStatement, TConnection database, const QString &beginning,
                                 Mode faultMode)
    : previous(current), failAt(failAtStatement), only(database), mode(faultMode), startingWith(beginning)
{
    current = this;
}

TStatementFault::~TStatementFault()
{
    current = previous;
}

QString TStatementFault::ErrorText(int statement)
{
    return QStringLiteral("disk I/O error (statement %1 made to fail)").arg(statement);
}

bool TStatementFault::FailsNext(sqlite3 *db, sqlite3_stmt *statement, QString *error, bool quiet)
{
    TStatementFault *fault = current;
    if (!fault)
        return false;
    if (fault->fired) {
        // A broken disk stays broken for every statement on every file.
        if (fault->mode != Persistent)
            return false;
        if (error)
            *error = ErrorText(fault->counted);
        return true;
    }
    // Leaves before the counter moves, so quiet statements do not shift the numbering.
    if (quiet)
        return false;
    if (!fault->only.IsNull() && fault->only->Handle() != db)
        return false;
    const QString sql = QString::fromUtf8(sqlite3_sql(statement)).trimmed();
    if (!fault->startingWith.isEmpty() && !sql.startsWith(fault->startingWith, Qt::CaseInsensitive))
        return false;
    for (const QString &beginning : std::as_const(fault->spared))
        if (sql.startsWith(beginning, Qt::CaseInsensitive))
            return false;
    // With failAt 3, the first two matching statements raise counted to 1 and 2 and run; the third
    // makes it 3 and falls through to the failure.
    if (++fault->counted < fault->failAt) {
        // An outermost commit (a nested one is a RELEASE) of a transaction
        // that wrote to a file; one that filled temporary tables only
        // commits nothing that stays.
        if (sql.startsWith(QLatin1String("COMMIT"), Qt::CaseInsensitive) ||
            sql.startsWith(QLatin1String("END"), Qt::CaseInsensitive)) {
            ++fault->commitsPassed;
            // The write state must be read here, before the COMMIT runs and ends the transaction;
            // schema 1 is SQLite's temp database.
            for (int i = 0; const char *schema = sqlite3_db_name(db, i); ++i)
                if (i != 1 && sqlite3_txn_state(db, schema) == SQLITE_TXN_WRITE)
                    fault->committedBefore = true;
        }
        return false;
    }
    // Autocommit off means a transaction is open; without one, ROLLBACK would itself be an error.
    if (fault->mode == RolledBack && !sqlite3_get_autocommit(db))
        dbdetail::runSql(db, QStringLiteral("ROLLBACK"), {}, nullptr);
    fault->fired = true;
    fault->failedSql = sql;
    if (error)
        *error = ErrorText(fault->counted);
    return true;
}
