#pragma once

#include "platform/Messages.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

// The statement-failure loop: an all-or-nothing operation is run with its
// first statement made to fail, then its second, third... until it runs
// through. After every failure the program folder must be exactly as before
// (every table of every database file, every other file byte for byte), no
// transaction may stay open, and the user must have been told: a message
// through the message layer, an error the logic threw or a failure it
// returned for the window to show.
//
//   const failureloop::Report report = failureloop::Run(home.path(), home.messages(), [&] {
//       const UnitOutcome outcome = units::CarryOutDelete(units::PlanDelete(node));
//       return failureloop::Outcome{outcome.done, outcome.message};
//   });
//   EXPECT_LOOP_CLEAN(report);
//   // ...then the checks of the finished operation.
//
// The operation must be repeatable from the same files: build its input
// before the loop, and drive a window that stays open across the runs as a
// user would click again. A failure is also a fault when the operation
// reports it done anyway, or, for a click, when an error escapes the click.
//
// Each statement fails in turn three ways: once (statement N only), for
// good (statement N and every one after it, rollbacks included, as a disk
// that stays broken), and, for each COMMIT the operation reaches, as a
// commit that the database rolled back itself. A failure after the
// operation's COMMIT (a read that refreshes what the window shows, a setting
// put back) leaves the committed work in place: it must still be told unless
// the work is reported done, and the loop puts the folder back as it was
// (the databases closed, the files copied back, the databases opened again,
// Options::reset run for a window) and goes on with the next statement.
namespace failureloop
{

// What the logic reported: done, and the text the window shows for it (an
// error or information; empty when it reported nothing itself).
struct Outcome {
    bool done = false;
    QString message;
};

struct Report {
    int statements = 0;            // statements of the run without failure
    int failuresTried = 0;         // runs with one failed statement
    int persistentTried = 0;       // runs with a statement and all after it failed
    int commitsTried = 0;          // runs with a commit the database rolled back
    int afterCommit = 0;           // failures that came after a commit
    bool endedAfterCommit = false; // a clicking loop without reset stopped there
    QStringList problems;          // empty when every failure was handled
};

struct Options {
    // Statements never made to fail: clean-up whose failure the operation
    // tolerates by design (see TStatementFault::Spare).
    QStringList spared;
    int limit = 3000; // runs before the loop gives up
    // The operation clicks a window: an error escaping the click would end
    // the program instead of reaching the user.
    bool clicks = false;
    // For a window that stays open across the runs: brings it back in line
    // with the files after the loop put them back (a failure after a commit).
    // Without it such a loop ends at the first failure after a commit
    // (Report::endedAfterCommit), the committed work left in place.
    std::function<void()> reset;
};

// Runs operation until it completes. With PM_FAILURE_LOOP_TRACE set, each
// failed statement is listed on stderr.
Report Run(const QString &folder, ScriptedAnswerer &messages, const std::function<Outcome()> &operation,
           const Options &options = {});

// The folder's state as the loop compares it: "file" or "file:table" ->
// canonical content (database files by their tables' schema and rows, other
// files by their bytes).
QMap<QString, QByteArray> Snapshot(const QString &folder);
// Keys whose content differs between two snapshots, as readable lines.
QStringList Differences(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after);

} // namespace failureloop

// Expands to a check that lists every problem of a loop report.
#define EXPECT_LOOP_CLEAN(report)                                                                            \
    do {                                                                                                     \
        const failureloop::Report &failureLoopReport_ = (report);                                            \
        EXPECT_TRUE(failureLoopReport_.problems.isEmpty())                                                   \
            << failureLoopReport_.problems.join("\n").toStdString();                                         \
        EXPECT_GT(failureLoopReport_.failuresTried, 0) << "no statement was made to fail";                   \
        EXPECT_EQ(failureLoopReport_.persistentTried, failureLoopReport_.failuresTried);                     \
        EXPECT_GT(failureLoopReport_.commitsTried, 0) << "no commit was made to fail";                       \
        EXPECT_FALSE(failureLoopReport_.endedAfterCommit)                                                    \
            << "the loop ended at a failure after a commit: give it a reset";                                \
    } while (0)
