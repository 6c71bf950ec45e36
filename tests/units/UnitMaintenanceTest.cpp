/*
 * Drives the unit registry's clear, forced delete, forced modify and import, mostly by clicking
 * the real form and its dialogs and in places by calling the functions in units directly. Most
 * tests follow one path: seed a world, open the form, select a unit, click, then compare the
 * messages, the year's unit codes and the report rows of both yearly files with the expected
 * state. The scripted answerer is shared by the form and its dialogs, so its messages are cleared
 * before a click whose exact texts are compared. Several tests make a statement fail, by a trigger
 * or an injected fault, and expect units and rows to stay as they were.
 */
#include "tests/units/UnitFixture.h"
#include "tests/units/WidgetDriver.h"

#include "core/Database.h"
#include "core/FaultInjection.h"
#include "platform/AppError.h"
#include "units/UnitMaintenance.h"
#include "units/UntForceModify.h"
#include "units/UntImportUnit.h"
#include "units/UntUnit.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <gtest/gtest.h>

namespace
{

// Sample tree with a list report in each yearly file (two rows per leaf
// below the departments)
// and a report that is not applied, whose table exists with a row of 001001001.
void SeedData(UnitWorld &world)
{
    world.seedSampleTree();
    for (const TBudgetType type : {TBudgetType::Budget, TBudgetType::FinalAccounts}) {
        const QString table = type == TBudgetType::Budget ? "YsList2026" : "JsList2026";
        world.addReport(type, table, 1, {{"je", 4}});
        // These are the sample tree's leaves below the departments, giving 6 rows per table and 12
        // in both files. 002 is a leaf too but gets no rows, so a unit can later be moved below it
        // without the question about lost data.
        for (const QString code : {"001001001", "001001002", "001002"})
            for (int i = 0; i < 2; ++i)
                world.addRow(world.yearDb(type), table, code, {{"je", i + 1}});
    }
    // The table gets a row of a unit that the tests clear, so a command that ignored the applied
    // state would show up as a lost row.
    world.addReport(TBudgetType::Budget, "YsOld2026", 1, {{"je", 4}}, "0", false);
    world.addRow(world.budgetDb(), "YsOld2026", "001001001");
}

// Adds up both files, so a seeded leaf counts 2 + 2 = 4. A total of 4 does not tell which file
// holds the rows; tests that care ask one file.
int Rows(UnitWorld &world, const QString &code)
{
    return world.rowCount(world.budgetDb(), "YsList2026", code) +
           world.rowCount(world.finalDb(), "JsList2026", code);
}

QStringList Codes(const UnitWorld &world)
{
    QStringList codes;
    TAdoQuery q(world.systemDb());
    // Limited to the business year, so units seeded for 2025 as an import source do not appear.
    // The order by code lets tests compare the result with a literal list.
    q.Open("select UnitCode from Unit where CurYear=? order by UnitCode", {world.session().Year});
    for (q.First(); !q.Eof(); q.Next())
        codes << q.AsString("UnitCode");
    return codes;
}

// Drops whatever was reported while the form opened, so that later comparisons of the whole
// message list start from nothing.
std::unique_ptr<TfrmUnit> OpenRegistry(UnitWorld &world, const TSession &session)
{
    auto form = std::make_unique<TfrmUnit>(session);
    form->show();
    world.messages().clear();
    return form;
}

std::unique_ptr<TfrmUnit> OpenRegistry(UnitWorld &world)
{
    return OpenRegistry(world, world.session());
}

// A failed ASSERT leaves just this helper: the test is marked as failed but goes on with the
// previous selection.
void SelectUnit(TfrmUnit *form, const QString &code)
{
    QTreeWidgetItem *item = UnitItem(form->tvUnit, code);
    ASSERT_NE(item, nullptr) << code.toStdString();
    ClickItem(form->tvUnit, item);
}

// Data is seeded before each test, but the form is opened by the test itself, which can first add
// units, triggers or another login.
class MaintenanceTest : public ::testing::Test
{
protected:
    UnitWorld world;
    // Declared after world and therefore destroyed before it, while the session and databases it
    // was opened with still exist.
    std::unique_ptr<TfrmUnit> form;

