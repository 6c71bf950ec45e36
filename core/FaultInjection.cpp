#include "core/FaultInjection.h"
#include "core/AppSvr.h"

#include <sqlite3.h>

TStatementFault *TStatementFault::current = nullptr;

TStatementFault::TStatementFault(int failAtStatement, int connectionIndex, const QString &beginning)
    : previous(current), failAt(failAtStatement), connection(connectionIndex), startingWith(beginning)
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

bool TStatementFault::FailsNext(sqlite3 *db, sqlite3_stmt *statement, QString *error)
{
    TStatementFault *fault = current;
    if (!fault || fault->fired)
        return false;
    if (fault->connection >= 0) {
        const TAdoConnection *conn = AppSvr.Connection(fault->connection);
        if (!conn || conn->Handle() != db)
            return false;
    }
    const QString sql = QString::fromUtf8(sqlite3_sql(statement)).trimmed();
    if (!fault->startingWith.isEmpty() && !sql.startsWith(fault->startingWith, Qt::CaseInsensitive))
        return false;
    for (const QString &beginning : std::as_const(fault->spared))
        if (sql.startsWith(beginning, Qt::CaseInsensitive))
            return false;
    if (++fault->counted < fault->failAt) {
        // An outermost commit (a nested one is a RELEASE) of a transaction
        // that wrote to a file; one that filled temporary tables only
        // commits nothing that stays.
        if (sql.startsWith(QLatin1String("COMMIT"), Qt::CaseInsensitive) ||
            sql.startsWith(QLatin1String("END"), Qt::CaseInsensitive))
            for (int i = 0; const char *schema = sqlite3_db_name(db, i); ++i)
                if (i != 1 && sqlite3_txn_state(db, schema) == SQLITE_TXN_WRITE)
                    fault->committedBefore = true;
        return false;
    }
    fault->fired = true;
    fault->failedSql = sql;
    if (error)
        *error = ErrorText(fault->counted);
    return true;
}
