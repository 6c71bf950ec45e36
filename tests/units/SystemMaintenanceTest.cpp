/*
 * Drives the maintenance forms as a user would: a test fills in fields, clicks a button and then
 * checks the message box texts together with what the databases hold. The data comes from a fresh
 * UnitWorld, so nothing passes from one test to the next. Message boxes go to a scripted answerer:
 * an answer queued with queueYesNo serves the next question, and a question with nothing queued
 * goes on as if confirmed. messages().clear() has to come before the action under test, because
 * texts() accumulates.
 */
#include "tests/units/DataReportFixture.h"
#include "tests/units/UnitFixture.h"

#include "core/Backup.h"
#include "core/Database.h"
#include "core/Public.h"
#include "core/UntDuty.h"
#include "core/UntInitial.h"
#include "core/UntPackDatabase.h"
#include "core/UntPayItem.h"
#include "core/UntSet.h"
#include "core/Upgrade.h"
#include "platform/Archive.h"
#include "platform/Messages.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace
{

// Reads the whole file and returns its SHA-256. A file that cannot be opened gives an empty array,
// so two unreadable files would compare as equal.
QByteArray FileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// The sample tree with a list report in the budget file.
struct Seeded {
    UnitWorld world;
    Seeded()
    {
        // The UnitWorld constructor leaves "user" logged in, and restoring is refused to that
        // account, so admin has to log in before a form takes the session.
        world.home.loginAs("admin");
        world.seedSampleTree();
        world.addReport(TBudgetType::Budget, "YsList2026", 1, {{"je", 4}});
        // Both rows sit on leaf units, as the unit invariants demand. Their amounts, 5 + 7 = 12,
        // are the sum the restore test looks for.
        world.addRow(world.budgetDb(), "YsList2026", "001001001", {{"je", 5}});
        world.addRow(world.budgetDb(), "YsList2026", "001002", {{"je", 7}});
    }
    // Counts over all units, since no unit code is passed.
    int budgetRows() { return world.rowCount(world.budgetDb(), "YsList2026"); }
};

// Backs up, changes a system table and a budget table, then restores. Both files must return to
// their earlier state together.
TEST(BackupRestore, RestoreBringsBackExactlyTheBackedUpRows)
{
    Seeded s;
    const QString zip = s.world.home.file("back/one.RAR");
    {
        TfrmPackDatabase form(s.world.home.session());
        form.edtPath->setText(zip);
        s.world.messages().clear();
        form.tBtnBackup->click();
        EXPECT_EQ(s.world.messages().texts(), QStringList{"数据库备份成功！"});
        // A second backup onto the same name asks first; No keeps the file.
        s.world.messages().queueYesNo(false);
        form.tBtnBackup->click();
        EXPECT_EQ(s.world.messages().lastText(), "文件已经存在，是否覆盖！");
    }
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(zip));
    // The list comparison is sensitive to order, so this fixes the sequence of the entries as well
    // as their names.
    EXPECT_EQ(reader.EntryNames(), (QStringList{"System_Querrin.mdb", "Tem_Querrin.mdb", "2026Y_Querrin.mdb",
                                                "2026J_Querrin.mdb"}));
    reader.Close();

    // Work goes on after the backup.
    s.world.systemDb()->Exec("delete from Unit where UnitCode like '002%'");
    // The delete above takes the units from 6 to 5 and this row takes the budget rows from 2 to 3,
    // so a restore that skipped either file would show in the counts below.
    s.world.addRow(s.world.budgetDb(), "YsList2026", "001002", {{"je", 9}});

    TfrmRecoverDatabase form(s.world.home.session());
    EXPECT_EQ(form.edtFile->text(), zip); // the last backup
    s.world.messages().clear();
    // The queued No covers the first click only. The second click finds nothing queued and goes
    // ahead.
    s.world.messages().queueYesNo(false);
    form.tbnRecover->click();
    // Still 3 rows: a declined question must leave the newer data alone.
    EXPECT_EQ(s.budgetRows(), 3);
    form.tbnRecover->click();
    EXPECT_EQ(s.world.messages().texts(),
              (QStringList{"确认要还原数据库吗？选择是，将会覆盖现有的数据库！",
                           "确认要还原数据库吗？选择是，将会覆盖现有的数据库！", "数据库还原成功！"}));
    // These reads go through the world's own connections, so the form must leave them usable on
    // the restored files.
    EXPECT_EQ(s.world.unitCount(), 6);
    EXPECT_EQ(s.budgetRows(), 2);
    // 12 is 5 + 7 from the backup. Had the later row survived, the sum would be 21.
    EXPECT_EQ(s.world.budgetDb()->Value("select sum(je) from YsList2026").toInt(), 12);
    EXPECT_UNIT_INVARIANTS(s.world);
}