    void SetUp() override { SeedData(world); }
    void Open() { form = OpenRegistry(world); }
    void Select(const QString &code) { SelectUnit(form.get(), code); }
    // This member hides the free function of the same name inside the class, so the call needs the
    // :: in front; without it the two-argument call would not compile.
    int Rows(const QString &code) { return ::Rows(world, code); }
};

// Runs act on the modal dialog that click opens.
template <typename Dialog>
void WithDialog(const std::function<void()> &click, const std::function<void(Dialog *)> &act)
{
    bool seen = false;
    // Queued before the click because click() does not return while the modal dialog runs. The
    // dialog's own event loop then fires the timer and runs act inside it.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen = true;
        act(dialog);
        // A refused entry leaves the dialog open. Rejecting it ends its loop, without which
        // click() would never return.
        if (dialog->isVisible())
            dialog->reject();
    });
    click();
    // Catches a click that opened no dialog, in which case none of the checks inside act would
    // have run.
    EXPECT_TRUE(seen);
}

TEST_F(MaintenanceTest, ClearEmptiesTheSubtreeInBothFilesOnly)
{
    Open();
    form->tBtnClear->click(); // root selected
    EXPECT_EQ(world.messages().texts(), QStringList{"请选择要清空数据的单位！"});

    Select("001001");
    world.messages().clear();
    // The queued "no" must stop the command before it touches a row: the leaf still has its 2 rows
    // in each file.
    world.messages().queueYesNo(false);
    form->tBtnClear->click();
    EXPECT_EQ(Rows("001001001"), 4);

    world.messages().clear();
    // No answer is queued this time, and the success text expected below shows that such a
    // question counts as answered with yes.
    form->tBtnClear->click();
    EXPECT_EQ(
        world.messages().texts(),
        (QStringList{"是否清空所选单位及下属单位的业务数据？清空的数据将不可恢复！", "清空数据成功！"}));
    EXPECT_EQ(world.messages().messages().first().caption, "提示");
    EXPECT_EQ(Rows("001001001") + Rows("001001002"), 0);
    // 001002 is a sibling of the selected 001001, not below it, so its rows must survive.
    EXPECT_EQ(Rows("001002"), 4);
    EXPECT_EQ(world.rowCount(world.budgetDb(), "YsOld2026"), 1); // not applied: untouched
    // Clearing removes business data but no unit.
    EXPECT_EQ(world.unitCount(), 6);
    EXPECT_UNIT_INVARIANTS(world);
}

TEST_F(MaintenanceTest, ForceDeleteRemovesSubtreeAndMakesTheParentALeaf)
{
    Open();
    Select("001001");
    world.messages().queueYesNo(false);
    form->tBtnAllDelete->click();
    // Stays 0 after a declined question and is 1 after the first delete that went through.
    EXPECT_EQ(form->FForceDeleted, 0);
    EXPECT_EQ(world.unitCount(), 6);

    world.messages().clear();
    form->tBtnAllDelete->click();
    EXPECT_EQ(world.messages().texts(),
              (QStringList{"是否强制删除所选单位及下属单位？强制删除的单位及数据将不可恢复！",
                           "强制删除单位成功！"}));
    EXPECT_EQ(form->FForceDeleted, 1);
    EXPECT_EQ(Codes(world), (QStringList{"001", "001002", "002"}));
    EXPECT_EQ(Rows("001001001") + Rows("001001002"), 0);
    EXPECT_EQ(UnitItem(form->tvUnit, "001001"), nullptr); // tree reloaded
    // 001 still has 001002 below it, so it must not become a leaf yet.
    EXPECT_EQ(world.unitValue("001", "IsLeaf").toInt(), 0);
    EXPECT_UNIT_INVARIANTS(world);

    // Removes the last unit below 001, which is the moment its IsLeaf has to change to 1.
    Select("001002");
    form->tBtnAllDelete->click();
    EXPECT_EQ(world.unitValue("001", "IsLeaf").toInt(), 1);
    EXPECT_EQ(Rows("001002"), 0);
    // The seeded rows all belonged to the two subtrees now deleted, so both tables must be empty,
    // with no rows left under codes that no longer exist.
    EXPECT_EQ(world.rowCount(world.budgetDb(), "YsList2026") + world.rowCount(world.finalDb(), "JsList2026"),
              0);
    EXPECT_UNIT_INVARIANTS(world);
}

