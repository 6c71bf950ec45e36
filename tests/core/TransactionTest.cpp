// Transactions of the databases: one connection (TTransaction) and the
// three files of a year at once (TCrossFileTransaction); failures that must
// never pass as success, and the shared-cache rule.
#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "platform/AppError.h"
#include "tests/support/TestHome.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

namespace
{
const QString kBudgetFile = QStringLiteral("2026Y_Querrin.mdb");
const QString kFinalFile = QStringLiteral("2026J_Querrin.mdb");

// A handle of its own, outside the program's shared cache: what another
// program sees and locks.
class Outsider
{
public:
    explicit Outsider(const QString &file)
    {
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_PRIVATECACHE, nullptr);
    }
    ~Outsider() { sqlite3_close(db); }
    QString value(const QString &sql) const
    {
        sqlite3_stmt *st = nullptr;
        QString v;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            v = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return v;
    }
    int count(const QString &table) const
    {
        return value(QStringLiteral("select count(*) from ") + table).toInt();
    }
    // Holds a read lock (SHARED) on the file until release().
    void holdReadLock()
    {
        sqlite3_exec(db, "BEGIN; select count(*) from sqlite_master;", nullptr, nullptr, nullptr);
    }
    void release() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }

private:
    sqlite3 *db = nullptr;
};

// A report data table in both yearly databases with three rows of unit 001 each.
void addReportTable(const TSession &session)
{
    for (const TConnection &db : {session.BudgetDb, session.FinalDb}) {
        db->Exec(QStringLiteral("create table rpt2026 (Id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                "UnitId INTEGER, UnitCode TEXT, RowNum INTEGER, aa REAL)"));
        for (int i = 0; i < 3; ++i)
            db->Exec(QStringLiteral("insert into rpt2026(UnitId, UnitCode, aa) values(1, '001', ?)"),
                     {i * 1.5});
    }
}

// Unit 001 and its report rows, written by one cross-file transaction.
void writeAcrossFiles(TCrossFileTransaction &t)
{
    t.Db()->Exec(QStringLiteral("insert into Unit(CurYear, UnitCode, Name) values(2026, '002', 'b')"));
    t.Db()->Exec(QStringLiteral("delete from %1 where UnitCode='001'")
                     .arg(t.YearTable(TBudgetType::Budget, QStringLiteral("rpt2026"))));
    t.Db()->Exec(QStringLiteral("delete from %1 where Id=1")
                     .arg(t.YearTable(TBudgetType::FinalAccounts, QStringLiteral("rpt2026"))));
}

// What a read on db fails with; empty when it does not fail.
QString readFailure(const TConnection &db, const QString &sql)
{
    try {
        db->Count(sql);
    } catch (const AppError &e) {
        return e.message();
    }
    return QString();
}
} // namespace

TEST(Transaction, NestsAsSavepointsAndRollsBackUnlessCommitted)
{
    TestHome home;
    const TConnection db = home.session().SystemDb;
    auto duties = [&db] { return db->Count(QStringLiteral("select * from Duty")); };
    auto insert = [&db](const char *name) {
        db->Exec(QStringLiteral("insert into Duty(D_Name) values(?)"), {QString::fromLatin1(name)});
    };
    {
        TTransaction outer(db);
        insert("outer");
        {
            TTransaction inner(db);
            insert("inner rolled back");
        }
        EXPECT_TRUE(db->InTransaction());
        {
            TTransaction inner(db);
            insert("inner kept");
            inner.Commit();
        }
        outer.Commit();
    }
    EXPECT_FALSE(db->InTransaction());
    EXPECT_EQ(duties(), 2);

    // Rolling back the outer transaction discards what an inner one committed.
    {
        TTransaction outer(db);
        TTransaction inner(db);
        insert("gone");
        inner.Commit();
    }
    EXPECT_EQ(duties(), 2);
    EXPECT_EQ(Outsider(home.file(kSystemDbName)).count(QStringLiteral("Duty")), 2);
    // An exception on the way out rolls back.
    try {
        TTransaction t(db);
        insert("thrown");
        db->Exec(QStringLiteral("insert into NoSuchTable values(1)"));
        t.Commit();
    } catch (const AppError &) {
    }
    EXPECT_EQ(duties(), 2);
}

