#pragma once
// Real FTP and SMTP servers (Debian's pyftpdlib and aiosmtpd) on free local
// ports, and real packs to send to them.

#include "core/Public.h"
#include "exchange/StylePack.h"
#include "platform/sheet/TCell5.h"
#include "templates/Apply.h"
#include "templates/Render.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHome.h"
#include "tests/templates/TemplateFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class SendServer
{
public:
    // kind "ftp": folder is the server's root; "smtp": where messages land.
    SendServer(const QString &kind, const QString &folder)
    {
        port = StartScriptServer(process, {QStringLiteral(PM_TEST_DATA_DIR "/send_servers.py"), kind, folder},
                                 logs.filePath(QStringLiteral("stderr.txt")));
        if (port <= 0)
            ADD_FAILURE() << kind.toStdString() << " server did not start: "
                          << ReadFileBytes(logs.filePath(QStringLiteral("stderr.txt"))).toStdString();
    }
    ~SendServer()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    SendServer(const SendServer &) = delete;
    SendServer &operator=(const SendServer &) = delete;

    int port = 0;

private:
    QTemporaryDir logs;
    QProcess process;
};

// Sets a port seam for the life of a test.
class PortOverride
{
public:
    PortOverride(int &seam, int value) : seam(seam), saved(seam) { seam = value; }
    ~PortOverride() { seam = saved; }

private:
    int &seam;
    int saved;
};

inline QByteArray Sha1(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// A template pack of home's year and budget type 1 or 2 written by the
// packing logic, with one applied fixed-row template per caption; returns its
// path.
inline QString WriteStylePack(const TestHome &home, int budgetType, const QStringList &captions)
{
    const TSession session = home.session().WithBudgetType(BudgetTypeFromStored(budgetType));
    const TConnection conn = session.YearDb();
    QList<int> ids;
    TCell5 cell;
    for (const QString &caption : captions) {
        const int id = fixture::AddFixedReport(session, conn, caption).id;
        QString error;
        EXPECT_TRUE(
            ApplyReport(id, cell, ReportSheetFileName(session.Year, session.BudgetType, id), conn, &error))
            << error.toStdString();
        ids << id;
    }
    const QString path =
        GetAppPath() + QString::number(session.Year) + u'/' + StylePackFileName(session.Year, budgetType);
    PackStyles(ids, session, path);
    return path;
}