// The buttons still react to the click under this login, so the refusal has to come from the
// command and not from a disabled button.
TEST_F(MaintenanceTest, DestructiveCommandsCheckTheLoginItself)
{
    TSession admin = world.session();
    admin.User.Identity = "ADMIN";
    form = OpenRegistry(world, admin);
    Select("001001");
    // The refusal must be the sole message, ahead of any question. tBtnForceMd is clicked without
    // WithDialog because no dialog may open here; one would block the test.
    for (QToolButton *button : {form->tBtnClear, form->tBtnAllDelete, form->tBtnForceMd}) {
        world.messages().clear();
        button->click();
        EXPECT_EQ(world.messages().texts(), QStringList{units::RegistryRefusedMessage()});
    }
    EXPECT_EQ(Rows("001001001"), 4);
    EXPECT_EQ(world.unitCount(), 6);
}

// Force modify of code through the registry's button and the dialog.
void ForceModify(UnitWorld &world, TfrmUnit *form, const QString &code, const QString &dept,
                 const QString &rest, bool expectClosed, const QString &name = QString())
{
    // The new code is dept followed by rest: 001001 with "002" and "001" becomes 002001, and its
    // sub-unit 001001001 becomes 002001001.
    SelectUnit(form, code);
    world.messages().clear();
    WithDialog<TfrmForceModify>([&] { form->tBtnForceMd->click(); },
                                [&](TfrmForceModify *dialog) {
                                    dialog->edtDeptCode->setText(dept);
                                    dialog->edtUnitCode->setText(rest);
                                    // An empty name keeps what the dialog filled in. The refusal
                                    // of a duplicate name in a later test depends on the unit's
                                    // present name standing there.
                                    if (!name.isEmpty())
                                        dialog->edtUnitName->setText(name);
                                    dialog->btnOk->click();
                                    // Checked before WithDialog rejects the dialog, since
                                    // afterwards it would be closed in either case.
                                    EXPECT_EQ(dialog->isVisible(), !expectClosed);
                                });
}

struct Move {
    const char *what;
    QString from, dept, rest;
    QStringList codes; // the year's units afterwards
    QString newParent; // a leaf that stops being one
    bool asked;        // it held data, so the user was asked
    // Expected Benelux values keyed by the new code: the names from the department down, joined by
    // slashes, so they must be rebuilt when a unit changes its parent.
    QMap<QString, QString> fullNames;
};

// Each move is checked for the questions asked, the resulting codes, the rebuilt full names and
// the rows that moved or went.
TEST(ForceModify, MovesSubtreesWithTheirRowsInBothFiles)
{
    // In the first move 001001002 becomes 001 + 002001 = 001002001, below the former leaf 001002.
    // The last one puts a subtree at the same code, so its leaves grow from nine digits to twelve.
    const QList<Move> moves{
        {"leaf to another parent",
         "001001002",
         "001",
         "002001",
         {"001", "001001", "001001001", "001002", "001002001", "002"},
         "001002",
         true,
         {{"001002001", "财政部/直属/后勤"}}},
        {"subtree to another department",
         "001001",
         "002",
         "001",
         {"001", "001002", "002", "002001", "002001001", "002001002"},
         "002",
         false,
         {{"002001001", "教育部/机关/机关本级"}}},
        {"subtree one level down",
         "001001",
         "001",
         "002001",
         {"001", "001002", "001002001", "001002001001", "001002001002", "002"},
         "001002",
         true,
         {{"001002001002", "财政部/直属/机关/后勤"}}},
    };
    for (const Move &move : moves) {
        SCOPED_TRACE(move.what);
        // A fresh world for every move, since each starts from the untouched sample tree.
        UnitWorld world;
        SeedData(world);
        auto form = OpenRegistry(world);
        ForceModify(world, form.get(), move.from, move.dept, move.rest, true);
        const QString holder = QString("上级单位【%1】存在业务数据，强制修改后会删除上级单位数据，是否继续？")
                                   .arg(move.newParent);
        QStringList expected{
            "强制修改所选单位及下属单位吗？\r请先备份数据后再进行此操作，\r否则修改后不可以恢复。是否继续？",
            holder, "单位强制修改成功！"};
        // 002 holds no rows, so a move below it skips the middle question; 001002 holds four, so a
        // move below it must ask.
        if (!move.asked)
            expected.removeAt(1);
        EXPECT_EQ(world.messages().texts(), expected);
        EXPECT_EQ(Codes(world), move.codes);
        for (auto it = move.fullNames.begin(); it != move.fullNames.end(); ++it)
            EXPECT_EQ(world.unitValue(it.key(), "Benelux").toString(), it.value());
        // Rows moved with their units; the new parent's went.
        EXPECT_EQ(Rows(world, move.newParent), 0);
        // Of the 12 seeded rows, a move below 001002 drops that unit's 4 and leaves 8, while a
        // move below 002 loses none.
        EXPECT_EQ(world.rowCount(world.budgetDb(), "YsList2026") +
                      world.rowCount(world.finalDb(), "JsList2026"),
                  move.asked ? 8 : 12);
        EXPECT_EQ(Rows(world, move.from), 0);
        EXPECT_UNIT_INVARIANTS(world);
        // The department is stored on each unit as well as in its code, so it has to follow for
        // the sub-units too, not just for the unit that was selected.
        if (move.dept == "002") {
            EXPECT_EQ(world.unitValue("002001001", "Dept_Code").toString(), "002");
        }
    }
}

