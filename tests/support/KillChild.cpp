/*
 * Runs kill tests from both ends of the child's output pipes: the child prints marker lines, and
 * the parent reads until a marker shows, then waits, kills and reaps. Start gives each run a new
 * process and empty buffers, to which the later reads append. The duration that RunToEnd parses
 * survives later Starts, so kill delays can be drawn from it. After a kill, SQLite handles outside
 * the program inspect the files. LeftJournal has to be asked before a read-write RawDb reads the
 * database, because the rollback clears the journal, and PutBack needs the child to have ended.
 */
#include "tests/support/KillChild.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstdio>
#include <sqlite3.h>

namespace killtest
{
namespace
{
const char *const kChildMark = "PM_KILL_CHILD";

void Say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    // Stdout is fully buffered when it is a pipe, so without the flush the parent would not see
    // the marker in time, and a kill would lose it.
    std::fflush(stdout);
}
} // namespace

int Runs(int normal, int sanitized)
{
    bool ok = false;
    const int runs = qEnvironmentVariableIntValue("PM_KILL_RUNS", &ok);
    // An unset or non-numeric variable leaves ok false; zero and negative numbers also fall
    // through to the built-in counts.
    if (ok && runs > 0)
        return runs;
#if defined(__SANITIZE_ADDRESS__)
    Q_UNUSED(normal);
    return sanitized;
#else
    Q_UNUSED(sanitized);
    return normal;
#endif
}

bool InChild()
{
    return qEnvironmentVariableIsSet(kChildMark);
}

void SayReady()
{
    Say("PM-READY");
}

void TimeWork(const std::function<void()> &work)
{
    // Ready is said before the clock starts, so the measured span begins about where the parent's
    // wait in KillAfter begins. The result goes from nanoseconds to microseconds: 2,500,000
    // becomes 2500.
    SayReady();
    QElapsedTimer timer;
    timer.start();
    work();
    Say("PM-DONE " + QByteArray::number(timer.nsecsElapsed() / 1000));
}

Child::Child(QString childTest, const QList<std::pair<QString, QString>> &settings)
    : test(std::move(childTest)), environment(QProcessEnvironment::systemEnvironment())
{
    environment.insert(QString::fromLatin1(kChildMark), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Inserted last, so a setting of the same name replaces the parent's value or the two defaults
    // above.
    for (const auto &[name, value] : settings)
        environment.insert(name, value);
}

Child::~Child()
{
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished();
    }
}

void Child::Set(const QString &name, const QString &value)
{
    environment.insert(name, value);
}

void Child::readOutput()
{
    out += process->readAllStandardOutput();
    err += process->readAllStandardError();
}

testing::AssertionResult Child::Start(const QByteArray &marker, int timeoutMs)
{
    // A previous child must be gone before the next one starts, or two processes could work on the
    // same files.
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished();
    }
    process = std::make_unique<QProcess>();
    out.clear();
    err.clear();
    process->setProcessEnvironment(environment);
    process->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test});
    if (!process->waitForStarted())
        return testing::AssertionFailure()
               << "the child did not start: " << process->errorString().toStdString();
    const QDeadlineTimer deadline(timeoutMs);
    while (!out.contains(marker) && !deadline.hasExpired()) {
        // Waits in slices of at most a second. A slice without output ends the loop only when the
        // child has exited; a child that is merely quiet is waited for until the deadline.
        const bool more = process->waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
        readOutput();
        if (!more && process->state() == QProcess::NotRunning)
            break;
    }
    if (!out.contains(marker))
        return testing::AssertionFailure() << "the child never said \"" << marker.constData() << "\":\n"
                                           << Report().toStdString();
    return testing::AssertionSuccess();
}

void Child::KillAfter(qint64 micros)
{
    // A negative delay is raised to 0, since the unsigned cast would turn it into an enormous
    // sleep.
    QThread::usleep(quint64(qMax<qint64>(micros, 0)));
    process->kill();
    process->waitForFinished();
    // What the child wrote before it died is still in the pipes and is collected here for Output
    // and Report.
    readOutput();
}

testing::AssertionResult Child::RunToEnd(int timeoutMs)
{
    testing::AssertionResult started = Start();
    if (!started)
        return started;
    // This timeout counts from the ready marker; Start has already used its own default limit
    // before it.
    const bool ended = process->waitForFinished(timeoutMs);
    readOutput();
    if (!ended || process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
        return testing::AssertionFailure() << "the child did not finish its work:\n"
                                           << Report().toStdString();
    const qsizetype done = out.indexOf("PM-DONE ");
    if (done < 0)
        return testing::AssertionFailure() << "the child did not say how long it took:\n"
                                           << Report().toStdString();
    // Skips the 8 characters of "PM-DONE " and reads up to the line end, so "PM-DONE 2500"
    // followed by more test output gives 2500.
    micros = out.mid(done + 8).split('\n').first().trimmed().toLongLong();
    return testing::AssertionSuccess();
}

bool Child::WaitFor(const QByteArray &marker, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The marker may have arrived together with an earlier one, so the pipes are read before any
    // waiting.
    readOutput();
    while (!out.contains(marker) && !deadline.hasExpired() && process->state() != QProcess::NotRunning) {
        process->waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 100)));
        readOutput();
    }
    return out.contains(marker);
}

