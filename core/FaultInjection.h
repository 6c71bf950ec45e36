#pragma once

#include "core/Database.h"

#include <QString>
#include <QStringList>

struct sqlite3;
struct sqlite3_stmt;

// A failure of chosen statements of the databases, as a full disk, a lost
// lock or a broken file would cause it, so that a test can prove that an
// all-or-nothing operation changes nothing and says so whichever of its
// statements fails. While a TStatementFault lives, the databases count the
// statements whose failure reaches a caller (every statement run through
// their helpers, queries and transactions, BEGIN and COMMIT included; the
// quiet catalog reads that fall back on their own and the rollbacks are not
// counted) and fail the chosen one without running it, with an error text
// the caller handles like SQLite's own. With none installed a statement
// costs one pointer test.
//
// Persistent mode is a disk that stays broken: the chosen statement and
// every statement after it fail, rollbacks and catalog reads included,
// until the fault is removed.
class TStatementFault
{
public:
    // RolledBack: the chosen statement (count only "COMMIT"s with
    // startingWith) fails after the database rolled its transaction back
    // itself, as SQLite does on a full disk or an I/O error while committing.
    enum Mode { Once, Persistent, RolledBack };
    // Fails statement number failAt (from 1, counted from now); with a
    // database only that database's statements count, with startingWith
    // only the statements that begin with it (any case: "COMMIT" fails a
    // commit).
    explicit TStatementFault(int failAt, TConnection only = {}, const QString &startingWith = QString(),
                             Mode mode = Once);
    ~TStatementFault();
    TStatementFault(const TStatementFault &) = delete;
    TStatementFault &operator=(const TStatementFault &) = delete;

    // Statements counted so far, the failed one included.
    int Counted() const { return counted; }
    // Outermost commits that ran before the failure (or in all, when none
    // fired).
    int CommitsPassed() const { return commitsPassed; }
    bool Fired() const { return fired; }
    // Statements beginning with one of these are never counted nor failed:
    // clean-up whose failure the operation tolerates by design.
    void Spare(const QStringList &beginnings) { spared = beginnings; }
    // Text of the failed statement; empty until it fired.
    const QString &FailedSql() const { return failedSql; }
    // Whether an outermost COMMIT of writes to a file (not only to temporary
    // tables) ran before the failure: what the operation committed until
    // then stays, as it would after a real failure.
    bool CommittedBeforeFailure() const { return committedBefore; }
    // The error text of the failed statement.
    static QString ErrorText(int statement);

    // The databases' side: whether one is installed, and whether the
    // statement about to run on db fails (then error, when given, holds the
    // text). quiet: a rollback or a catalog read, which fails only in
    // persistent mode once the fault has fired.
    static bool Installed() { return current != nullptr; }
    static bool FailsNext(sqlite3 *db, sqlite3_stmt *statement, QString *error, bool quiet = false);

private:
    static TStatementFault *current;
    TStatementFault *previous = nullptr;
    int failAt;
    TConnection only;
    Mode mode;
    QString startingWith;
    QStringList spared;
    int counted = 0;
    bool fired = false;
    bool committedBefore = false;
    int commitsPassed = 0;
    QString failedSql;
};