TEST_F(MaintenanceTest, ForceModifyRefusalsKeepTheDialogOpenAndChangeNothing)
{
    // Puts a unit named 后勤 below 001002, so that moving 001001002, also named 后勤, to 001002002
    // meets a sibling of the same name.
    world.seedUnits({{"001002001", "后勤"}});
    struct Case {
        QString code, dept, rest, message;
    };
    // Each entry breaks one rule. With three digits a level, "0010" has one digit too many;
    // "001003" gives 001001003, below the moved unit itself; "009001" gives 001009001, whose
    // parent 001009 does not exist; "002" gives 001002, which is taken.
    const QList<Case> cases{
        {"001001", "00a", "001", "部委编码只能为数字，请重新输入！"},
        {"001001", "009", "001", "该单位的部委不存在，请修改！"},
        {"001001", "001", "0010", "你所输入的单位编码与预算单位编码规则不符,请修改！"},
        {"001001", "001", "001003", "不能把单位移到它自己的下级单位之下，请修改！"},
        {"001001", "001", "009001", "上级单位不存在，请先取消，增加上级单位！"},
        {"001001", "002", "", "单位编码不能为空，请输入！"},
        {"001001", "001", "002", "预算单位编码出现了重复记录,请修改！"},
        {"001001002", "001", "002002", "同级单位名称不能重复,请修改单位名称！"},
    };
    Open();
    const QStringList before = Codes(world);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        ForceModify(world, form.get(), c.code, c.dept, c.rest, false);
        // Compares the last text alone, so a question asked before the refusal does not matter.
        EXPECT_EQ(world.messages().lastText(), c.message);
        EXPECT_EQ(Codes(world), before);
    }
    EXPECT_EQ(Rows("001001001"), 4);
}

TEST_F(MaintenanceTest, ForceModifyFailingInTheLastFileLeavesEverythingAsItWas)
{
    // The final-accounts file refuses the re-coding of its rows, the last
    // statement of the work.
    world.finalDb()->Exec("create trigger NoWrites before update on JsList2026 "
                          "begin select raise(abort, 'attempt to write a readonly database'); end");
    Open();
    const QString fullName = world.unitValue("001001001", "Benelux").toString();
    ForceModify(world, form.get(), "001001", "001", "002001", false);
    EXPECT_EQ(world.messages().lastText(), "单位强制修改失败！请稍后再试。");
    // The units live in the system file, not in the one that failed, so this shows that the
    // failure takes back work in the other databases as well.
    EXPECT_EQ(Codes(world), (QStringList{"001", "001001", "001001001", "001001002", "001002", "002"}));
    EXPECT_EQ(world.unitValue("001001001", "Benelux").toString(), fullName);
    EXPECT_EQ(Rows("001002"), 4); // the new parent's rows came back
    // The budget file accepted its re-coding before the final-accounts file refused, so the old
    // code must have come back here.
    EXPECT_EQ(world.rowCount(world.budgetDb(), "YsList2026", "001001001"), 2);
    // 001002 would have become a parent through the move; it must be a leaf again, as its rows are
    // back.
    EXPECT_EQ(world.unitValue("001002", "IsLeaf").toInt(), 1);
    EXPECT_UNIT_INVARIANTS(world);
}

// Indexes of both yearly files with their definitions.
QStringList IndexDefinitions(const UnitWorld &world)
{
    QStringList out;
    for (const TConnection db : {world.budgetDb(), world.finalDb()}) {
        TAdoQuery q(db);
        // Indexes that SQLite makes by itself for key and unique constraints have no sql text and
        // are skipped. Sorting by name makes two snapshots comparable even if the indexes were
        // created again in another order.
        q.Open(
            "select name, sql from main.sqlite_master where type='index' and sql is not null order by name");
        for (q.First(); !q.Eof(); q.Next())
            out << q.AsString("name") + ": " + q.AsString("sql");
    }
    return out;
}

