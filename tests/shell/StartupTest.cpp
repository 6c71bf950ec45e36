/*
 * Runs the whole start-up sequence against a temporary program folder and checks how it ends: with
 * a main window, or with none and the expected messages. A typical test creates an unconnected
 * TestHome, damages or changes its files, and calls StartProgram with a lambda that stands in for
 * the user at the first login dialog. It then looks at the result, the recorded messages and the
 * files on disk. Connections are closed before files are compared or opened again. The last test
 * skips the start and calls OpenYearDatabases directly on a connected home.
 */
#include "ShellFixture.h"

#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "core/Schema.h"
#include "core/Years.h"
#include "platform/InstanceLock.h"

#include <QAction>
#include <QDate>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace
{

TestHome::Options Unconnected()
{
    TestHome::Options options;
    // The start-up sequence has to meet the files as a test left them, so the home must not
    // connect to them beforehand.
    options.connect = false;
    return options;
}

TEST(Startup, MissingFilesEndTheProgramWithoutAWindow)
{
    const struct {
        QString removed;
        QString message;
    } cases[] = {
        {"System_Querrin.mdb", QStringLiteral("没有找到数据库，请检查系统是否安装完整！")},
        {"Pellmarsh.ini", QStringLiteral("界面风格配置文件不存在，请检查系统安装是否完整！")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.removed.toStdString());
        // LoginRunner is static and will hold a lambda that refers to locals of this pass. The
        // guard clears it when the scope ends, also when an ASSERT returns early.
        LoginRunnerReset reset;
        TestHome home(Unconnected());
        QTemporaryDir lockDir;
        ASSERT_TRUE(QFile::remove(home.file(c.removed)));
        bool loginShown = false;
        // The assignment is also the return value: if the dialog did open, the flag would record
        // it and the login would count as accepted.
        TStartupResult result = StartProgram(home, lockDir, [&](TFrmLogin &) { return loginShown = true; });
        EXPECT_EQ(result.MainWindow, nullptr);
        EXPECT_FALSE(loginShown);
        EXPECT_TRUE(home.messages().contains(c.message)) << home.messages().texts().join("|").toStdString();
    }
}

TEST(Startup, SecondInstanceEndsSilently)
{
    LoginRunnerReset reset;
    TestHome home(Unconnected());
    QTemporaryDir lockDir;
    // Takes the lock in the folder that StartProgram passes on as LockFolder, and holds it until
    // the test ends, so the start under test finds it taken.
    InstanceLock first(QStringLiteral("QDTarnwell"), lockDir.path());
    ASSERT_TRUE(first.tryLock());
    bool loginShown = false;
    TStartupResult result = StartProgram(home, lockDir, [&](TFrmLogin &) { return loginShown = true; });
    EXPECT_EQ(result.MainWindow, nullptr);
    // Finding another instance is not an error: the exit code is 0 and no message appears.
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_FALSE(loginShown);
    EXPECT_TRUE(home.messages().messages().isEmpty());
}

TEST(Startup, FirstStartCreatesNextYearAndAdminGetsTheAdministratorProfile)
{
    LoginRunnerReset reset;
    TestHome home(Unconnected());
    QTemporaryDir lockDir;
    const int next = QDate::currentDate().year() + 1;
    const QString nextText = QString::number(next);
    // The lambda runs while the login dialog is open, so its checks see what was prepared before
    // anyone logged in. It uses EXPECT because a gtest ASSERT cannot return from a function with a
    // bool result.
    TStartupResult result = StartProgram(home, lockDir, [&](TFrmLogin &dialog) {
        // Opening the dialog made the coming year: files, rows, links, ini key.
        EXPECT_TRUE(QFile::exists(home.file(nextText + "Y_Querrin.mdb")));
        EXPECT_TRUE(QFile::exists(home.file(nextText + "J_Querrin.mdb")));
        const TConnection db = dialog.Session().SystemDb;
        EXPECT_EQ(db->Count("select * from Years where CurYear=?", {next}), 1);
        // The year has one row in Years but two here, matching its two files, Y and J.
        EXPECT_EQ(db->Count("select * from OperationDatabase where CurYear=?", {next}), 2);
        EXPECT_EQ(ReadIniString("LastLoadMess", "LastYear"), nextText);
        EXPECT_FALSE(dialog.YearPanelOpen());
        // Index 0 means that the new year stands at the top of the list.
        EXPECT_EQ(dialog.CBYear->findText(nextText), 0);
        return LogIn(dialog, "admin", nextText);
    });
    ASSERT_NE(result.MainWindow, nullptr);
    TFrmMain &main = *result.MainWindow;
    EXPECT_TRUE(main.Action("MeuReportTemplate")->isVisible());
    EXPECT_FALSE(main.Action("MeuUnit")->isVisible());
    // The login used admin in lower case, while the session carries the identity in capitals.
    EXPECT_EQ(main.FSession.User.Identity, "ADMIN");
    EXPECT_EQ(main.FSession.Year, next);
    EXPECT_EQ(main.StatusText(2), YearStatusText(next));
    for (const QString &file : {nextText + "Y_Querrin.mdb", nextText + "J_Querrin.mdb"}) {
        // Opens each yearly file by itself, apart from the program's connections, to check that
        // the shared tables are present in the file.
        TDatabase yearly;
        ASSERT_TRUE(yearly.Open(home.file(file)));
        for (const QString &table : SharedLinkedTables())
            EXPECT_TRUE(yearly.HasTable(table)) << table.toStdString();
    }
    main.hide();
}

TEST(Startup, CancellingTheFirstLoginEndsTheProgram)
{
    LoginRunnerReset reset;
    TestHome home(Unconnected());
    QTemporaryDir lockDir;
    TStartupResult result = StartProgram(home, lockDir, [](TFrmLogin &dialog) {
        QTest::mouseClick(dialog.BBtnCancel, Qt::LeftButton);
        EXPECT_TRUE(dialog.TerminateRequested());
        // After the cancel this is false, which tells the start-up sequence that nobody logged in.
        return dialog.result() == QDialog::Accepted;
    });
    EXPECT_EQ(result.MainWindow, nullptr);
}

QByteArray ReadAll(const QString &file)
{
    QFile f(file);
    // The marker keeps a deleted file apart from an empty one. Without it, a test that starts from
    // zero bytes could not notice that the file had vanished.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteAll(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    // ASSERT leaves only this helper; the calling test records the failure and goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A SQLite database of some other program.
void WriteForeignDatabase(const QString &file)
{
    // SQLite would open an existing file and add the table to it, so the old file has to go first
    // for the result to hold nothing but notes.
    QFile::remove(file);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "create table notes(text); insert into notes values('theirs')", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

TEST(Startup, SystemDatabaseNotOursIsRefusedOnceAndLeftUntouched)
{
    const QString message = QStringLiteral("数据库连接失败，请检查系统是否安装完整！");
    // SQLite accepts a file of zero bytes as a new, empty database, and the foreign file is a
    // valid one. Only the text file fails as a format, so the other two must be refused for what
    // they lack.
    for (const char *kind : {"empty", "text", "foreign"}) {
        SCOPED_TRACE(kind);
        LoginRunnerReset reset;
        TestHome home(Unconnected());
        QTemporaryDir lockDir;
        const QString file = home.file(kSystemDbName);
        if (QByteArray(kind) == "empty")
            WriteAll(file, QByteArray());
        else if (QByteArray(kind) == "text")
            WriteAll(file, QByteArray("not a database at all\n").repeated(200));
        else
            WriteForeignDatabase(file);
        const QByteArray before = ReadAll(file);
        bool loginShown = false;
        TStartupResult result = StartProgram(home, lockDir, [&](TFrmLogin &) { return loginShown = true; });
        EXPECT_EQ(result.MainWindow, nullptr);
        EXPECT_FALSE(loginShown);
        // Comparing the whole list also proves that the message came once and that nothing else
        // was reported.
        EXPECT_EQ(home.messages().texts(), QStringList{message});
        // Closes the connections before the bytes are compared, so that nothing still held open
        // can change the file afterwards.
        home.databases().CloseAll();
        EXPECT_EQ(ReadAll(file), before);
    }
}

TEST(Startup, FailedUpgradeEndsTheStartAndChangesNothing)
{
    LoginRunnerReset reset;
    TestHome home(Unconnected());
    QTemporaryDir lockDir;
    {
        // A system database of an older release, whose upgrade cannot
        // complete: UnitType stands there as a view.
        TDatabase conn;
        ASSERT_TRUE(conn.Open(home.file(kSystemDbName)));
        // Version 0 makes the upgrade start from the beginning. The dropped ProCode column serves
        // as a marker: if work done before the failure were kept, the column would be back in
        // Unit.
        conn.Exec("drop table UnitType; create view UnitType as select 1 as x; "
                  "alter table Unit drop column ProCode; PRAGMA user_version=0");
    }
    bool loginShown = false;
    TStartupResult result = StartProgram(home, lockDir, [&](TFrmLogin &) { return loginShown = true; });
    EXPECT_EQ(result.MainWindow, nullptr);
    EXPECT_FALSE(loginShown);
    ASSERT_EQ(home.messages().texts().size(), 1) << home.messages().texts().join("|").toStdString();
    EXPECT_TRUE(home.messages().lastText().startsWith(QStringLiteral("数据库升级失败！System_Querrin.mdb")))
        << home.messages().lastText().toStdString();
    home.databases().CloseAll();
    // A new connection reads what is really stored. The column still missing and the version still
    // 0 show together that the upgrade was undone as a whole.
    TDatabase conn;
    ASSERT_TRUE(conn.Open(home.file(kSystemDbName)));
    EXPECT_FALSE(conn.FieldNames("Unit").contains("ProCode", Qt::CaseInsensitive));
    EXPECT_EQ(StoredSchemaVersion(conn), 0);
}

TEST(Startup, ADatabaseOfANewerProgramEndsTheStartAndIsLeftAsItIs)
{
    for (const QString &name : {kSystemDbName, kTemplateDbName}) {
        SCOPED_TRACE(name.toStdString());
        LoginRunnerReset reset;
        TestHome home(Unconnected());
        QTemporaryDir lockDir;
        {
            TDatabase conn;
            ASSERT_TRUE(conn.Open(home.file(name)));
            // One above the stored version is the smallest step that makes the file newer than the
            // program: a stored 5, for example, would become 6. The tables themselves stay as they
            // were.
            conn.Exec(QStringLiteral("PRAGMA user_version=%1").arg(StoredSchemaVersion(conn) + 1));
        }
        const QByteArray before = ReadAll(home.file(name));
        bool loginShown = false;
        TStartupResult result = StartProgram(home, lockDir, [&](TFrmLogin &) { return loginShown = true; });
        EXPECT_EQ(result.MainWindow, nullptr);
        EXPECT_FALSE(loginShown);
        EXPECT_EQ(home.messages().texts(),
                  QStringList{QStringLiteral("数据库文件") + name +
                              QStringLiteral("的版本比本程序新，请使用新版程序打开！")});
        home.databases().CloseAll();
        // Byte equality is stricter than comparing versions, as it also rules out a write that
        // leaves the version number alone.
        EXPECT_EQ(ReadAll(home.file(name)), before);
    }
}

TEST(Startup, FailedReferenceDataEndTheStartAndLeaveTheirRowsAlone)
{
    LoginRunnerReset reset;
    TestHome home(Unconnected());
    QTemporaryDir lockDir;
    {
        // The departments cannot be written (a view stands in their place);
        // the unit code rule, which comes first, must not change either.
        TDatabase conn;
        ASSERT_TRUE(conn.Open(home.file(kSystemDbName)));
        // The view returns the same rows as the old table, so reading Dept still works, but SQLite
        // refuses to write to a view without a trigger. Clearing the value for code 01 gives the
        // earlier step something to fill in, which must then be rolled back.
        conn.Exec("create table DeptRows as select * from Dept; drop table Dept; "
                  "create view Dept as select * from DeptRows; "
                  "update Options set Sys_Value='' where Sys_Code='01'");
    }
    bool loginShown = false;
    TStartupResult result = StartProgram(home, lockDir, [&](TFrmLogin &) { return loginShown = true; });
    EXPECT_EQ(result.MainWindow, nullptr);
    EXPECT_FALSE(loginShown);
    ASSERT_EQ(home.messages().texts().size(), 1) << home.messages().texts().join("|").toStdString();
    EXPECT_TRUE(home.messages().lastText().startsWith(QStringLiteral("数据库升级失败！System_Querrin.mdb")))
        << home.messages().lastText().toStdString();
    home.databases().CloseAll();
    TDatabase conn;
    ASSERT_TRUE(conn.Open(home.file(kSystemDbName)));
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(conn.Handle(), "select Sys_Value from Options where Sys_Code='01'", -1, &st,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // The text belongs to the statement and is valid only until it is finalized, so it is copied
    // into a QString first.
    EXPECT_EQ(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))), QString());
    sqlite3_finalize(st);
}

TEST(Startup, EmptyLegacyDatabaseIsSetAsideAndTheStartGoesOn)
{
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        LoginRunnerReset reset;
        TestHome home(Unconnected());
        QTemporaryDir lockDir;
        // A legacy database of zero bytes holds nothing to take over, so it must not stop the
        // start.
        WriteAll(home.file("Pellmarsh.mdb"), QByteArray());
        const int next = QDate::currentDate().year() + 1;
        TStartupResult result = StartProgram(
            home, lockDir, [&](TFrmLogin &dialog) { return LogIn(dialog, "admin", QString::number(next)); });
        ASSERT_NE(result.MainWindow, nullptr);
        result.MainWindow->hide();
        // The file is set aside without a message: it is gone under its own name, exists with
        // .empty appended, and no 2006 database was made from it.
        EXPECT_TRUE(home.messages().texts().isEmpty()) << home.messages().texts().join("|").toStdString();
        EXPECT_FALSE(QFile::exists(home.file("Pellmarsh.mdb")));
        EXPECT_FALSE(QFile::exists(home.file("2006J_Querrin.mdb")));
        EXPECT_TRUE(QFile::exists(home.file("Pellmarsh.mdb.empty")));
    }
}

