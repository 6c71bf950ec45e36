#pragma once
// A test server written in Python (Debian's interpreter, which sees Debian's
// modules) that prints "PORT n" once it listens on a free local port.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

// Starts the script and returns its port, or 0 when it did not come up.
// stderrFile takes the server's log: a pipe nobody reads would fill up and
// stop the server mid-test. input, when given, is written to the server's
// input (a password that must not appear among the arguments).
inline int StartScriptServer(QProcess &process, const QStringList &arguments, const QString &stderrFile,
                             const QByteArray &input = {})
{
    process.setProgram(QStringLiteral("/usr/bin/python3"));
    process.setArguments(arguments);
    process.setStandardErrorFile(stderrFile);
    process.start();
    if (!input.isEmpty() && process.waitForStarted(10000)) {
        process.write(input);
        process.closeWriteChannel();
    }
    // Give up after a while rather than hang the test.
    QDeadlineTimer deadline(20000);
    QByteArray out;
    while (!deadline.hasExpired() && !out.contains('\n') && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput();
    }
    return out.startsWith("PORT ") ? out.mid(5).trimmed().toInt() : 0;
}
