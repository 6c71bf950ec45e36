#include "tests/support/FailureLoop.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHome.h"

#include "core/Database.h"
#include "core/FaultInjection.h"
#include "platform/AppError.h"
#include "platform/Messages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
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
// outside the program's shared cache: what another program would read.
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

namespace
{
TDatabases &databasesOf(const QString &folder)
{
    TestHome *home = TestHome::ForFolder(folder);
    if (!home)
        throw std::runtime_error("the failure loop runs in a test home's folder");
    return home->databases();
}

// Puts the folder back as it was before the loop, under the databases: they
// are closed, the files replaced, and each opened again on its file.
void restore(const QString &folder, const QString &copy)
{
    TDatabases &databases = databasesOf(folder);
    QList<QPair<TDatabase *, QString>> open;
    for (TDatabase *db :
         {&databases.ADOConn, &databases.ADOConn_Yu, &databases.ADOConn_Jue, &databases.ADOConn_tmp})
        if (db->Connected())
            open.append({db, db->FileName()});
    for (const auto &entry : std::as_const(open))
        entry.first->Close();
    CopyTree(copy, folder);
    for (const auto &entry : std::as_const(open))
        entry.first->Open(entry.second);
}

// What the databases keep between calls is derived from the files and
// checked against them before use, but it changes how many statements a
// run takes: each run starts without it, as after a reopen.
void forgetKept(const QString &folder)
{
    TDatabases &databases = databasesOf(folder);
    for (TDatabase *db :
         {&databases.ADOConn, &databases.ADOConn_Yu, &databases.ADOConn_Jue, &databases.ADOConn_tmp})
        db->Kept("audit templates").reset();
}

bool anyTransactionOpen(const QString &folder)
{
    TDatabases &databases = databasesOf(folder);
    for (TDatabase *db :
         {&databases.ADOConn, &databases.ADOConn_Yu, &databases.ADOConn_Jue, &databases.ADOConn_tmp})
        if (db->InTransaction())
            return true;
    return false;
}

const char *modeName(TStatementFault::Mode mode)
{
    switch (mode) {
    case TStatementFault::Once:
        return "statement";
    case TStatementFault::Persistent:
        return "statement and all after it";
    case TStatementFault::RolledBack:
        return "commit, rolled back by the database";
    }
    return "";
}
} // namespace

Report Run(const QString &folder, ScriptedAnswerer &messages, const std::function<Outcome()> &operation,
           const Options &options)
{
    Report report;
    const QMap<QString, QByteArray> before = Snapshot(folder);
    QTemporaryDir copyDir;
    const QString copy = copyDir.path() + QStringLiteral("/folder");
    // The folder's files byte for byte, to put back after a failure that
    // came after a commit, so that the loop goes on from the same files.
    CopyTree(folder, copy);

    // One run with its fault; true when the fault fired (the run failed).
    struct Run {
        bool fired = false;
        int counted = 0;
        int commitsPassed = 0;
        QString failedSql;
        bool afterCommit = false;
    };
    auto runWith = [&](int n, TStatementFault::Mode mode) -> Run {
        Run run;
        forgetKept(folder);
        messages.clear();
        Outcome outcome;
        QString thrown;
        bool committed = false;
        QString failedSql;
        {
            TStatementFault fault(
                n, {}, mode == TStatementFault::RolledBack ? QStringLiteral("COMMIT") : QString(), mode);
            fault.Spare(options.spared);
            try {
                outcome = operation();
            } catch (const AppError &e) {
                thrown = e.message().isEmpty() ? QStringLiteral("(an error without text)") : e.message();
                if (options.clicks)
                    report.problems << QStringLiteral("%1 %2 (%3): an error escaped the click: %4")
                                           .arg(QLatin1String(modeName(mode)))
                                           .arg(n)
                                           .arg(fault.FailedSql().left(160), thrown);
            } catch (const std::exception &e) {
                report.problems << QStringLiteral("%1 %2: unexpected exception %3")
                                       .arg(QLatin1String(modeName(mode)))
                                       .arg(n)
                                       .arg(e.what());
            }
            run.fired = fault.Fired();
            run.counted = fault.Counted();
            run.commitsPassed = fault.CommitsPassed();
            committed = fault.CommittedBeforeFailure();
            failedSql = fault.FailedSql();
            run.failedSql = failedSql;
        }
        if (!run.fired && mode != TStatementFault::Once) {
            report.problems << QStringLiteral("%1 %2: ran through without the failure it was given")
                                   .arg(QLatin1String(modeName(mode)))
                                   .arg(n);
            restore(folder, copy);
            return run;
        }
        if (!run.fired) {
            if (!outcome.done || !thrown.isEmpty())
                report.problems << QStringLiteral("the run without failure did not succeed: %1")
                                       .arg(thrown.isEmpty() ? outcome.message : thrown);
            return run;
        }
        const QString where =
            QStringLiteral("%1 %2 (%3)").arg(QLatin1String(modeName(mode))).arg(n).arg(failedSql.left(160));
        if (mode == TStatementFault::Once)
            ++report.failuresTried;
        else if (mode == TStatementFault::Persistent)
            ++report.persistentTried;
        else
            ++report.commitsTried;
        if (anyTransactionOpen(folder))
            report.problems << where + QStringLiteral(": a transaction stayed open");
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
            // may pass quietly when the work itself is reported done; either
            // way the loop goes on from the files as they were.
            if (!told && !outcome.done)
                report.problems << where + QStringLiteral(": failed without telling the user");
            ++report.afterCommit;
            run.afterCommit = true;
            if (!options.clicks || options.reset) {
                restore(folder, copy);
                if (options.reset)
                    options.reset();
            }
            return run;
        }
        if (!told)
            report.problems << where + QStringLiteral(": failed without telling the user");
        if (after != before) {
            report.problems << where + QStringLiteral(": files changed by the failed operation:\n") +
                                   Differences(before, after).join(QLatin1Char('\n'));
            restore(folder, copy);
            return run;
        }
        if (outcome.done)
            report.problems << where + QStringLiteral(": failed, changed nothing, and was reported as done");
        return run;
    };

    for (int n = 1; n <= options.limit; ++n) {
        const Run once = runWith(n, TStatementFault::Once);
        if (!once.fired) {
            report.statements = once.counted;
            return report;
        }
        // The same statement failing for good: everything after it fails too,
        // the rollback included.
        runWith(n, TStatementFault::Persistent);
        // A commit fails once more, the database having rolled the
        // transaction back itself (a full disk, an I/O error while
        // committing).
        if (once.failedSql.startsWith(QLatin1String("COMMIT"), Qt::CaseInsensitive))
            runWith(once.commitsPassed + 1, TStatementFault::RolledBack);
        if (once.afterCommit && options.clicks && !options.reset) {
            // A window stays open across the runs: without a way to bring it
            // back in line with the files put back, the loop cannot go on.
            report.endedAfterCommit = true;
            return report;
        }
        if (!report.problems.isEmpty() && report.problems.size() > 20)
            return report;
    }
    report.problems << QStringLiteral("still failing after %1 statements").arg(options.limit);
    return report;
}

} // namespace failureloop
