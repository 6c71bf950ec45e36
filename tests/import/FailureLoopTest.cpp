// The two imports of the data-entry window with each of their statements
// made to fail in turn: the unit's rows, the duty lists, the error listings
// and every other file stay as they were, and the window says so.

#include "ImportFixture.h"

#include "../support/FailureLoop.h"
#include "core/FaultInjection.h"
#include "core/Public.h"
#include "entry/ImportSettings.h"
#include "entry/UntImport.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <optional>

namespace
{
using importfixture::Employee;
using importfixture::IdNumber;

class ImportFailureLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.addListRow(world.outside, 1, "钱七", 100, 0, "处长", IdNumber(4));
        savedChooseFile = TFrmImport::ChooseFile;
        TFrmImport::ChooseFile = [this](QWidget *) { return chosenFile; };
    }
    void TearDown() override { TFrmImport::ChooseFile = savedChooseFile; }

    // The window of the unit, on report.
    void open(const QString &caption)
    {
        report = caption;
        window.reset();
        window.emplace(world, world.inside);
        window->openReport(report);
    }

    // When a read after the commit failed, the loop puts the files back under
    // the window; the user closes it and opens it again on the same report.
    failureloop::Report run(const std::function<bool()> &clickAndSucceed, failureloop::Options options = {})
    {
        options.clicks = true;
        options.reset = [this] { open(report); };
        return failureloop::Run(
            world.home.path(), messages(),
            [&] {
                return failureloop::Outcome{clickAndSucceed(), QString()};
            },
            options);
    }

    // Last year's file with two staff rows, the import settings, and a row
    // of the unit that the import replaces; the window on "rk".
    void prepareEarlierImport()
    {
        world.createSourceYear();
        world.addSourceRows({
            {1, "张三", IdNumber(1), "处长", 1000, 200, 1, "1980年01月05日", "处级"},
            {2, "李四", "123", "新职务", 800, 0, 0, "1981年01月01日", "不存在"},
        });
        world.addImportSettings();
        fixture::Exec(
            world.db,
            "INSERT INTO rk2026 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm) VALUES (?, '001001', "
            "0, 0, 1, '旧')",
            {world.inside});
    }

    bool importEarlier(EntryWindow &w)
    {
        messages().queueYesNo(true);
        w.click(w.form.tbInImport);
        return messages().lastText() == "导入结束！";
    }

    ScriptedAnswerer &messages() { return world.home.messages(); }

    ImportWorld world;
    std::optional<EntryWindow> window;
    QString report;
    OpenedFiles opened;
    QTemporaryDir dir;
    QString chosenFile;
    decltype(TFrmImport::ChooseFile) savedChooseFile;
};

TEST_F(ImportFailureLoopTest, TakingOverLastYearsStaffList)
{
    prepareEarlierImport();
    open("rk");
    // Letting go of last year's file and of the import's temporary table may
    // fail without harm (see below).
    failureloop::Options options;
    options.spared = {"DETACH", "DROP TABLE IF EXISTS temp."};
    const auto report = run([&] { return importEarlier(*window); }, options);
    EXPECT_LOOP_CLEAN(report);
    EXPECT_FALSE(report.endedAfterCommit);
    EXPECT_EQ(world.rows("rk2026", world.inside, {"xh", "xm"}), QStringList({"1|张三"}));
    EXPECT_EQ(world.dutyCount("新职务"), 1);
    EXPECT_EQ(window->form.EditState(), kRowsAdded) << "the rejected row waits on the sheet";
}

// Last year's file left attached by a failed detach does not block the
// imports that follow.
TEST_F(ImportFailureLoopTest, AFailedDetachDoesNotBlockTheNextImport)
{
    prepareEarlierImport();
    EntryWindow w(world, world.inside);
    w.openReport("rk");
    {
        const TStatementFault detach(1, {}, "DETACH");
        messages().queueYesNo(false);
        w.click(w.form.tbInImport);
        ASSERT_TRUE(detach.Fired());
    }
    EXPECT_EQ(
        world.db->Value("SELECT count(*) FROM pragma_database_list WHERE name='pm_import_source'").toInt(),
        1);
    messages().clear();
    EXPECT_TRUE(importEarlier(w)) << messages().texts().join("\n").toStdString();
    EXPECT_EQ(world.rows("rk2026", world.inside, {"xh", "xm"}), QStringList({"1|张三"}));
}