// The faults of the old begin/end pair: a BEGIN that failed went unnoticed
// and the "commit" then reported success; a transaction that SQLite had
// rolled back behind the program's back was committed as if whole.
TEST(Transaction, FailuresAreNeverReportedAsSuccess)
{
    TestHome home;
    const TConnection db = home.session().SystemDb;
    // A failed BEGIN throws with SQLite's text.
    db->Exec(QStringLiteral("BEGIN"));
    try {
        TTransaction t(db);
        ADD_FAILURE() << "BEGIN inside a raw transaction must fail";
    } catch (const AppError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("within a transaction"))) << e.what();
    }
    db->Exec(QStringLiteral("ROLLBACK"));

    // Lost behind our back: the commit refuses, nothing was written.
    {
        TTransaction outer(db);
        db->Exec(QStringLiteral("insert into Duty(D_Name) values('lost')"));
        db->Exec(QStringLiteral("ROLLBACK")); // as SQLite does on a full disk
        EXPECT_THROW(TTransaction{db}, AppError);
        EXPECT_THROW(outer.Commit(), AppError);
        EXPECT_THROW(outer.Commit(), AppError); // and never succeeds later
    }
    EXPECT_EQ(db->Count(QStringLiteral("select * from Duty")), 0);
    EXPECT_FALSE(db->InTransaction());

    // A COMMIT that cannot get its lock: rolled back, SQLite's text.
    Outsider reader(home.file(kSystemDbName));
    {
        TTransaction t(db);
        db->Exec(QStringLiteral("insert into Duty(D_Name) values('busy')"));
        reader.holdReadLock();
        try {
            t.Commit();
            ADD_FAILURE() << "commit while another program reads must fail";
        } catch (const AppError &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("locked"))) << e.what();
        }
        reader.release();
    }
    EXPECT_FALSE(db->InTransaction());
    EXPECT_EQ(db->Count(QStringLiteral("select * from Duty")), 0);

    // A failed statement says why, outside a transaction as well.
    EXPECT_TRUE(readFailure(db, QStringLiteral("select * from NoSuchTable"))
                    .contains(QStringLiteral("no such table: NoSuchTable")));
    try {
        db->Exec(QStringLiteral("update Duty set NoColumn=1"));
        ADD_FAILURE();
    } catch (const AppError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("no such column: NoColumn"))) << e.what();
    }
}

TEST(CrossFileTransaction, CommitsAllThreeFilesOrNone)
{
    TestHome home;
    home.createYear(2026);
    addReportTable(home.session());
    const Outsider system(home.file(kSystemDbName));
    const Outsider budget(home.file(kBudgetFile));
    const Outsider final(home.file(kFinalFile));
    {
        TCrossFileTransaction t(home.session());
        writeAcrossFiles(t);
        // The work sees its own changes on its own connection.
        EXPECT_EQ(t.Db()->Count(QStringLiteral("select * from Unit")), 1);
    }
    EXPECT_EQ(system.count(QStringLiteral("Unit")), 0);
    EXPECT_EQ(budget.count(QStringLiteral("rpt2026")), 3);
    EXPECT_EQ(final.count(QStringLiteral("rpt2026")), 3);
    TConnection work;
    {
        TCrossFileTransaction t(home.session());
        work = t.Db();
        writeAcrossFiles(t);
        {
            TCrossFileTransaction nested(home.session()); // a savepoint of the open one
            EXPECT_EQ(nested.Db(), t.Db());
            EXPECT_EQ(nested.YearTable(TBudgetType::Budget, QStringLiteral("ReportM")),
                      t.YearTable(TBudgetType::Budget, QStringLiteral("ReportM")));
            nested.Db()->Exec(
                QStringLiteral("delete from %1")
                    .arg(nested.YearTable(TBudgetType::FinalAccounts, QStringLiteral("rpt2026"))));
        }
        t.Commit();
    }
    EXPECT_EQ(system.count(QStringLiteral("Unit")), 1);
    EXPECT_EQ(budget.count(QStringLiteral("rpt2026")), 0);
    EXPECT_EQ(final.count(QStringLiteral("rpt2026")), 2);
    EXPECT_FALSE(work->InTransaction());

    // Names of the yearly files only from the template tables' rules.
    TCrossFileTransaction t(home.session());
    EXPECT_THROW(t.YearTable(TBudgetType::Budget, QStringLiteral("x; drop table Unit")), AppError);
    EXPECT_TRUE(t.HasYearTable(TBudgetType::FinalAccounts, QStringLiteral("RPT2026")));
    EXPECT_FALSE(t.HasYearTable(TBudgetType::FinalAccounts,
                                QStringLiteral("Unit"))); // a link, not a table of the file
}

