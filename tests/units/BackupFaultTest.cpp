#include "tests/units/UnitFixture.h"

#include "core/Backup.h"
#include "core/Database.h"
#include "core/FaultInjection.h"
#include "core/UntPackDatabase.h"
#include "platform/AppError.h"
#include "platform/Messages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QToolButton>

#include <gtest/gtest.h>
#include <limits>

// Every statement of a backup and of a restore runs through the database
// objects, so each one can fail; whichever fails, the window says so and
// nothing is written.

namespace
{

using FileSet = QMap<QString, QByteArray>; // file name -> SHA-256

FileSet FolderFiles(const QString &home)
{
    FileSet set;
    for (const QString &name : QDir(home).entryList(QDir::Files)) {
        QFile f(home + name);
        if (f.open(QIODevice::ReadOnly))
            set.insert(name, QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256));
    }
    return set;
}

QStringList WorkingFolders(const QString &home)
{
    return QDir(home).entryList({"backup-*", "restore-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

struct Folder {
    UnitWorld world;
    Folder()
    {
        world.home.loginAs("admin");
        world.seedSampleTree();
        world.addReport(TBudgetType::Budget, "YsList2026", 1, {{"je", 4}});
        world.addRow(world.home.session().BudgetDb, "YsList2026", "001002", {{"je", 7}});
    }
    QString home() const { return world.home.path(); }
};

// Statements an operation runs, counted by a fault that never fires.
int StatementsOf(const std::function<void()> &operation)
{
    TStatementFault none(std::numeric_limits<int>::max());
    operation();
    return none.Counted();
}

} // namespace

TEST(BackupFaults, EveryFailingStatementOfABackupIsShownAndLeavesNoArchive)
{
    Folder f;
    const QString zip = f.world.home.file("back/one.RAR");
    TfrmPackDatabase form(f.world.home.session());
    form.edtPath->setText(zip);
    const int statements = StatementsOf([&] { form.tBtnBackup->click(); });
    ASSERT_EQ(f.world.messages().lastText(), QStringLiteral("数据库备份成功！"));
    ASSERT_TRUE(QFile::remove(zip));
    // Each database is copied by a statement of its own.
    ASSERT_GE(statements, 5);

    for (int n = 1; n <= statements; ++n) {
        SCOPED_TRACE(n);
        f.world.messages().clear();
        TStatementFault fault(n);
        form.tBtnBackup->click();
        EXPECT_TRUE(fault.Fired());
        EXPECT_EQ(f.world.messages().lastText(), QStringLiteral("数据库备份失败！请稍后再试。"));
        EXPECT_TRUE(f.world.messages().messages().last().reason.contains(TStatementFault::ErrorText(n)))
            << f.world.messages().messages().last().reason.toStdString();
        EXPECT_FALSE(f.world.messages().contains(QStringLiteral("数据库备份成功！")));
        EXPECT_FALSE(QFile::exists(zip));
        EXPECT_EQ(WorkingFolders(f.home()), QStringList());
    }
}

void Reconnect(UnitWorld &world)
{
    TDatabases &databases = world.home.databases();
    databases.ConnectDatabase(world.home.file("System_Querrin.mdb"), "admin", databases.ADOConn);
    databases.ConnectDatabase(world.home.file("2026Y_Querrin.mdb"), "admin", databases.ADOConn_Yu);
    databases.ConnectDatabase(world.home.file("2026J_Querrin.mdb"), "admin", databases.ADOConn_Jue);
}

TEST(RestoreFaults, EveryFailingStatementOfARestoreIsReportedAndChangesNoFile)
{
    Folder f;
    const QString zip = f.world.home.file("back/one.RAR");
    BackupDatabases(zip);
    f.world.home.databases().CloseAll();
    // The statements of a restore, counted on one that brings back what the
    // folder holds already.
    const int statements = StatementsOf([&] { RestoreDatabases(zip); });
    // Each of the four databases is opened, checked whole and checked for
    // its tables.
    ASSERT_GE(statements, 12);
    Reconnect(f.world);
    // Work after the backup, which a restore would undo.
    f.world.addRow(f.world.home.session().BudgetDb, "YsList2026", "001002", {{"je", 9}});
    f.world.home.databases().ADOConn.Exec("delete from Unit where UnitCode like '002%'");
    f.world.home.databases().CloseAll();
    const FileSet before = FolderFiles(f.home());

    for (int n = 1; n <= statements; ++n) {
        SCOPED_TRACE(n);
        TStatementFault fault(n);
        try {
            RestoreDatabases(zip);
            ADD_FAILURE() << "the restore passed";
        } catch (const AppError &failure) {
            EXPECT_TRUE(failure.message().contains(TStatementFault::ErrorText(n)))
                << failure.message().toStdString();
        }
        EXPECT_TRUE(fault.Fired());
        EXPECT_FALSE(RestorePending());
        EXPECT_EQ(WorkingFolders(f.home()), QStringList());
        EXPECT_EQ(FolderFiles(f.home()), before);
    }

    // The window says so, and not that the restore succeeded.
    Reconnect(f.world);
    const int rows = f.world.rowCount(f.world.home.session().BudgetDb, "YsList2026");
    TfrmRecoverDatabase form(f.world.home.session());
    form.edtFile->setText(zip);
    f.world.messages().clear();
    {
        TStatementFault fault(1, {}, QStringLiteral("pragma main.integrity_check"));
        form.tbnRecover->click();
        EXPECT_TRUE(fault.Fired());
    }
    EXPECT_EQ(f.world.messages().lastText(), QStringLiteral("数据库还原失败！请稍后再试。"));
    EXPECT_FALSE(f.world.messages().contains(QStringLiteral("数据库还原成功！")));
    EXPECT_EQ(f.world.rowCount(f.world.home.session().BudgetDb, "YsList2026"), rows);
}