TEST_F(MaintenanceTest, MovingAndDeletingMostRowsKeepsEveryIndexAndTheCacheSize)
{
    // Indexes that cover the code, one that does not, a partial and a unique
    // one: when most of a table's rows change, its indexes are built anew.
    world.budgetDb()->Exec("create index YsList2026_pair on YsList2026(UnitCode, je)");
    // The seeded je values are 1 and 2, so this partial index covers half of the rows.
    world.budgetDb()->Exec("create index YsList2026_big on YsList2026(je) where je > 1");
    world.finalDb()->Exec("create unique index JsList2026_row on JsList2026(Id, UnitCode)");
    const QStringList indexes = IndexDefinitions(world);
    // Guards the comparisons below: with an empty or short list they would pass without proving
    // much.
    ASSERT_GE(indexes.size(), 7);
    // The cache size is a setting of the connection, not data, so a rollback does not restore it;
    // it has to be compared separately, above all after the failed move.
    const QVariant cacheSize = world.budgetDb()->Value("pragma cache_size");
    const TSession &session = world.session();
    auto expectIntact = [&](const char *after) {
        SCOPED_TRACE(after);
        EXPECT_EQ(IndexDefinitions(world), indexes);
        EXPECT_EQ(world.budgetDb()->Value("pragma cache_size"), cacheSize);
        // integrity_check also compares index entries with the table rows, so an index that was
        // created again but lacks entries is caught, which the definitions alone would not show.
        for (const TConnection db : {world.budgetDb(), world.finalDb()})
            EXPECT_EQ(db->Value("pragma integrity_check").toString(), "ok");
        EXPECT_UNIT_INVARIANTS(world);
    };

    // 机关 holds four of the six rows of each table.
    auto entry = [](const char *dept, const char *rest) {
        units::ForceModifyEntry e;
        e.deptCode = dept;
        e.unitCode = rest;
        e.name = "机关";
        return e;
    };
    // Calls the function directly, without form or dialog: 001001 becomes 002001 and takes its two
    // leaves along.
    units::CarryOutForceModify(session, session.CodeLevels,
                               units::ReadForceModifyUnit(session.SystemDb, "001001", session.Year),
                               entry("002", "001"));
    EXPECT_EQ(Rows("002001001") + Rows("002001002"), 8);
    // "indexed by" makes SQLite fail the query if it cannot use that index, so the count of 2
    // shows that the index works and finds the rows under their new code.
    EXPECT_EQ(world.budgetDb()->Count(
                  "select Id from YsList2026 indexed by YsList2026_pair where UnitCode='002001001'"),
              2);
    expectIntact("a move");

    // A move that fails in its last statement takes its index work back too.
    world.finalDb()->Exec("create trigger NoWrites before update on JsList2026 "
                          "begin select raise(abort, 'refused'); end");
    // 001003 is free and its parent exists, so the entry itself is acceptable and the trigger is
    // what makes the move fail.
    EXPECT_THROW(
        units::CarryOutForceModify(session, session.CodeLevels,
                                   units::ReadForceModifyUnit(session.SystemDb, "002001", session.Year),
                                   entry("001", "003")),
        AppError);
    world.finalDb()->Exec("drop trigger NoWrites");
    EXPECT_EQ(Rows("002001001"), 4);
    expectIntact("a failed move");

    // After the move, 002 holds 4 of the 6 rows in each table, and just the 2 rows of 001002
    // remain.
    units::ForceDeleteUnit(session, "002"); // most rows go
    EXPECT_EQ(Rows("002001001"), 0);
    EXPECT_EQ(Rows("001002"), 4);
    expectIntact("a forced delete of most rows");

    units::ForceDeleteUnit(session, "001"); // every row goes
    EXPECT_EQ(world.rowCount(world.budgetDb(), "YsList2026") + world.rowCount(world.finalDb(), "JsList2026"),
              0);
    expectIntact("a forced delete of every row");
}