TEST(CrossFileTransaction, AYearWithoutBudgetFileHasNoBudgetTables)
{
    TestHome home;
    home.createYear(2026);
    TSession year2007 = home.session();
    year2007.BudgetDbPath.clear(); // the budget connection stays on an older file
    TCrossFileTransaction t(year2007);
    EXPECT_EQ(t.YearTypes(), QList<TBudgetType>{TBudgetType::FinalAccounts});
    EXPECT_THROW(t.YearTable(TBudgetType::Budget, QStringLiteral("ReportM")), AppError);
    EXPECT_FALSE(t.HasYearTable(TBudgetType::Budget, QStringLiteral("ReportM")));
}

// Another program reading a yearly file for a moment: the commit waits for
// it, and when it does not let go in time nothing of any file is written.
TEST(CrossFileTransaction, AFileLockedByAReaderFailsTheWholeCommit)
{
    TestHome home;
    home.createYear(2026);
    addReportTable(home.session());
    Outsider budget(home.file(kBudgetFile));
    {
        TCrossFileTransaction t(home.session());
        writeAcrossFiles(t);
        budget.holdReadLock();
        EXPECT_THROW(t.Commit(), AppError);
        budget.release();
    }
    EXPECT_EQ(Outsider(home.file(kSystemDbName)).count(QStringLiteral("Unit")), 0);
    EXPECT_EQ(budget.count(QStringLiteral("rpt2026")), 3);
    EXPECT_EQ(Outsider(home.file(kFinalFile)).count(QStringLiteral("rpt2026")), 3);

    // Let go within the wait: all of it is written.
    TCrossFileTransaction t(home.session());
    writeAcrossFiles(t);
    budget.holdReadLock();
    std::thread letGo([&budget] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        budget.release();
    });
    EXPECT_NO_THROW(t.Commit());
    letGo.join();
    EXPECT_EQ(Outsider(home.file(kSystemDbName)).count(QStringLiteral("Unit")), 1);
    EXPECT_EQ(budget.count(QStringLiteral("rpt2026")), 0);
}

// The shared-cache rule: another connection neither reads rows that may
// still roll back nor writes beside an open transaction; both fail loudly.
TEST(CrossFileTransaction, ConflictsWithOtherConnectionsAreLoud)
{
    TestHome home;
    home.createYear(2026);
    const TSession &session = home.session();
    addReportTable(session);
    {
        TCrossFileTransaction t(session);
        writeAcrossFiles(t);
        // Readers elsewhere do not see the uncommitted unit: they fail.
        EXPECT_FALSE(readFailure(session.SystemDb, QStringLiteral("select * from Unit")).isEmpty());
        EXPECT_FALSE(readFailure(session.BudgetDb, QStringLiteral("select * from Unit")).isEmpty());
        EXPECT_TRUE(readFailure(session.FinalDb, QStringLiteral("select * from rpt2026"))
                        .contains(QStringLiteral("locked")));
        // Writers elsewhere fail at once with the text.
        try {
            session.SystemDb->Exec(QStringLiteral("insert into Duty(D_Name) values('x')"));
            ADD_FAILURE() << "a write beside the open transaction must fail";
        } catch (const AppError &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("locked"))) << e.what();
        }
        EXPECT_THROW(TTransaction{session.SystemDb}, AppError);
        EXPECT_THROW(TTransaction{session.BudgetDb}, AppError);
        t.Commit();
    }
    EXPECT_EQ(session.BudgetDb->Count(QStringLiteral("select * from Unit")), 1);
    home.messages().clear();

    // The other way round: a connection's open write refuses the cross-file work.
    {
        TTransaction t(session.FinalDb);
        session.FinalDb->Exec(QStringLiteral("delete from rpt2026"));
        EXPECT_THROW(TCrossFileTransaction{session}, AppError);
    }
    TCrossFileTransaction t(session);
    t.Commit();

    // One connection over a yearly file and the system file it links rolls
    // back as one.
    {
        TTransaction one(session.FinalDb);
        session.FinalDb->Exec(QStringLiteral("delete from rpt2026"));
        session.FinalDb->Exec(
            QStringLiteral("insert into Unit(CurYear, UnitCode, Name) values(2026, '009', 'n')"));
    }
    EXPECT_EQ(Outsider(home.file(kFinalFile)).count(QStringLiteral("rpt2026")), 2);
    EXPECT_EQ(Outsider(home.file(kSystemDbName)).count(QStringLiteral("Unit")), 1);
}
