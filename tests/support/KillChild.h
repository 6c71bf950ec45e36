#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

struct sqlite3;

// What every kill test shares. A kill test starts its own test program again
// as a child that runs one child test (the work), kills it at a random point,
// and then checks the files as the next start of the program finds them.
//
//   TEST(YearKillChild, Creates) {                    // the child
//       if (!killtest::InChild())
//           GTEST_SKIP() << "started by YearKill only";
//       SetHomeFolder(qEnvironmentVariable("PM_YEAR_HOME"));
//       killtest::TimeWork([] { CreateYearFiles(2031, true); });
//   }
//   TEST(YearKill, ...) {                             // the parent
//       killtest::Child child("YearKillChild.Creates", {{"PM_YEAR_HOME", home}});
//       ASSERT_TRUE(child.RunToEnd());                // once whole: child.Micros()
//       QRandomGenerator random(20261217);
//       killtest::Rounds(killtest::Runs(60, 15), [&](int, QStringList &problems) {
//           ASSERT_TRUE(child.Start());
//           child.KillAfter(random.bounded(quint32(child.Micros())));
//           problems << killtest::IntegrityProblems(home, files);
//       });
//   }
namespace killtest
{

// How many times a kill test kills its child: PM_KILL_RUNS when it is set,
// otherwise normal, or sanitized in a sanitizer build (where every child
// starts several times slower).
int Runs(int normal, int sanitized);

// --- In the child.

// Whether this test program was started as a kill test's child; child tests
// skip otherwise.
bool InChild();
// Tells the parent that the work is about to begin ("PM-READY").
void SayReady();
// Says ready, does the work and says how long it took ("PM-DONE <µs>"), so
// that the parent can spread its kills over the work.
void TimeWork(const std::function<void()> &work);

// --- In the parent.

class Child
{
public:
    // childTest: the child test's full name; settings: the environment
    // variables it reads, beside the parent's own environment.
    explicit Child(QString childTest, const QList<std::pair<QString, QString>> &settings = {});
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    void Set(const QString &name, const QString &value);
    // The child's temporary files (TMPDIR) go into folder, where the test can
    // look for what a kill left and the machine's temporary folder stays clean.
    void SetTempFolder(const QString &folder) { Set(QStringLiteral("TMPDIR"), folder); }

    // Starts the child and waits until its output shows marker (the previous
    // run, if any, has ended).
    testing::AssertionResult Start(const QByteArray &marker = "PM-READY", int timeoutMs = 30000);
    // Waits micros microseconds, kills the child and reaps it.
    void KillAfter(qint64 micros);
    // Starts the child and lets it finish: it must end by itself, successfully,
    // having said how long its work took (Micros).
    testing::AssertionResult RunToEnd(int timeoutMs = 120000);

    // Waits until the current run's output shows marker; false when the
    // child ended or timeoutMs passed first.
    bool WaitFor(const QByteArray &marker, int timeoutMs = 30000);
    // Waits until the child has ended by itself; false when it still runs
    // after timeoutMs.
    bool WaitForEnd(int timeoutMs = 60000);
    bool Running() const;
    // The exit code of a child that ended by itself.
    int ExitCode() const;

    // The microseconds of the last "PM-DONE"; 0 without one.
    qint64 Micros() const { return micros; }
    // Everything the current run wrote to stdout.
    const QByteArray &Output() const { return out; }
    bool WasKilled() const;
    // The child ended by itself with a failure (an assertion of the child
    // test failed) before it could be killed.
    bool FailedByItself() const;
    // The child's stdout and stderr, for a failure report.
    QString Report();

private:
    void readOutput();

    QString test;
    QProcessEnvironment environment;
    std::unique_ptr<QProcess> process;
    QByteArray out;
    QByteArray err;
    qint64 micros = 0;
};

// Calls round(run, problems) for run = 0 .. runs-1, each run traced by its
// number, and stops after the first run that records problems or fails an
// assertion; the problems of that run are reported as one failure.
void Rounds(int runs, const std::function<void(int run, QStringList &problems)> &round);

// A handle of its own on a database file, outside the program's databases: what the
// next start of the program finds. Opened for writing, it rolls back a
// journal the killed run left hot; opened read-only, a hot journal shows as a
// failure instead.
class RawDb
{
public:
    enum Mode { ReadWrite, ReadOnly };
    explicit RawDb(const QString &file, Mode mode = ReadWrite);
    ~RawDb();
    RawDb(const RawDb &) = delete;
    RawDb &operator=(const RawDb &) = delete;

    // The first field of the first row, texts bound as parameters; empty
    // without a row, "<failed: …>" when the file or the statement fails.
    QString text(const QString &sql, const QVariantList &params = {}) const;
    // Every row, its fields joined by U+001F; a last row "<failed: …>" when
    // the file or the statement fails.
    QStringList rows(const QString &sql) const;

private:
    sqlite3 *db = nullptr;
};

// "name: what is wrong" for every named database file in folder that does
// not pass SQLite's integrity check; a missing file does not pass.
QStringList IntegrityProblems(const QString &folder, const QStringList &names,
                              RawDb::Mode mode = RawDb::ReadWrite);

// Whether a killed run left the rollback journal of databaseFile behind: the
// kill fell inside one of its write transactions.
bool LeftJournal(const QString &databaseFile);
// A kill test whose kills all fell between two transactions proves nothing:
// at least a quarter of the runs must have landed inside the work.
testing::AssertionResult FairShareInside(int inside, int runs);

// Puts the named files of pristine back into home, after removing every
// journal a killed run left there, so that the next run starts from the same
// files.
testing::AssertionResult PutBack(const QString &pristine, const QString &home, const QStringList &names);

} // namespace killtest