// The import is stored but the sheet cannot be read back afterwards: the
// window says both, and never that the import ended well.
TEST_F(ImportFailureLoopTest, AnImportNotReadBackIsNotCalledFinished)
{
    prepareEarlierImport();
    open("rk");
    {
        const TStatementFault reload(1, {}, "SELECT RepType, StartRow, TailRow FROM ReportM");
        messages().queueYesNo(true);
        window->click(window->form.tbInImport);
        ASSERT_TRUE(reload.Fired());
    }
    EXPECT_EQ(world.rows("rk2026", world.inside, {"xh", "xm"}), QStringList({"1|张三"}));
    EXPECT_EQ(messages().texts(MessageKind::Error),
              QStringList({"数据已导入，但报表信息错误！请稍后再试。"}));
    EXPECT_FALSE(messages().contains("导入结束！"));
}

TEST_F(ImportFailureLoopTest, ReplacingAndDeletingImportSettings)
{
    world.addImportSettings();
    const TImportTarget target{2026, TBudgetType::Budget, "rk2026"};
    const auto stored = [&] {
        QStringList rows;
        for (const TImportSetRow &row : ReadImportSet(world.sys, target))
            rows << row.AimColName + '=' + row.SourceRepTab + '.' + row.SourceColName;
        return rows;
    };
    EXPECT_LOOP_CLEAN(failureloop::Run(world.home.path(), messages(), [&] {
        SaveImportSet(world.sys, target, 2025, 2, "rk2025", {{"xm", "xm"}, {"sfzh", "sfzh"}});
        return failureloop::Outcome{true, QString()};
    }));
    EXPECT_EQ(stored(), (QStringList{"xm=rk2025.xm", "sfzh=rk2025.sfzh"}));
    // One statement on its own: no COMMIT of its own to fail.
    const failureloop::Report deleting = failureloop::Run(world.home.path(), messages(), [&] {
        DeleteImportSet(world.sys, target);
        return failureloop::Outcome{true, QString()};
    });
    EXPECT_TRUE(deleting.problems.isEmpty()) << deleting.problems.join("\n").toStdString();
    EXPECT_EQ(deleting.failuresTried, 1);
    EXPECT_EQ(deleting.persistentTried, 1);
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(ImportFailureLoopTest, TakingOverAnArchivesEmployees)
{
    const QList<Employee> staff{
        {"E01", IdNumber(11), "张一", "新岗位", "2001年3月", "80.5", "处级", "是", "20", "1500"},
        {"E01", "12345", "王二", "处长", "2001-01-01", "", "处级", "", "", ""},
    };
    chosenFile = dir.filePath("staff.zip");
    importfixture::WriteArchive(
        chosenFile,
        {{"Enterprise.xml", WriteXmlRecordset(importfixture::Units({{"E01", "外部单位", "", "1"}}))},
         {"Employee.xml", WriteXmlRecordset(importfixture::Employees(staff))}},
        PackPasswordSetting());
    fixture::Exec(
        world.db,
        "INSERT INTO yg2026 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm) VALUES (?, '001001', 0, "
        "0, 1, '旧')",
        {world.inside});
    open("yg");
    const auto report = run([&] {
        messages().queueYesNo(true);
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(FrmImport);
            QTest::mouseClick(FrmImport->bbtFile, Qt::LeftButton);
            QTest::mouseClick(FrmImport->bbtImport, Qt::LeftButton);
            if (FrmImport && FrmImport->isVisible())
                QTest::mouseClick(FrmImport->bbtCancel, Qt::LeftButton);
        });
        window->click(window->form.tbOutImport);
        return messages().lastText() == "导入结束！";
    });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_FALSE(report.endedAfterCommit);
    EXPECT_EQ(world.rows("yg2026", world.inside, {"xh", "xm"}), QStringList({"1|张一"}));
    EXPECT_EQ(world.dutyCount("新岗位"), 1);
}
} // namespace
