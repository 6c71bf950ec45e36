#pragma once

#include <QString>
#include <QStringList>

struct sqlite3;
struct sqlite3_stmt;

// A failure of one chosen statement of the data module, as a full disk, a
// lost lock or a broken file would cause it, so that a test can prove that an
// all-or-nothing operation changes nothing and says so whichever of its
// statements fails. While a TStatementFault lives, the data module counts
// the statements whose failure reaches a caller (every statement run through
// its helpers, queries and transactions, BEGIN and COMMIT included; the quiet
// catalog reads that fall back on their own and the rollbacks are not
// counted) and fails the chosen one without running it, with an error text
// the caller handles like SQLite's own. With none installed the data module
// pays one pointer test per statement.
class TStatementFault
{
public:
    // Fails statement number failAt (from 1, counted from now); with a
    // connection index (kSysConn...kWorkConn) only that connection's
    // statements count, with startingWith only the statements that begin
    // with it (any case: "COMMIT" fails a commit).
    explicit TStatementFault(int failAt, int connection = -1, const QString &startingWith = QString());
    ~TStatementFault();
    TStatementFault(const TStatementFault &) = delete;
    TStatementFault &operator=(const TStatementFault &) = delete;

    // Statements counted so far, the failed one included.
    int Counted() const { return counted; }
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

    // The data module's side: whether one is installed, and whether the
    // statement about to run on db fails (then error holds the text).
    static bool Installed() { return current != nullptr; }
    static bool FailsNext(sqlite3 *db, sqlite3_stmt *statement, QString *error);

private:
    static TStatementFault *current;
    TStatementFault *previous = nullptr;
    int failAt;
    int connection;
    QString startingWith;
    QStringList spared;
    int counted = 0;
    bool fired = false;
    bool committedBefore = false;
    QString failedSql;
};