// 2025 is the source year with the full tree and an extra 002001. The business year starts with
// 002 alone, a leaf that holds a report row.
TEST(ImportUnit, CopiesTheUnitWithItsMissingAncestors)
{
    UnitWorld world;
    world.seedSampleTree(2025);
    world.seedUnits({{"002001", "教育部机关"}}, "01", 2025);
    world.seedUnits({{"002", "教育部"}});
    world.addReport(TBudgetType::Budget, "YsList2026", 1, {{"je", 4}});
    world.addRow(world.budgetDb(), "YsList2026", "002");
    auto form = OpenRegistry(world);

    auto importUnit = [&](const QString &code, bool expectClosed) {
        world.messages().clear();
        WithDialog<TfrmImpUnit>([&] { form->tBtnImpUnit->click(); },
                                [&](TfrmImpUnit *dialog) {
                                    EXPECT_EQ(dialog->cbYear->currentText(), "2025");
                                    QTreeWidgetItem *item = UnitItem(dialog->tvUnit, code);
                                    ASSERT_NE(item, nullptr);
                                    dialog->tvUnit->setCurrentItem(item);
                                    dialog->btnOk->click();
                                    EXPECT_EQ(dialog->isVisible(), !expectClosed);
                                });
    };
    // The empty code stands for the tree's root item, which is no unit and cannot be imported.
    importUnit("", false);
    EXPECT_EQ(world.messages().texts(), QStringList{"不能选择根节点！"});

    // Neither 001 nor 001001 exists in 2026, so both must be copied first; the year then has these
    // three units and 002.
    importUnit("001001001", true);
    EXPECT_EQ(world.messages().texts(), QStringList{"导入单位信息成功！"});
    EXPECT_EQ(Codes(world), (QStringList{"001", "001001", "001001001", "002"}));
    EXPECT_EQ(world.unitValue("001001001", "IsLeaf").toInt(), 1);
    EXPECT_EQ(world.unitValue("001001", "IsLeaf").toInt(), 0);
    EXPECT_EQ(world.unitValue("001001001", "ProCode").toString(), "110000"); // in the capital
    // The registry's tree was loaded before the import, so it must show the new unit and select
    // it.
    EXPECT_EQ(form->tvUnit->currentItem(), UnitItem(form->tvUnit, "001001001"));
    EXPECT_UNIT_INVARIANTS(world);

    importUnit("001001002", true); // parent exists now
    EXPECT_EQ(Codes(world).size(), 5);
    // The same unit a second time is refused, and the dialog stays open for another choice.
    importUnit("001001002", false);
    EXPECT_EQ(world.messages().lastText(), "该单位已经存在！");
    // 002 is a leaf holding data in 2026: no unit goes below it.
    importUnit("002001", false);
    EXPECT_EQ(world.messages().lastText(), "该单位已经使用，不能增加下级单位！");
    EXPECT_EQ(Codes(world).size(), 5);
    EXPECT_UNIT_INVARIANTS(world);
}