TEST(Startup, CaptionsAreShownAsTheyAre)
{
    // A display name of the application would be appended to every caption
    // by the platform, message boxes included.
    QGuiApplication::setApplicationDisplayName(QString());
    LoginRunnerReset reset;
    TestHome home(Unconnected());
    QTemporaryDir lockDir;
    const int next = QDate::currentDate().year() + 1;
    TStartupResult result = StartProgram(
        home, lockDir, [&](TFrmLogin &dialog) { return LogIn(dialog, "admin", QString::number(next)); });
    ASSERT_NE(result.MainWindow, nullptr);
    result.MainWindow->hide();
    // The name was cleared before the start, so this fails if the start-up sequence sets one
    // itself.
    EXPECT_TRUE(QGuiApplication::applicationDisplayName().isEmpty())
        << QGuiApplication::applicationDisplayName().toStdString();
    EXPECT_EQ(result.MainWindow->windowTitle(), "Pellmarsh");
}

TEST(Years, YearlyDatabaseNotOursIsRefusedAndLeftUntouched)
{
    TestHome home;
    home.createYear(2025);
    home.createYear(2026);
    const QString file = home.file(BudgetDbFileName(2025));
    // The session's connections are closed first, because the loop replaces the 2025 budget file
    // on disk.
    home.session().BudgetDb->Close();
    home.session().FinalDb->Close();
    for (const char *kind : {"empty", "foreign"}) {
        SCOPED_TRACE(kind);
        if (QByteArray(kind) == "empty")
            WriteAll(file, QByteArray());
        else
            WriteForeignDatabase(file);
        const QByteArray before = ReadAll(file);
        // A refused year converts to false, reports Year 0 and carries exactly one error notice
        // naming the year.
        const TOpenedYear opened = OpenYearDatabases(home.databases(), 2025);
        EXPECT_FALSE(opened);
        EXPECT_EQ(opened.notices,
                  (QList<TNotice>{{TNotice::Error, QStringLiteral("2025年业务数据库连接失败！请检查！")}}));
        EXPECT_EQ(opened.Year, 0);
        // Closes the temporary connection before the file is compared and before the next pass
        // replaces it.
        home.databases().ADOConn_tmp.Close();
        EXPECT_EQ(ReadAll(file), before);
    }
}

} // namespace