// Each case writes one bad archive and tries to restore it. The system file must stay identical
// byte for byte, and the live connections must still see the old rows.
TEST(BackupRestore, DamagedArchivesChangeNothing)
{
    Seeded s;
    const QString good = s.world.home.file("back/good.RAR");
    BackupDatabases(good);
    QFile in(good);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray goodBytes = in.readAll();
    in.close();
    const QString systemFile = s.world.home.file("System_Querrin.mdb");
    QByteArray systemBytes;
    {
        QFile f(systemFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        systemBytes = f.read(100); // header of a real database
    }

    // The label what goes into the failure trace, and make writes the bad archive to the path it
    // is given.
    struct Case {
        const char *what;
        std::function<void(const QString &)> make;
    };
    const QList<Case> cases{
        {"not a zip",
         [](const QString &p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write("garbage");
         }},
        {"truncated",
         [&](const QString &p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             // Keeping only the first half cuts off the end of the file, which is where a zip
             // stores its directory of entries.
             f.write(goodBytes.left(goodBytes.size() / 2));
         }},
        {"an unknown entry",
         [](const QString &p) {
             ArchiveWriter w(p);
             // This entry is a real system database, so the extra name added next is the only
             // ground for refusing the archive.
             w.AddFile("System_Querrin.mdb", GetAppPath() + "System_Querrin.mdb");
             w.AddData("run.sh", "rm -rf ~");
             w.Commit();
         }},
        {"no system database",
         [](const QString &p) {
             ArchiveWriter w(p);
             // A genuine database under an expected name, but a restore without the system
             // database must still be refused.
             w.AddFile("Tem_Querrin.mdb", GetAppPath() + "Tem_Querrin.mdb");
             w.Commit();
         }},
        {"a system database that is not one",
         [](const QString &p) {
             ArchiveWriter w(p);
             // The entry name is right and the content is not, so checking names alone would let
             // this one through.
             w.AddData("System_Querrin.mdb", QByteArray(8192, 'x'));
             w.Commit();
         }},
        {"a damaged database",
         [&](const QString &p) {
             QByteArray broken = systemBytes;
             QFile f(systemFile);
             f.open(QIODevice::ReadOnly);
             broken = f.readAll();
             // The first 4096 bytes stay intact, so the header still looks like a real database.
             // After that every 97th byte is overwritten, at 4096, 4193, 4290 and so on, and only
             // a check of the content can notice.
             for (int i = 4096; i < broken.size(); i += 97)
                 broken[i] = char(0x5a);
             ArchiveWriter w(p);
             w.AddData("System_Querrin.mdb", broken);
             w.Commit();
         }},
    };
    const int units = s.world.unitCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString bad = s.world.home.file(QString("back/bad.RAR"));
        // Removes the archive of the previous case, so each make starts without a file at this
        // path.
        QFile::remove(bad);
        c.make(bad);
        // Taken anew for each case, before the form exists, so the comparison covers everything
        // the form does.
        const QByteArray before = FileHash(systemFile);
        TfrmRecoverDatabase form(s.world.home.session());
        form.edtFile->setText(bad);
        s.world.messages().clear();
        form.tbnRecover->click();
        // The confirmation box comes first and is passed by default, so only the last text is
        // compared.
        EXPECT_EQ(s.world.messages().lastText(), "数据库还原失败！请稍后再试。");
        EXPECT_EQ(FileHash(systemFile), before);
        EXPECT_EQ(s.world.unitCount(), units);
        EXPECT_EQ(s.budgetRows(), 2);
    }
}

