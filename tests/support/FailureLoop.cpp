#include "tests/support/FailureLoop.h"

#include "core/AppSvr.h"
#include "core/FaultInjection.h"
#include "platform/AppError.h"
#include "platform/Messages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <sqlite3.h>

#include <cstdio>

namespace failureloop
{
namespace
{
bool isDatabaseFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(16) == QByteArray("SQLite format 3", 16);
}

QByteArray valueText(sqlite3_stmt *st, int i)
{
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL:
        return "null";
    case SQLITE_INTEGER:
        return "i:" + QByteArray::number(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT:
        return "f:" + QByteArray::number(sqlite3_column_double(st, i), 'g', 17);
    case SQLITE_BLOB:
        return "b:" +
               QByteArray(static_cast<const char *>(sqlite3_column_blob(st, i)), sqlite3_column_bytes(st, i))
                   .toHex();
    default:
        return "t:" + QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st, i)),
                                 sqlite3_column_bytes(st, i));
    }
}

// Every row of sql, one line each; an error line when it cannot be read.
QByteArray rowsOf(sqlite3 *db, const QByteArray &sql)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) != SQLITE_OK) {
        const QByteArray error = QByteArray("error: ") + sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return error;
    }
    QByteArray out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            out += (i ? "|" : "") + valueText(st, i);
        out += '\n';
    }
    if (rc != SQLITE_DONE)
        out += QByteArray("error: ") + sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return out;
}

// The database's schema and each table's rows, through a handle of its own
// outside the data module's shared cache: what another program would read.
void addDatabase(QMap<QString, QByteArray> &state, const QString &key, const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE, nullptr) != SQLITE_OK) {
        state.insert(key, QByteArray("cannot open: ") + (db ? sqlite3_errmsg(db) : ""));
        sqlite3_close_v2(db);
        return;
    }
    sqlite3_busy_timeout(db, 2000);
    state.insert(key, rowsOf(db, "select type, name, tbl_name, sql from sqlite_master order by type, name"));
    const QByteArray tables = rowsOf(
        db, "select name from sqlite_master where type='table' and name not like 'sqlite\\_%' escape '\\' "
            "order by name");
    for (const QByteArray &line : tables.split('\n')) {
        if (!line.startsWith("t:"))
            continue;
        const QByteArray name = line.mid(2);
        QByteArray quoted = name;
        quoted.replace('"', "\"\"");
        state.insert(key + QLatin1Char(':') + QString::fromUtf8(name),
                     rowsOf(db, "select * from \"" + quoted + "\" order by rowid"));
    }
    sqlite3_close_v2(db);
}
} // namespace

QMap<QString, QByteArray> Snapshot(const QString &folder)
{
    QMap<QString, QByteArray> state;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString key = root.relativeFilePath(path);
        // The error log is where a failure is meant to leave its trace.
        if (key.startsWith(kErrorLogName))
            continue;
        if (isDatabaseFile(path)) {
            addDatabase(state, key, path);
            continue;
        }
        QFile file(path);
        state.insert(key, file.open(QIODevice::ReadOnly)
                              ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                              : QByteArray("unreadable"));
    }
    return state;
}

QStringList Differences(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after)
{
    QStringList lines;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            lines << QStringLiteral("  gone: ") + it.key();
        else if (after.value(it.key()) != it.value())
            lines << QStringLiteral("  changed: ") + it.key();
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key()))
            lines << QStringLiteral("  new: ") + it.key();
    return lines;
}

Report Run(const QString &folder, ScriptedAnswerer &messages, const std::function<Outcome()> &operation,
           const Options &options)
{
    Report report;
    for (int n = 1; n <= options.limit; ++n) {
        const QMap<QString, QByteArray> before = Snapshot(folder);
        messages.clear();
        Outcome outcome;
        QString thrown;
        bool fired = false;
        bool committed = false;
        QString failedSql;
        {
            TStatementFault fault(n, options.connection);
            fault.Spare(options.spared);
            try {
                outcome = operation();
            } catch (const AppError &e) {
                thrown = e.message().isEmpty() ? QStringLiteral("(an error without text)") : e.message();
                if (options.clicks)
                    report.problems << QStringLiteral("statement %1 (%2): an error escaped the click: %3")
                                           .arg(n)
                                           .arg(fault.FailedSql().left(160), thrown);
            } catch (const std::exception &e) {
                report.problems
                    << QStringLiteral("statement %1: unexpected exception %2").arg(n).arg(e.what());
            }
            fired = fault.Fired();
            committed = fault.CommittedBeforeFailure();
            failedSql = fault.FailedSql();
            if (!fired)
                report.statements = fault.Counted();
        }
        if (!fired) {
            if (!outcome.done || !thrown.isEmpty())
                report.problems << QStringLiteral("the run without failure did not succeed: %1")
                                       .arg(thrown.isEmpty() ? outcome.message : thrown);
            return report;
        }
        ++report.failuresTried;
        const QString where = QStringLiteral("statement %1 (%2)").arg(n).arg(failedSql.left(160));
        for (int i = kSysConn; i <= kWorkConn; ++i)
            if (AppSvr.InTransaction(i))
                report.problems << where +
                                       QStringLiteral(": a transaction stayed open on connection %1").arg(i);
        if (qEnvironmentVariableIsSet("PM_FAILURE_LOOP_TRACE"))
            std::fprintf(stderr, "failure loop: %s%s -> %s\n", qPrintable(where),
                         committed ? " after commit" : "",
                         qPrintable(thrown.isEmpty() ? outcome.message : thrown));
        bool told = !thrown.isEmpty() || !outcome.message.isEmpty();
        for (const ScriptedAnswerer::Message &m : messages.messages())
            told = told || m.kind == MessageKind::Info || m.kind == MessageKind::Error;
        const QMap<QString, QByteArray> after = Snapshot(folder);
        if (after != before && committed) {
            // What failed after the commit (a refresh, a setting put back)
            // may pass quietly when the work itself is reported done.
            if (!told && !outcome.done)
                report.problems << where + QStringLiteral(": failed without telling the user");
            if (qEnvironmentVariableIsSet("PM_FAILURE_LOOP_TRACE"))
                std::fprintf(stderr, "failure loop: ended after the commit, changed:\n%s\n",
                             qPrintable(Differences(before, after).join(QLatin1Char('\n'))));
            report.endedAfterCommit = true;
            return report;
        }
        if (!told)
            report.problems << where + QStringLiteral(": failed without telling the user");
        if (after != before) {
            report.problems << where + QStringLiteral(": files changed by the failed operation:\n") +
                                   Differences(before, after).join(QLatin1Char('\n'));
            return report;
        }
        if (outcome.done)
            report.problems << where + QStringLiteral(": failed, changed nothing, and was reported as done");
    }
    report.problems << QStringLiteral("still failing after %1 statements").arg(options.limit);
    return report;
}

} // namespace failureloop