TEST(ImportUnit, RefusesACopyNamedLikeAUnitUnderTheSameParent)
{
    UnitWorld world;
    world.seedSampleTree(2025);
    // The names repeat those of 2025 but the codes of 机关, 直属 and 教育部 differ, so these copies can
    // clash by name and not by code.
    world.seedUnits({{"001", "财政部"}, {"001008", "机关"}, {"001009", "直属"}, {"009", "教育部"}});
    auto form = OpenRegistry(world);
    const int units = world.unitCount();

    const struct {
        const char *code;
        const char *why;
    } cases[] = {
        {"001002", "the unit itself: 直属 is taken under 财政部"},
        {"001001001", "a missing ancestor: 机关 is taken under 财政部"},
        {"002", "a department: 教育部 is taken among departments"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        world.messages().clear();
        WithDialog<TfrmImpUnit>([&] { form->tBtnImpUnit->click(); },
                                [&](TfrmImpUnit *dialog) {
                                    QTreeWidgetItem *item = UnitItem(dialog->tvUnit, c.code);
                                    ASSERT_NE(item, nullptr);
                                    dialog->tvUnit->setCurrentItem(item);
                                    dialog->btnOk->click();
                                    EXPECT_TRUE(dialog->isVisible());
                                });
        EXPECT_EQ(world.messages().texts(), QStringList{"同级单位名称不能重复,请修改单位名称！"});
        EXPECT_EQ(world.unitCount(), units);
        // The copy itself refuses as well, whoever calls it.
        EXPECT_THROW(units::ImportUnit(world.session(), world.session().CodeLevels, c.code, 2025), AppError);
        EXPECT_EQ(world.unitCount(), units);
    }
    // The same name under another parent is no clash.
    world.seedUnits({{"009001", "后勤"}});
    // Frees the name 机关 under 财政部, which the missing ancestor 001001 needs. 后勤 now exists below
    // 009, a different parent, and must not stand in the way.
    world.systemDb()->Exec("update Unit set Name='机关二' where UnitCode='001008'");
    EXPECT_TRUE(
        units::CheckImportUnit(world.session(), world.session().CodeLevels, "001001002", 2025).isEmpty());
    units::ImportUnit(world.session(), world.session().CodeLevels, "001001002", 2025);
    // 001001 was copied along with the unit, and the full name is built from the ancestors of the
    // business year.
    EXPECT_EQ(world.unitValue("001001002", "Benelux").toString(), "财政部/机关/后勤");
}

// A read of the copy's checks that fails ends the copy with the reason. (A
// failed read of the parent once passed for "no parent", and the unit was
// copied below a leaf holding data.)
TEST(ImportUnit, AFailedReadOfItsChecksCopiesNothingAndSaysWhy)
{
    // The data is such that a successful read would refuse 002001, because its parent 002 is a
    // leaf holding a row. The failed read must give an error instead, and neither a refusal nor a
    // copy.
    UnitWorld world;
    world.seedSampleTree(2025);
    world.seedUnits({{"002001", "教育部机关"}}, "01", 2025);
    world.seedUnits({{"002", "教育部"}});
    world.addReport(TBudgetType::Budget, "YsList2026", 1, {{"je", 4}});
    world.addRow(world.budgetDb(), "YsList2026", "002");
    auto form = OpenRegistry(world);
    const QStringList before = Codes(world);
    WithDialog<TfrmImpUnit>([&] { form->tBtnImpUnit->click(); },
                            [&](TfrmImpUnit *dialog) {
                                world.messages().clear();
                                dialog->tvUnit->setCurrentItem(UnitItem(dialog->tvUnit, "002001"));
                                // Set up after the dialog has loaded and the unit is selected, so
                                // the reads started by OK are the ones that meet it. It ends with
                                // this lambda.
                                const TStatementFault fault(1, {}, "select * from Unit where UnitCode");
                                dialog->btnOk->click();
                                // Without this check the test could pass although the statement
                                // text no longer matched any read.
                                EXPECT_TRUE(fault.Fired());
                                EXPECT_TRUE(dialog->isVisible());
                            });
    ASSERT_EQ(world.messages().messages().size(), 1);
    const ScriptedAnswerer::Message &shown = world.messages().messages().first();
    EXPECT_EQ(shown.kind, MessageKind::Error);
    EXPECT_EQ(shown.text, "导入单位信息失败！");
    EXPECT_EQ(shown.reason, TStatementFault::ErrorText(1));
    EXPECT_EQ(Codes(world), before);
}

// A failed read of the units below makes no refusal of its own: the forced
// delete says it failed and why, not that the unit is missing.
TEST_F(MaintenanceTest, AFailedReadBeforeAForcedDeleteIsTheReasonShown)
{
    Open();
    Select("001001");
    world.messages().queueYesNo(true);
    const QStringList before = Codes(world);
    {
        // The inner block ends the fault before the checks below read the database.
        const TStatementFault fault(1, {}, "select * from Unit where UnitCode");
        form->tBtnAllDelete->click();
        EXPECT_TRUE(fault.Fired());
    }
    // Filtered by kind because the confirmation question is in the message list as well.
    ASSERT_EQ(world.messages().texts(MessageKind::Error), QStringList{"强制删除单位失败！请稍候再试！"});
    EXPECT_EQ(world.messages().messages().last().reason, TStatementFault::ErrorText(1));
    EXPECT_FALSE(world.messages().contains("强制删除单位成功！"));
    EXPECT_EQ(Codes(world), before);
    EXPECT_EQ(Rows("001001001"), 4);
}

TEST(ImportUnit, WithoutOtherYearsOnlySaysSo)
{
    UnitWorld world;
    world.seedSampleTree();
    auto form = OpenRegistry(world);
    // A plain click is enough: with units in the business year alone there is nothing to choose
    // from, so a message appears in place of the dialog.
    form->tBtnImpUnit->click();
    EXPECT_EQ(world.messages().texts(), QStringList{"无历史单位信息！"});
}

} // namespace
