/*
 * Exercises the rules for adding, changing and deleting budget units: code checks, input checks,
 * detection of report data, full names and leaf flags. The tests build a UnitEntry or UnitNode
 * from the sample tree, pass it to the registry functions with the world's session, then read the
 * databases back to see what was really stored. Save and Delete stand in for the window by showing
 * what the logic returns, while other tests call the logic directly to prove that it shows nothing
 * itself. Rows must be seeded before the call under test, since what a unit already holds decides
 * whether an operation is allowed.
 */
#include "tests/units/UnitFixture.h"

#include "core/Database.h"
#include "core/Public.h"
#include "core/ReferenceData.h"
#include "core/UntNotices.h"
#include "units/CodeRule.h"
#include "units/UnitRegistry.h"
#include "units/UnitStore.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace units;

namespace
{

// Each digit is the width of one code level, so 001003 splits into 001 and 003 and has level 2,
// while 0010 ends in the middle of a level and is refused.
const QString kRule = "3333333";

// The unit as the registry's tree holds it.
UnitNode NodeOf(UnitWorld &world, const QString &code)
{
    // The lookup is bound to the session's year, because the same code may exist in several years.
    const auto unit = ReadUnitByCode(world.systemDb(), code, world.session().Year);
    // An unknown code gives a default node, which is also what the delete test passes for "nothing
    // selected".
    if (!unit)
        return {};
    UnitNode node;
    node.id = unit->id;
    node.curYear = unit->curYear;
    node.unitTypeCode = unit->unitTypeCode;
    node.unitCode = unit->unitCode;
    node.name = unit->name;
    node.unitTypeName = unit->unitTypeName;
    node.deptCode = unit->deptCode;
    node.parenCode = unit->parenCode;
    node.benelux = unit->benelux;
    node.isDept = unit->isDept;
    node.idClass = unit->idClass;
    node.isAtBJ = unit->isAtBJ;
    node.proCode = unit->proCode;
    return node;
}

// The window's part around the logic: show the outcome; ask the plan's
// question before carrying it out.
bool Save(const UnitWorld &world, const UnitEntry &entry)
{
    // The outcome's notices are shown whether or not the save succeeded, so tests can read
    // refusals and success texts alike from world.messages().
    const UnitOutcome outcome = SaveUnit(world.session(), entry);
    ShowNotices(outcome.told());
    return outcome.done;
}

// Runs a deletion in the order the logic requires: plan, stop on a refusal, ask, carry out. Each
// early return leaves the databases as they were, because planning writes nothing.
bool Delete(const UnitWorld &world, const UnitNode &node)
{
    const DeletePlan plan = PlanDelete(world.session(), node);
    if (plan.refusal) {
        ShowNotices(plan.refusal->told());
        return false;
    }
    // The question comes from the plan, so its wording already reflects whether sub-units would go
    // too.
    if (!AskYesNo(plan.question, kInfoCaption))
        return false;
    const UnitOutcome outcome = CarryOutDelete(world.session(), plan);
    ShowNotices(outcome.told());
    return outcome.done;
}

// Entries for a new unit below parentCode (empty: a department).
UnitEntry NewUnit(UnitWorld &world, const QString &parentCode, const QString &segment, const QString &name)
{
    // These defaults form an entry that passes CheckInput as it stands. A test can therefore spoil
    // one field and know that this field caused the refusal.
    UnitEntry e;
    e.mode = EditMode::Add;
    e.rule = kRule;
    e.deptNames = {"财政部", "教育部", "科技部"};
    e.hasType = true;
    e.typeCode = "01";
    e.typeName = "行政单位";
    e.isCapital = true;
    // A department has no parent to take values from: its name serves as both department and unit
    // name, and its segment is the whole code.
    if (parentCode.isEmpty()) {
        e.isFirst = true;
        e.deptText = name;
        e.unitCodeText = segment;
        e.nameText = name;
    } else {
        // When adding, node is the parent of the new unit; Modify below replaces it with the unit
        // being edited.
        e.node = NodeOf(world, parentCode);
        e.deptText = world.unitValue(parentCode, "Dept_Name").toString();
        e.deptCodeText = parentCode;
        // Just the last segment goes here, with the parent's code in deptCodeText: 001002 plus 001
        // makes 001002001.
        e.unitCodeText = segment;
        e.nameText = name;
    }
    return e;
}

// Builds the entry for an existing unit by reusing NewUnit and then overwriting what differs in
// modify mode. The code must exist in the session's year, since the unit read is used directly.
UnitEntry Modify(UnitWorld &world, const QString &code)
{
    const auto unit = ReadUnitByCode(world.systemDb(), code, world.session().Year);
    // A department's parenCode is its own code, so it is passed on as having no parent and keeps
    // its whole code as the segment. For 001002 the parent is 001, and mid(3) leaves 002.
    UnitEntry e = NewUnit(world, unit->isDept ? QString() : unit->parenCode,
                          code.mid(unit->isDept ? 0 : unit->parenCode.size()), unit->name);
    e.mode = EditMode::Modify;
    // NewUnit put the parent here; a modification needs the unit's own id and stored values to
    // compare against.
    e.node = NodeOf(world, code);
    if (unit->isDept)
        e.deptText = unit->deptName;
    // The contacts are carried over so that saving an entry with one changed field does not blank
    // the others.
    e.principal = unit->principal;
    e.personnel = unit->personnelPrincipal;
    e.hndlePrincipal = unit->hndlePrincipal;
    e.linkPerson = unit->linkPerson;
    e.linkPhone = unit->linkPhone;
    e.address = unit->address;
    return e;
}

// Gives each test a fresh world with six units: 001 with 001001 and 001002 below it, 001001001 and
// 001001002 below 001001, and 002 without sub-units. The counts in the tests rest on this tree.
class UnitRegistryTest : public ::testing::Test
{
protected:
    UnitWorld world;
    void SetUp() override
    {
        world.seedSampleTree();
        // Many tests compare the complete list of messages, so anything recorded during seeding
        // must be gone before they start.
        world.messages().clear();
    }
};

} // namespace