bool Child::WaitForEnd(int timeoutMs)
{
    // The state is checked first because waitForFinished returns false for a process that has
    // already finished.
    const bool ended = process->state() == QProcess::NotRunning || process->waitForFinished(timeoutMs);
    readOutput();
    return ended;
}

bool Child::Running() const
{
    return process && process->state() != QProcess::NotRunning;
}

int Child::ExitCode() const
{
    // Meaningful once the child has ended; -1 stands for a child never started or one ended by a
    // signal.
    return process && process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

bool Child::WasKilled() const
{
    return process && process->exitStatus() == QProcess::CrashExit;
}

bool Child::FailedByItself() const
{
    return process && process->exitStatus() == QProcess::NormalExit && process->exitCode() != 0;
}

QString Child::Report()
{
    if (process)
        readOutput();
    return QString::fromUtf8(out + err);
}

void Rounds(int runs, const std::function<void(int run, QStringList &problems)> &round)
{
    // HasFailure covers the whole test so far. If something had already failed before the rounds,
    // it cannot show a new failure, so then only recorded problems or a fatal failure stop the
    // loop.
    const bool failedBefore = testing::Test::HasFailure();
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        QStringList problems;
        round(run, problems);
        if (!problems.isEmpty())
            ADD_FAILURE() << "run " << run << ":\n" << problems.join(QLatin1Char('\n')).toStdString();
        if (!problems.isEmpty() || testing::Test::HasFatalFailure() ||
            (!failedBefore && testing::Test::HasFailure()))
            break;
    }
}

RawDb::RawDb(const QString &file, Mode mode)
{
    // Without the create flag a missing file is an error instead of a new empty database. The
    // result is not checked here: SQLite normally returns a handle even then, and later statements
    // on it fail.
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db,
                    mode == ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, nullptr);
}

RawDb::~RawDb()
{
    sqlite3_close(db);
}

QString RawDb::text(const QString &sql, const QVariantList &params) const
{
    sqlite3_stmt *st = nullptr;
    QString value = QStringLiteral("<failed: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK) {
        // SQLite numbers parameters from 1. SQLITE_TRANSIENT makes it copy the text, whose
        // temporary UTF-8 buffer is gone after this statement.
        for (int i = 0; i < params.size(); ++i)
            sqlite3_bind_text(st, i + 1, params[i].toString().toUtf8().constData(), -1, SQLITE_TRANSIENT);
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        else if (rc == SQLITE_DONE)
            value.clear();
        else
            value = QStringLiteral("<failed: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    sqlite3_finalize(st);
    return value;
}

QStringList RawDb::rows(const QString &sql) const
{
    QStringList found;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
        return {QStringLiteral("<failed: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)))};
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        QStringList fields;
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            fields << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)));
        found << fields.join(QChar(0x1f));
    }
    // Rows read before an error stay in the list, with the failure added after them.
    if (rc != SQLITE_DONE)
        found << QStringLiteral("<failed: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_finalize(st);
    return found;
}

bool LeftJournal(const QString &databaseFile)
{
    // QFileInfo gives size 0 for a missing file, so an absent journal and an empty one both count
    // as none.
    return QFileInfo(databaseFile + QStringLiteral("-journal")).size() > 0;
}

testing::AssertionResult FairShareInside(int inside, int runs)
{
    std::printf("kills inside the work: %d of %d\n", inside, runs);
    // Multiplying avoids the rounding of a division: of 15 runs, 3 inside fail (12 < 15) and 4
    // pass (16).
    if (4 * inside >= runs)
        return testing::AssertionSuccess() << inside << " of " << runs << " kills inside the work";
    return testing::AssertionFailure()
           << "only " << inside << " of " << runs << " kills landed inside the work";
}

QStringList IntegrityProblems(const QString &folder, const QStringList &names, RawDb::Mode mode)
{
    QStringList problems;
    for (const QString &name : names) {
        // The temporary handle closes at the end of this statement, before the next file is
        // opened. A healthy database answers with the single row "ok".
        const QStringList result =
            RawDb(QDir(folder).filePath(name), mode).rows(QStringLiteral("PRAGMA integrity_check"));
        if (result != QStringList{QStringLiteral("ok")})
            problems << name + QStringLiteral(": ") + result.join(QLatin1Char(' '));
    }
    return problems;
}

testing::AssertionResult PutBack(const QString &pristine, const QString &home, const QStringList &names)
{
    // Journals go first: SQLite could take one left beside a restored file as hot and roll its old
    // pages into the fresh copy. The "-mj" files are SQLite's super-journals, which tie together a
    // commit over several databases.
    const QDir folder(home);
    for (const QString &name :
         folder.entryList({QStringLiteral("*-journal"), QStringLiteral("*-mj*")}, QDir::Files))
        QFile::remove(folder.filePath(name));
    for (const QString &name : names) {
        // QFile::copy refuses to overwrite an existing file, so the old one is removed first.
        QFile::remove(folder.filePath(name));
        if (!QFile::copy(QDir(pristine).filePath(name), folder.filePath(name)))
            return testing::AssertionFailure() << "cannot put back " << name.toStdString();
        // The copy takes over the permissions of the pristine file; the owner must be able to
        // write even if that one is read-only.
        QFile::setPermissions(folder.filePath(name), QFile::ReadOwner | QFile::WriteOwner);
    }
    return testing::AssertionSuccess();
}

} // namespace killtest