TEST(BackupRestore, AFailedBackupShowsItsReasonAndKeepsItInTheLog)
{
    Seeded s;
    // The folder the backup should go into is a file.
    QFile blocker(s.world.home.file("blocker"));
    // Opening for writing is what creates the file, and it stays on disk after close().
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TfrmPackDatabase form(s.world.home.session());
    form.edtPath->setText(s.world.home.file("blocker/one.RAR"));
    s.world.messages().clear();
    form.tBtnBackup->click();

    // Exactly one box: the failure must not be followed by a success message or a second error.
    ASSERT_EQ(s.world.messages().messages().size(), 1);
    const ScriptedAnswerer::Message shown = s.world.messages().messages().last();
    EXPECT_EQ(shown.kind, MessageKind::Error);
    EXPECT_EQ(shown.text, "数据库备份失败！请稍后再试。");
    // The reason travels beside the text, not inside it. It must name the path that blocked the
    // backup.
    EXPECT_TRUE(shown.reason.contains("blocker")) << shown.reason.toStdString();
    QFile log(s.world.home.file(kErrorLogName));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(logged.contains("数据库备份失败！请稍后再试。")) << logged.toStdString();
    // simplified() folds line breaks and runs of blanks into single spaces, so the reason is
    // looked for in the log in its one-line form.
    EXPECT_TRUE(logged.contains(shown.reason.simplified())) << logged.toStdString();
}

// Collects the refusals of both forms in click order, then repeats the restore under an account
// without the right to do it.
TEST(BackupRestore, RefusalsAndRights)
{
    Seeded s;
    TfrmPackDatabase pack(s.world.home.session());
    pack.edtPath->clear();
    s.world.messages().clear();
    pack.tBtnBackup->click();
    TfrmRecoverDatabase recover(s.world.home.session());
    recover.edtFile->setText(s.world.home.file("back/none.RAR"));
    recover.tbnRecover->click();
    recover.edtFile->clear();
    recover.tbnRecover->click();
    // The restore form asks for confirmation before it looks at the path, so the question precedes
    // both the missing file and the empty path.
    EXPECT_EQ(s.world.messages().texts(),
              (QStringList{"请选择备份路径！", "确认要还原数据库吗？选择是，将会覆盖现有的数据库！",
                           "还原文件不存在，请重新选择！",
                           "确认要还原数据库吗？选择是，将会覆盖现有的数据库！", "请选择还原文件！"}));
    // The next form is built after this login so that it works for the new user. Its single
    // message shows that the right is checked ahead of the question.
    s.world.home.loginAs("user");
    TfrmRecoverDatabase asUser(s.world.home.session());
    s.world.messages().clear();
    asUser.tbnRecover->click();
    EXPECT_EQ(s.world.messages().texts(), QStringList{"当前用户无权执行此操作！"});
}