TEST_F(UnitRegistryTest, CodeChecksRunInOrder)
{
    // A code used in another year is free in this one.
    world.systemDb()->Exec(
        "insert into Unit(CurYear, UnitCode, IDClass, Name) values(2025, '003', 1, '科技部')");
    // A level of 0 in a refused case means that the level is not compared, as the check stopped
    // before a level was established. The last two sub-unit cases differ in depth: 001001003004 is
    // refused because its direct parent 001001003 is absent, although 001001 exists.
    struct Case {
        QString rule;
        QString code;
        bool ok;
        int level;
        QStringList messages;
    } cases[] = {
        {kRule, "003", true, 1, {}},
        {kRule, "001003", true, 2, {}},
        {kRule, "0010", false, 0, {"你所输入的单位编码与预算单位编码规则不符,请修改！"}},
        {kRule, "001001", false, 2, {"预算单位编码出现了重复记录,请修改！"}},
        {kRule, "009001", false, 2, {"上级单位编码不存在，请先输入上级单位编码！"}},
        {kRule, "001001003004", false, 4, {"上级单位编码不存在，请先输入上级单位编码！"}},
        {"", "001", false, 0, {"预算单位编码规则为空，请先设置预算单位的编码规则！"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        // Starting from -1, a value no valid code yields, reveals a call that succeeds without
        // setting the level.
        int level = -1;
        const std::optional<QString> problem =
            CheckUnitCode(world.session().SystemDb, c.rule, c.code, 2026, level);
        EXPECT_EQ(!problem.has_value(), c.ok);
        if (c.ok || c.level > 0) {
            EXPECT_EQ(level, c.level);
        }
        // Turning the optional into a list of none or one lets a single comparison cover both
        // accepted and refused codes.
        EXPECT_EQ(problem ? QStringList{*problem} : QStringList(), c.messages);
    }
    // CheckUnitCode returns its text and leaves showing it to the caller.
    EXPECT_TRUE(world.messages().texts().isEmpty());
    int level = -1;
    // An empty code is valid and has an empty parent at level 0. The inner empty QString matters:
    // an empty optional would mean that the code does not fit the rule.
    EXPECT_EQ(FindCodeLevel(kRule, "", level), std::optional<QString>(QString()));
    EXPECT_EQ(level, 0);
}

// When the database cannot answer, the check must throw. Treating the failed count as zero
// duplicates would let a code through that may already be in use.
TEST_F(UnitRegistryTest, FailedCountFailsTheCodeCheck)
{
    // With the table renamed, the count statement fails even though 003 itself is a well-formed,
    // unused code.
    world.session().SystemDb->Exec("alter table Unit rename to UnitAway");
    int level = 0;
    EXPECT_THROW(CheckUnitCode(world.session().SystemDb, kRule, "003", 2026, level), AppError);
    EXPECT_TRUE(world.messages().texts().isEmpty());
}

// Tests what counts as a unit holding data, which later decides whether it may be deleted or given
// sub-units. Each case stores one row for rowUnit and asks about askedUnit, alone or with its
// subtree.
TEST_F(UnitRegistryTest, DataPresenceRule)
{
    // The 0 makes this a fixed report, where a row counts by its contents. Columns xm and bz share
    // type 2, yet a caption in xm does not count while a remark in bz does, so the type code alone
    // does not decide.
    world.addReport(TBudgetType::Budget, "gd2026", 0,
                    {{"xm", 2}, {"je", 4}, {"bz", 2}, {"rq", 7}, {"rs", 1}});
    // The 1 makes this a floating report, where the mere existence of a row counts, even with no
    // values in it.
    world.addReport(TBudgetType::FinalAccounts, "fd2026", 1, {{"xm", 2}, {"je", 4}});
    // This report is limited to unit type 02 and the next one is not applied. Rows stored in them
    // for 001002 must not count, even with an amount of 3.
    world.addReport(TBudgetType::Budget, "sy2026", 1, {{"je", 4}}, "02");
    world.addReport(TBudgetType::Budget, "wy2026", 1, {{"je", 4}}, "0", false);

    struct Case {
        const char *what;
        TBudgetType type;
        QString table;
        QVariantMap row;
        QString rowUnit;
        QString askedUnit;
        bool subtree;
        DataPresence expected;
    } cases[] = {
        {"fixed row of zeros and a caption",
         TBudgetType::Budget,
         "gd2026",
         {{"xm", "合计"}, {"je", 0}, {"rs", 0}},
         "001001001",
         "001001001",
         false,
         DataPresence::None},
        {"fixed row with an amount",
         TBudgetType::Budget,
         "gd2026",
         {{"je", 1.5}},
         "001001001",
         "001001001",
         false,
         DataPresence::Present},
        {"fixed row with a remark only",
         TBudgetType::Budget,
         "gd2026",
         {{"bz", "备注"}},
         "001001001",
         "001001001",
         false,
         DataPresence::Present},
        {"fixed row with a blank remark",
         TBudgetType::Budget,
         "gd2026",
         {{"bz", "  "}},
         "001001001",
         "001001001",
         false,
         DataPresence::None},
        {"fixed row with a date only",
         TBudgetType::Budget,
         "gd2026",
         {{"rq", "2026-01-05"}},
         "001001001",
         "001001001",
         false,
         DataPresence::Present},
        {"floating row in the final accounts",
         TBudgetType::FinalAccounts,
         "fd2026",
         {},
         "001001002",
         "001001002",
         false,
         DataPresence::Present},
        {"a leaf below, unit itself only",
         TBudgetType::FinalAccounts,
         "fd2026",
         {},
         "001001002",
         "001001",
         false,
         DataPresence::None},
        {"a leaf below, whole subtree",
         TBudgetType::FinalAccounts,
         "fd2026",
         {},
         "001001002",
         "001",
         true,
         DataPresence::Present},
        {"another department's subtree",
         TBudgetType::FinalAccounts,
         "fd2026",
         {},
         "001001002",
         "002",
         true,
         DataPresence::None},
        {"report for institutional units only",
         TBudgetType::Budget,
         "sy2026",
         {{"je", 3}},
         "001002",
         "001002",
         false,
         DataPresence::None},
        {"template not applied",
         TBudgetType::Budget,
         "wy2026",
         {{"je", 3}},
         "001002",
         "001002",
         false,
         DataPresence::None},
    };
    // A yes as the old files store it: every reader takes it for applied.
    world.budgetDb()->Exec("update ReportM set IsApply=-1 where TableName='gd2026'");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The tables are emptied before each case, so that the one row added below is the sole
        // possible reason for a positive answer.
        for (const char *table : {"gd2026", "sy2026", "wy2026"})
            world.budgetDb()->Exec(QString("delete from %1").arg(table));
        world.finalDb()->Exec("delete from fd2026");
        world.addRow(world.yearDb(c.type), c.table, c.rowUnit, c.row);
        // With subtree set, a row of 001001002 is found from 001 but not from 002; without it,
        // even the direct parent 001001 reports none.
        EXPECT_EQ(UnitDataPresence(world.session(), c.askedUnit, c.subtree), c.expected);
        // The shared reference routine decides by the same rule.
        TAdoQuery report(world.yearDb(c.type));
        report.Open("select Id, RepType, UnitType from ReportM where TableName=? and " + YesNoSql("IsApply"),
                    {c.table});
        // The template that is not applied yields no row here, so there is no report to hand to
        // the shared routine and the comparison is skipped.
        if (report.IsEmpty())
            continue;
        QString found;
        // The shared routine answers through found, which stays empty when no unit has data, and
        // takes the subtree choice as 1 or 0.
        UnitsHaveReportData(world.session(), c.askedUnit, report.AsString("Id"), report.AsString("RepType"),
                            found, true, c.subtree ? 1 : 0, world.yearDb(c.type), c.table,
                            report.AsString("UnitType"));
        EXPECT_EQ(!found.isEmpty(), c.expected == DataPresence::Present) << found.toStdString();
    }
    EXPECT_TRUE(world.messages().texts().isEmpty());
}

// A session without a final accounts database is a normal state: the lookup passes over it and
// neither fails nor reports data.
TEST_F(UnitRegistryTest, DataPresenceSkipsAMissingFinalDatabase)
{
    world.addReport(TBudgetType::FinalAccounts, "fd2026", 1, {{"je", 4}});
    world.addRow(world.finalDb(), "fd2026", "001002");
    // First shows that the row is seen while the database is there, so the later None can come
    // only from leaving that database out.
    EXPECT_EQ(UnitDataPresence(world.session(), "001002", false), DataPresence::Present);
    world.finalDb()->Close();
    TSession withoutFinal = world.session();
    // The path is cleared on a copy of the session; an empty path is what makes YearDatabases
    // leave the final accounts out.
    withoutFinal.FinalDbPath.clear();
    EXPECT_EQ(YearDatabases(withoutFinal), QList<TConnection>{withoutFinal.BudgetDb});
    EXPECT_EQ(UnitDataPresence(withoutFinal, "001002", false), DataPresence::None);
}

// Each case spoils one field of a valid entry and expects its message, plus the page and field the
// window should turn to. The second half covers the stricter rules for units that already hold
// data.
TEST_F(UnitRegistryTest, InputChecksInOrder)
{
    world.addReport(TBudgetType::Budget, "fd2026", 1, {{"je", 4}});
    // Gives 001002 a floating row, which makes it a used unit for the second half of the test.
    world.addRow(world.budgetDb(), "fd2026", "001002");
    struct Case {
        const char *what;
        std::function<void(UnitEntry &)> change;
        QString message;
        EntryPage page;
        EntryField focus;
    } cases[] = {
        {"no department", [](UnitEntry &e) { e.deptText = " "; }, "部委名称不能为空，请输入或选择！",
         EntryPage::Main, EntryField::Dept},
        {"unknown department", [](UnitEntry &e) { e.deptText = "外交部"; },
         "部委名称错误，请重新输入或选择！", EntryPage::Main, EntryField::Dept},
        {"no code", [](UnitEntry &e) { e.unitCodeText = ""; }, "单位编码不能为空，请输入！", EntryPage::Main,
         EntryField::UnitCode},
        {"letters in the code", [](UnitEntry &e) { e.unitCodeText = "0a1"; },
         "单位编码只能为数字，请重新输入！", EntryPage::Main, EntryField::UnitCode},
        {"no name", [](UnitEntry &e) { e.nameText = ""; }, "单位名称不能为空，请输入！", EntryPage::Main,
         EntryField::UnitName},
        {"forbidden character", [](UnitEntry &e) { e.nameText = "a<b"; }, ForbiddenNameCharactersMessage(),
         EntryPage::Main, EntryField::UnitName},
        {"long name", [](UnitEntry &e) { e.nameText = QString(101, QChar(0x4E2D)); },
         "单位名称长度不能超过100个字，请修改！", EntryPage::Main, EntryField::UnitName},
        {"no type", [](UnitEntry &e) { e.hasType = false; }, "单位性质不能为空，请选择！", EntryPage::Main,
         EntryField::UnitType},
        {"no province", [](UnitEntry &e) { e.provinceVisible = true; }, "省份（直辖市）不能为空，请选择！",
         EntryPage::Main, EntryField::None},
        {"bad phone", [](UnitEntry &e) { e.linkPhone = "010 88"; }, PhoneCharactersMessage(),
         EntryPage::Auxiliary, EntryField::LinkPhone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh entry per case keeps one case's change from leaking into the next.
        UnitEntry e = NewUnit(world, "001", "009", "新单位");
        c.change(e);
        const auto problem = CheckInput(world.session(), e);
        // Stops here if nothing was reported, since the following lines read through the optional.
        ASSERT_TRUE(problem.has_value());
        EXPECT_EQ(problem->message, c.message);
        // The bad phone is the one case on the auxiliary page, and the missing province names no
        // field to focus.
        EXPECT_EQ(problem->page, c.page);
        EXPECT_EQ(problem->focus, c.focus);
    }
    // The control case: the unspoiled entry passes, so the refusals above stem from the single
    // changes.
    EXPECT_FALSE(CheckInput(world.session(), NewUnit(world, "001", "009", "新单位")).has_value());

    // A unit that holds data must keep its province side and its contacts.
    UnitEntry used = Modify(world, "001002");
    // The sample unit has no contacts, and for a used unit they are mandatory.
    EXPECT_EQ(CheckInput(world.session(), used)->message, "本单位存在业务数据，辅助信息请填写完整！");
    used.principal = used.personnel = used.hndlePrincipal = used.linkPerson = used.address = "x";
    // The phone gets a digit because it has a character check of its own, which the other contacts
    // do not share here.
    used.linkPhone = "1";
    EXPECT_FALSE(CheckInput(world.session(), used).has_value());
    // The province is checked only once it is visible; until now the entry passed without one.
    used.provinceVisible = used.hasProvince = true;
    used.provinceName = "天津市";
    EXPECT_EQ(CheckInput(world.session(), used)->message, "本单位存在业务数据，省份（直辖市）不能修改！");
    // Now the opposite direction: a used unit outside Beijing may not move into it, just as the
    // one above may not move out.
    used.node.isAtBJ = false;
    used.provinceName = "北京市";
    EXPECT_EQ(CheckInput(world.session(), used)->message, "本单位存在业务数据，省份（直辖市）不能选北京市！");
    // The same changes are free for a unit without data.
    UnitEntry unused = Modify(world, "001001002");
    unused.provinceVisible = unused.hasProvince = true;
    unused.provinceName = "天津市";
    EXPECT_FALSE(CheckInput(world.session(), unused).has_value());
}

// Follows new departments and sub-units into the database, including the changes made to the
// parent, and then tries names and codes that must be refused.
TEST_F(UnitRegistryTest, AddingDepartmentsAndSubUnits)
{
    world.addReport(TBudgetType::Budget, "gd2026", 0, {{"xm", 2}, {"je", 4}});
    // A caption and a zero amount are not data, so 001002 may still get a sub-unit, but the row
    // has to disappear when it does.
    world.addRow(world.budgetDb(), "gd2026", "001002", {{"xm", "合计"}, {"je", 0}});

    EXPECT_TRUE(Save(world, NewUnit(world, "", "003", "科技部")));
    EXPECT_EQ(world.messages().lastText(), "单位增加成功！");
    // A department is its own parent in ParenCode; code that walks up the tree has to stop there.
    EXPECT_EQ(world.unitValue("003", "ParenCode").toString(), "003");
    EXPECT_EQ(world.unitValue("003", "IDClass").toInt(), 1);
    EXPECT_EQ(world.unitValue("003", "IsDept").toInt(), 1);
    EXPECT_EQ(world.unitValue("003", "Benelux").toString(), "科技部");
    // The department is also entered in Dept, and the unit must point to that very row.
    EXPECT_EQ(world.unitValue("003", "Dept_id").toInt(),
              world.systemDb()->Value("select ID from Dept where dept_code='003'").toInt());
    EXPECT_UNIT_INVARIANTS(world);

    // The first sub-unit of a leaf takes away its leaf flag and its rows.
    UnitEntry sub = NewUnit(world, "001002", "001", "O'Neil \"直属\" 一处");
    // The quotes in the name must survive storage unchanged, both in Name and inside the full
    // name.
    sub.linkPhone = "010-1";
    EXPECT_TRUE(Save(world, sub));
    EXPECT_EQ(world.unitValue("001002", "IsLeaf").toInt(), 0);
    EXPECT_EQ(world.unitValue("001002001", "Name").toString(), "O'Neil \"直属\" 一处");
    // Benelux is the full name: the names from the department down, joined by slashes.
    EXPECT_EQ(world.unitValue("001002001", "Benelux").toString(), "财政部/直属/O'Neil \"直属\" 一处");
    EXPECT_EQ(world.unitValue("001002001", "ParenCode").toString(), "001002");
    // Report rows belong to leaves, so the former leaf loses its rows together with its flag.
    EXPECT_EQ(world.rowCount(world.budgetDb(), "gd2026", "001002"), 0);
    // A budget login writes no province.
    EXPECT_EQ(world.unitValue("001002001", "ProCode").toString(), "");
    EXPECT_UNIT_INVARIANTS(world);

    world.messages().clear();
    // 001001 already has a child of this name. The same name is accepted below 001002, because
    // names need to be unique only among siblings.
    EXPECT_FALSE(Save(world, NewUnit(world, "001001", "003", "后勤")));
    EXPECT_EQ(world.messages().texts(), QStringList{"同级单位名称不能重复,请修改单位名称！"});
    EXPECT_TRUE(Save(world, NewUnit(world, "001002", "002", "后勤")));
    // The segment is appended as typed, giving 0010022, whose seven digits do not end at a level
    // of three.
    EXPECT_FALSE(Save(world, NewUnit(world, "001002", "2", "短码")));
    EXPECT_EQ(world.messages().lastText(), "你所输入的单位编码与预算单位编码规则不符,请修改！");
    EXPECT_UNIT_INVARIANTS(world);
}

// Covers changes to contacts, codes and names of an existing unit. A code may change its digits
// but not its length, and neither code nor sibling name may clash.
TEST_F(UnitRegistryTest, ModifyingKeepsCodesAndNamesConsistent)
{
    world.addReport(TBudgetType::FinalAccounts, "fd2026", 1, {{"je", 4}});

    UnitEntry contacts = Modify(world, "001001");
    contacts.principal = "钱七";
    contacts.remark = "备注";
    EXPECT_TRUE(Save(world, contacts));
    EXPECT_EQ(world.messages().lastText(), "单位修改成功！");
    EXPECT_EQ(world.unitValue("001001", "Principal").toString(), "钱七");
    EXPECT_EQ(world.unitValue("001001", "UnitCode").toString(), "001001");

    UnitEntry shorter = Modify(world, "001002");
    // 02 would turn the six digits of 001002 into five, which would shift the unit out of its
    // level.
    shorter.unitCodeText = "02";
    EXPECT_FALSE(Save(world, shorter));
    EXPECT_EQ(world.messages().lastText(), "单位编码修改前后的位数不一致,请修改！");

    UnitEntry clash = Modify(world, "001002");
    // This is the name of the sibling 001001, so the clash is found against other units and not
    // against the unit itself.
    clash.nameText = "机关";
    EXPECT_FALSE(Save(world, clash));
    EXPECT_EQ(world.messages().lastText(), "同级单位名称不能重复,请修改单位名称！");

    // A new code leaves the rows of the old one behind in no table.
    world.addRow(world.finalDb(), "fd2026", "001001002");
    world.finalDb()->Exec("delete from fd2026");
    world.addRow(world.finalDb(), "fd2026", "001002");
    world.finalDb()->Exec("delete from fd2026");
    UnitEntry moved = Modify(world, "001001002");
    // Replaces the last segment, so 001001002 becomes 001001009 under the same parent.
    moved.unitCodeText = "009";
    moved.nameText = "后勤中心";
    EXPECT_TRUE(Save(world, moved));
    EXPECT_EQ(world.unitValue("001001009", "Benelux").toString(), "财政部/机关/后勤中心");
    // The row was moved and not copied: the old code no longer finds a unit.
    EXPECT_FALSE(world.unitValue("001001002", "ID").isValid());
    EXPECT_UNIT_INVARIANTS(world);

    UnitEntry taken = Modify(world, "001001009");
    // Leads to 001001001, which exists, so the duplicate check applies to changed codes as well as
    // to new ones.
    taken.unitCodeText = "001";
    EXPECT_FALSE(Save(world, taken));
    EXPECT_EQ(world.messages().lastText(), "预算单位编码出现了重复记录,请修改！");
}

// Full names are stored and not computed on reading, so renaming a unit has to rewrite those of
// its descendants in the same save.
TEST_F(UnitRegistryTest, RenamingAUnitCarriesTheFullNamesBelowIt)
{
    UnitEntry renamed = Modify(world, "001001");
    renamed.nameText = "机关司局";
    EXPECT_TRUE(Save(world, renamed));
    EXPECT_EQ(world.unitValue("001001001", "Benelux").toString(), "财政部/机关司局/机关本级");
    EXPECT_UNIT_INVARIANTS(world);
}

// Walks from refused and declined deletions to a subtree, a last child and a department, checking
// units, report rows and leaf flags after each.
TEST_F(UnitRegistryTest, DeletingUnits)
{
    world.addReport(TBudgetType::Budget, "gd2026", 0, {{"xm", 2}, {"je", 4}});
    world.addReport(TBudgetType::FinalAccounts, "fd2026", 0, {{"xm", 2}, {"je", 4}});
    for (const char *code : {"001001001", "001001002"}) {
        // Captions with zero amounts do not block a deletion, but they are rows that the deletion
        // has to clear from both year databases.
        world.addRow(world.budgetDb(), "gd2026", code, {{"xm", "合计"}, {"je", 0}});
        world.addRow(world.finalDb(), "fd2026", code, {{"xm", "合计"}, {"je", 0}});
    }

    EXPECT_FALSE(Delete(world, {}));
    EXPECT_EQ(world.messages().lastText(), "请选择单位！");

    // No to either question changes nothing.
    world.messages().queueYesNo(false);
    // The queued answer serves one question. Where nothing is queued, as in the successful
    // deletions below, the question is answered with yes.
    EXPECT_FALSE(Delete(world, NodeOf(world, "001001002")));
    world.messages().queueYesNo(false);
    EXPECT_FALSE(Delete(world, NodeOf(world, "001001")));
    // A leaf and a unit with children get different questions, since the second also covers the
    // subtree.
    EXPECT_EQ(world.messages().texts(MessageKind::Question),
              (QStringList{"确认要删除该单位吗？", "该单位已经有下级单位，是否一起删除?"}));
    EXPECT_EQ(world.unitCount(), 6);
    EXPECT_EQ(world.rowCount(world.budgetDb(), "gd2026"), 2);

    // A subtree goes with all of its report rows.
    EXPECT_TRUE(Delete(world, NodeOf(world, "001001")));
    EXPECT_EQ(world.messages().lastText(), "单位删除成功！");
    // 001001 and its two children are gone, which leaves 001, 001002 and 002.
    EXPECT_EQ(world.unitCount(), 3);
    EXPECT_EQ(world.rowCount(world.budgetDb(), "gd2026"), 0);
    EXPECT_EQ(world.rowCount(world.finalDb(), "fd2026"), 0);
    // 001 still has 001002 below it, so its flag must not be set yet.
    EXPECT_EQ(world.unitValue("001", "IsLeaf").toInt(), 0);
    EXPECT_UNIT_INVARIANTS(world);

    // The last sub-unit gone, its parent is a leaf again.
    EXPECT_TRUE(Delete(world, NodeOf(world, "001002")));
    EXPECT_EQ(world.unitValue("001", "IsLeaf").toInt(), 1);
    EXPECT_UNIT_INVARIANTS(world);

    // A department goes alone.
    EXPECT_TRUE(Delete(world, NodeOf(world, "002")));
    // Only 001 is left, so deleting 002 touched no other department.
    EXPECT_EQ(world.unitCount(), 1);
    EXPECT_UNIT_INVARIANTS(world);
}

// Data anywhere in the subtree blocks the deletion: the row sits two levels below the unit to be
// deleted. The single message shows that no question was asked first.
TEST_F(UnitRegistryTest, DeletingIsRefusedWhileDataHangsBelow)
{
    world.addReport(TBudgetType::FinalAccounts, "fd2026", 1, {{"je", 4}});
    world.addRow(world.finalDb(), "fd2026", "001001002");
    EXPECT_FALSE(Delete(world, NodeOf(world, "001")));
    EXPECT_EQ(world.messages().texts(), QStringList{"该单位或者下级单位已经使用，不允许删除！"});
    EXPECT_EQ(world.unitCount(), 6);
}

TEST_F(UnitRegistryTest, AFailedDeleteUndoesEverything)
{
    world.addReport(TBudgetType::Budget, "gd2026", 0, {{"xm", 2}, {"je", 4}});
    world.addRow(world.budgetDb(), "gd2026", "001002", {{"xm", "合计"}, {"je", 0}});
    // 002001 is the only child of 002, so deleting it has to set the parent's leaf flag, which the
    // trigger below prevents.
    world.seedUnits({{"002001", "一司"}});
    world.addRow(world.budgetDb(), "gd2026", "002001", {{"xm", "合计"}, {"je", 0}});
    // The parent's leaf flag is the last write of the deletion.
    world.systemDb()->Exec(
        "create trigger NoLeafAgain before update of IsLeaf on Unit begin select raise(abort, 'no'); end");
    EXPECT_FALSE(Delete(world, NodeOf(world, "002001")));
    // The message says why (SQLite's text below the program's own).
    EXPECT_EQ(world.messages().texts(MessageKind::Error), QStringList{"单位删除失败！请稍后再试。\nno"});
    EXPECT_TRUE(world.unitValue("002001", "ID").isValid());
    // The unit lives in the system database and its row in the budget database, so undoing has to
    // cover both. A row missing here would mean that one had been committed without the other.
    EXPECT_EQ(world.rowCount(world.budgetDb(), "gd2026", "002001"), 1);
    EXPECT_UNIT_INVARIANTS(world);
}

// The logic asks and shows nothing: the window does, from what it returns.
TEST_F(UnitRegistryTest, SavingAndDeletingReturnWhatTheWindowShows)
{
    world.addReport(TBudgetType::Budget, "gd2026", 0, {{"xm", 2}, {"je", 4}});
    // An amount of 5 is real data, unlike the zero used in other tests, so this unit may neither
    // get sub-units nor be deleted.
    world.addRow(world.budgetDb(), "gd2026", "001002", {{"xm", "合计"}, {"je", 5}});

    // A leaf holding data takes no sub-unit, whoever saves it.
    UnitOutcome outcome = SaveUnit(world.session(), NewUnit(world, "001002", "001", "一处"));
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.message, "该单位已经使用，不能增加下级单位！");
    // SubUnitRefusal lets a caller learn of the refusal before an entry is filled in; SaveUnit
    // repeats the check, so skipping the early one changes nothing.
    EXPECT_EQ(SubUnitRefusal(world.session(), "001002").value_or("none"),
              "该单位已经使用，不能增加下级单位！");
    // 001001 is no leaf and holds no data, so another child is allowed.
    EXPECT_FALSE(SubUnitRefusal(world.session(), "001001").has_value());
    EXPECT_EQ(world.unitCount(), 6);
    EXPECT_EQ(world.rowCount(world.budgetDb(), "gd2026", "001002"), 1);

    outcome = SaveUnit(world.session(), NewUnit(world, "001001", "003", "后勤"));
    EXPECT_EQ(outcome.message, "同级单位名称不能重复,请修改单位名称！");
    // A refusal over the input is not an error. isError is for operations that broke down, as in
    // the locked file test.
    EXPECT_FALSE(outcome.isError);
    outcome = SaveUnit(world.session(), NewUnit(world, "", "003", "科技部"));
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(outcome.message, "单位增加成功！");

    const DeletePlan refused = PlanDelete(world.session(), NodeOf(world, "001002"));
    ASSERT_TRUE(refused.refusal.has_value());
    EXPECT_EQ(refused.refusal->message, "该单位或者下级单位已经使用，不允许删除！");
    const DeletePlan plan = PlanDelete(world.session(), NodeOf(world, "001001"));
    EXPECT_FALSE(plan.refusal.has_value());
    EXPECT_EQ(plan.question, "该单位已经有下级单位，是否一起删除?");
    // The plan records that sub-units go too, and CarryOutDelete works from this plan and not from
    // a new question.
    EXPECT_TRUE(plan.withSubUnits);
    EXPECT_EQ(world.unitCount(), 7); // planning deletes nothing
    outcome = CarryOutDelete(world.session(), plan);
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(outcome.message, "单位删除成功！");
    // Seven units, counting the added department 003, less the three of the 001001 subtree.
    EXPECT_EQ(world.unitCount(), 4);
    // The direct calls above recorded no message of any kind, success and refusal included.
    EXPECT_TRUE(world.messages().messages().isEmpty());
    EXPECT_UNIT_INVARIANTS(world);
}

// Another program reading the budget file while a sub-unit is added below a
// leaf (whose report rows must go): the save fails as a whole and says so,
// never "failed" with the unit saved; once the reader is gone it goes through.
TEST_F(UnitRegistryTest, AReaderLockingTheBudgetFileFailsTheWholeSave)
{
    world.addReport(TBudgetType::Budget, "gd2026", 0, {{"xm", 2}, {"je", 4}});
    // A row without data lets the save go ahead, yet forces it to write to the budget file, where
    // it meets the reader.
    world.addRow(world.budgetDb(), "gd2026", "001002", {{"xm", "合计"}, {"je", 0}});
    sqlite3 *reader = nullptr;
    // A connection of its own with a private cache locks the file as a separate program would.
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(world.home.file(world.session().BudgetDbPath)).constData(),
                              &reader, SQLITE_OPEN_READWRITE | SQLITE_OPEN_PRIVATECACHE, nullptr),
              SQLITE_OK);
    // BEGIN alone takes no lock in SQLite; the select does, and it is held until the COMMIT below.
    sqlite3_exec(reader, "BEGIN; select count(*) from gd2026;", nullptr, nullptr, nullptr);
    UnitOutcome outcome = SaveUnit(world.session(), NewUnit(world, "001002", "001", "一处"));
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_FALSE(outcome.done);
    EXPECT_TRUE(outcome.isError);
    // Only the start is compared, as the line after it carries the database's reason.
    EXPECT_TRUE(outcome.message.startsWith("单位增加失败！请稍后再试。\n")) << outcome.message.toStdString();
    // The new unit, the parent's flag and the report row span two databases, and each must be as
    // before.
    EXPECT_FALSE(world.unitValue("001002001", "ID").isValid());
    EXPECT_EQ(world.unitValue("001002", "IsLeaf").toInt(), 1);
    EXPECT_EQ(world.rowCount(world.budgetDb(), "gd2026", "001002"), 1);
    EXPECT_UNIT_INVARIANTS(world);

    // The same entry succeeds now, so the first attempt left nothing behind that would count as a
    // duplicate code or name.
    outcome = SaveUnit(world.session(), NewUnit(world, "001002", "001", "一处"));
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(world.rowCount(world.budgetDb(), "gd2026", "001002"), 0);
    EXPECT_UNIT_INVARIANTS(world);
}