TEST(Initialise, EmptiesWhatIsChosenInBothFilesAtOnce)
{
    // base and style are the boxes to tick; the remaining fields are the state expected
    // afterwards.
    struct Case {
        const char *what;
        bool base, style;
        int units, budgetRows, templates;
        bool tableKept;
    };
    const QList<Case> cases{
        {"data only", false, false, 6, 0, 2, true},
        {"units and data", true, false, 0, 0, 2, true},
        {"templates and data", false, true, 6, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Built inside the loop because initialising empties the world, and each case needs the
        // full sample data.
        Seeded s;
        // Gives the second yearly file a template and a row of its own, so clearing only the
        // budget file would be noticed.
        s.world.addReport(TBudgetType::FinalAccounts, "JsList2026", 1, {{"je", 4}});
        s.world.addRow(s.world.finalDb(), "JsList2026", "001002");
        TFrmInitial form(s.world.home.session());
        form.cbBase->setChecked(c.base);
        form.cbStyle->setChecked(c.style);
        // The data box stays ticked whichever of the other two are set, which is why every case
        // expects the data to go.
        EXPECT_TRUE(form.cbData->isChecked());
        s.world.messages().clear();
        form.ToolButton1->click();
        EXPECT_EQ(s.world.messages().lastText(), "初始化成功！");
        EXPECT_EQ(s.world.unitCount(), c.units);
        EXPECT_EQ(s.world.budgetDb()->HasTable("YsList2026"), c.tableKept);
        // Clearing the templates drops their data tables too, so rows can be counted only where
        // the table was kept.
        if (c.tableKept) {
            EXPECT_EQ(s.budgetRows(), 0);
            EXPECT_EQ(s.world.rowCount(s.world.finalDb(), "JsList2026"), 0);
        }
        // One template in each file makes the 2 of the first two cases; 0 means both files were
        // cleared.
        EXPECT_EQ(s.world.budgetDb()->Count("select * from ReportM") +
                      s.world.finalDb()->Count("select * from ReportM"),
                  c.templates);
    }
}

TEST(Initialise, AFailedDeleteUndoesEverythingAndSaysSo)
{
    Seeded s;
    TFrmInitial form(s.world.home.session());
    // With all boxes empty the form must refuse before it asks anything.
    form.cbData->setChecked(false);
    EXPECT_FALSE(form.cbBase->isChecked());
    s.world.messages().clear();
    form.ToolButton1->click();
    EXPECT_EQ(s.world.messages().texts(), QStringList{"请选择初始化选项！"});

    form.cbBase->setChecked(true);
    // The data box was unticked above, so ticking the base box has turned it on again: units
    // cannot be cleared while their data stays.
    EXPECT_TRUE(form.cbData->isChecked());
    // The units go first; the data table then refuses its delete.
    s.world.budgetDb()->Exec("create trigger NoDelete before delete on YsList2026 "
                             "begin select raise(abort, 'disk I/O error'); end");
    // Declines the first attempt; the second click goes ahead and runs into the trigger.
    s.world.messages().queueYesNo(false);
    form.ToolButton1->click();
    EXPECT_EQ(s.world.unitCount(), 6);
    // After a No the question itself is the last box. It names the year and the chosen groups,
    // here base data and report data.
    EXPECT_EQ(
        s.world.messages().lastText(),
        "即将清除2026年度的【基础数据】和【报表数据】。\r执行操作之前最好备份数据库，否则数据无法恢复！");
    form.ToolButton1->click();
    EXPECT_EQ(s.world.messages().lastText(), "初始化失败！请稍后再试。");
    // The reason goes with the box.
    EXPECT_TRUE(s.world.messages().messages().last().reason.contains("disk I/O error"))
        << s.world.messages().messages().last().reason.toStdString();
    // The units are in the system file and the trigger is in the budget file, so 6 units here
    // means a failure in one file also rolls back the deletes in the other.
    EXPECT_EQ(s.world.unitCount(), 6);
    EXPECT_EQ(s.budgetRows(), 2);
}

TEST(Duties, AddRenameDeleteWithTheirUse)
{
    UnitWorld world;
    world.seedSampleTree();
    // 职务 column of an applied list report, holding duty names.
    const int report = world.addReport(TBudgetType::Budget, "YsPeople2026", 1, {{"zw", 2}});
    const QVariant colId = world.budgetDb()->Value("select ID from ReportCol where ReportId=?", {report});
    // Records column zw as taking its values from D_NAME of Duty, which links rows of this report
    // to duties.
    world.budgetDb()->Exec(
        "insert into ReportQuate(ColId, ReportId, TableName, FName) values(?,?,'Duty','D_NAME')",
        {colId, report});
    TfrmDuty form(world.session());
    auto add = [&](const QString &name) {
        form.edtName->setText(name);
        form.tBtnAdd->click();
    };
    world.messages().clear();
    // The blanks are trimmed before storing, which is why the plain 处长 two calls later counts as a
    // duplicate.
    add("  处长 ");
    add("科长");
    add("处长");
    add("");
    add(QString(21, QChar(0x957f)));
    add(QString(20, QChar(0x957f)));
    EXPECT_EQ(world.messages().texts(), (QStringList{"职务名称重复,请修改!", "职务名称不能为空，请填写完整！",
                                                     "职务名称不能超过20个字,请修改！"}));
    // Three of the six attempts get in: 处长, 科长 and the name of exactly 20 characters. The one with
    // 21 is just over the limit.
    EXPECT_EQ(form.DBGridEh1->rowCount(), 3);
    // From here on 处长 is in use, while the other two duties are not.
    world.addRow(world.budgetDb(), "YsPeople2026", "001002", {{"zw", "处长"}});

    // Rename: the used one is refused, the unused one follows.
    world.messages().clear();
    form.DBGridEh1->setCurrentCell(0, 1);
    EXPECT_EQ(form.edtName->text(), "处长");
    // Trimmed, this equals the stored name, so the form reports no change rather than a duplicate
    // or a used duty.
    form.edtName->setText(" 处长 ");
    form.tBtnModify->click();
    form.edtName->setText("副处长");
    form.tBtnModify->click();
    form.DBGridEh1->setCurrentCell(1, 1);
    form.edtName->setText("副科长");
    form.tBtnModify->click();
    // Two texts for three clicks: the rename of the unused 科长 succeeds silently.
    EXPECT_EQ(world.messages().texts(), (QStringList{"没有任何修改!", "该职务已被使用,不能修改!"}));
    EXPECT_EQ(form.DBGridEh1->item(1, 1)->text(), "副科长");

    // Delete all three: the used one stays and is named.
    world.messages().clear();
    form.DBGridEh1->selectAll();
    form.tBtnDelete->click();
    // One question covers the whole selection. The deletable rows go, and the refused ones are
    // listed after the carriage return.
    EXPECT_EQ(world.messages().texts(),
              (QStringList{"确定要删除当前选择的职务吗?", "以下职务已被使用,不能删除!\r处长"}));
    ASSERT_EQ(form.DBGridEh1->rowCount(), 1);
    EXPECT_EQ(form.DBGridEh1->item(0, 1)->text(), "处长");

    // A yearly database that cannot be opened may use any duty.
    add("司机");
    world.systemDb()->Exec(
        "insert into OperationDatabase(CurYear, DataType, DataPath) values(2025, 1, '2025Y_Querrin.mdb')");
    world.messages().clear();
    form.DBGridEh1->setCurrentCell(1, 1);
    form.DBGridEh1->selectRow(1);
    form.tBtnDelete->click();
    // No question comes first this time: nothing in the selection can be deleted, so the refusal
    // stands alone.
    EXPECT_EQ(world.messages().texts(), QStringList{"以下职务已被使用,不能删除!\r司机"});
    EXPECT_EQ(form.DBGridEh1->rowCount(), 2);
}

TEST(Options, CodeRuleChangesOnlyWhileNoUnitUsesIt)
{
    UnitWorld world;
    world.home.loginAs("admin");
    TfrmSet form(world.home.session());
    ASSERT_TRUE(form.CodeEditable);
    EXPECT_EQ(form.seCodeLevel->value(), 7);
    EXPECT_EQ(form.DBGridEh1->item(0, 2)->text(), "3-3-3-3-3-3-3");
    // LevelEdits counts from 0, so index 1 is the second level, and the rule goes from 3333333 to
    // 3433333.
    form.LevelEdits[1]->setValue(4);
    // 101 characters is one over the limit; the 100 set further down is the longest remark
    // accepted.
    form.mmoRemark->setPlainText(QString(101, QChar(0x5907)));
    world.messages().clear();
    form.tBtnModify->click();
    form.mmoRemark->setPlainText(QString(100, QChar(0x5907)));
    form.LevelEdits[1]->setValue(4);
    form.tBtnModify->click();
    EXPECT_EQ(world.messages().texts(), (QStringList{"备注文字不能超过100个字", "修改成功!"}));
    // The rule is stored as one digit per level, in order from the top.
    EXPECT_EQ(world.systemDb()->Value("select Sys_Value from Options where Sys_Code='01'").toString(),
              "3433333");
    // The start-up upgrade keeps a rule set on purpose.
    UpgradeSystemDb(world.home.databases());
    EXPECT_EQ(world.systemDb()->Value("select Sys_Value from Options where Sys_Code='01'").toString(),
              "3433333");

    // Once a unit exists only the remark may change.
    world.seedUnits({{"001", "财政部"}});
    // Built once unit 001 exists, so this form finds the rule in use and locks the level fields.
    TfrmSet later(world.home.session());
    EXPECT_FALSE(later.CodeEditable);
    EXPECT_FALSE(later.LevelEdits[0]->isEnabled());
    later.mmoRemark->setPlainText("备注");
    later.tBtnModify->click();
    // Joins the rule and the remark into one string, which shows that the remark was saved and the
    // rule was left as it was.
    EXPECT_EQ(world.systemDb()->Value("select Sys_Value||Remark from Options where Sys_Code='01'").toString(),
              "3433333备注");
}

} // namespace

namespace
{

TEST(TableViewer, ShowsOnlyTablesTheFilesHave)
{
    UnitWorld world;
    TfrmPayItem form;
    // Lower case on purpose: the table is called Options, and the lookup must find it regardless
    // of case.
    form.Edit1->setText("options");
    form.Button1->click();
    ASSERT_EQ(form.DBGrid1->rowCount(), 1);
    EXPECT_EQ(form.DBGrid1->item(0, 2)->text(), "3333333");
    EXPECT_EQ(form.DBGrid2->rowCount(), 0); // the template database has no Options
    // The whole text is taken as one table name and matches none. Unit still being there below
    // shows that the part after the semicolon was not run.
    form.Edit1->setText("Options; drop table Unit");
    form.Button1->click();
    EXPECT_EQ(form.DBGrid1->rowCount(), 1);
    EXPECT_GE(world.unitCount(), 0);
    EXPECT_TRUE(world.systemDb()->HasTable("Unit"));
}

} // namespace
