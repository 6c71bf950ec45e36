#include "core/FaultInjection.h"
#include "core/Reference.h"
#include "entry/AuditEngine.h"
#include "entry/IdCard.h"
#include "tests/entry/AuditFixture.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace auditfx;

namespace
{
QStringList Lines(const QString &text)
{
    QStringList lines = text.split(QStringLiteral("\r\n"));
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
} // namespace

// A list report audited over stored rows: each finding names its column and
// the row counted from the unit's first id; one header per unit and report.
TEST(DataAudit, FindingsOfAListReportNameColumnAndRow)
{
    TestHome home;
    home.createYear(2026);
    const int u1 = AddUnit(home.session(), "001001", "甲单位", "01");
    const int u2 = AddUnit(home.session(), "001002", "乙单位", "02");
    Column id("sfzh", 2, "身份证号");
    id.IsCheckOnce = true;
    Column duty("zw", 2, "职务");
    duty.QuoteTable = "Duty";
    Column date("csrq", 7, "出生日期");
    const Report r = AddReport(home.session(), "ry", 1,
                               {id, duty, date, {"jb", 4, "基本"}, {"jt", 4, "津贴"}, {"hj", 4, "合计"}});
    Db(home.session()).Exec("update ReportCol set IsCanculate=1 where Id=?", {r.ColIds.value("hj")});
    Db(home.session())
        .Exec("insert into ColCanculate(ColId, ReportId, SeqNum, ChoiceCol, Method) values(?,?,1,?,'+'),"
              "(?,?,2,?,'')",
              {r.ColIds.value("hj"), r.Id, r.ColIds.value("jb"), r.ColIds.value("hj"), r.Id,
               r.ColIds.value("jt")});
    home.session().SystemDb->Exec("insert into Duty(D_Name) values('处长')");

    Db(home.session()).Exec("update sqlite_sequence set seq=100 where name='ry'");
    Db(home.session())
        .Exec("insert into sqlite_sequence(name, seq) select 'ry', 100 where not exists "
              "(select 1 from sqlite_sequence where name='ry')");
    const QVariantMap good{{"sfzh", "110101198001010010"},
                           {"zw", "处长"},
                           {"csrq", "1980-01-01"},
                           {"jb", 1.1},
                           {"jt", 2.2},
                           {"hj", 3.3}};
    PutRow(home.session(), "ry", u1, "001001", good); // id 101
    QVariantMap bad = good;
    bad["sfzh"] = "110101198001010011"; // wrong check character
    bad["zw"] = "不存在的职务";
    PutRow(home.session(), "ry", u1, "001001", bad); // id 102
    Db(home.session())
        .Exec("insert into ry(Id, UnitId, UnitCode) values(104, 0, 'x')"); // another unit's row between
    QVariantMap late = good;
    late["csrq"] = "1980-13-01";
    late["hj"] = 3.31;
    late["sfzh"] = "x123";
    Db(home.session())
        .Exec("insert into ry(Id, UnitId, UnitCode, sfzh, zw, csrq, jb, jt, hj) values(105,?,?,?,?,?,?,?,?)",
              {u1, "001001", late["sfzh"], late["zw"], late["csrq"], late["jb"], late["jt"], late["hj"]});
    PutRow(home.session(), "ry", u2, "001002", bad);

    AuditOutcome out = Audit(home.session(), r.Id, {u1, u2});
    EXPECT_FALSE(out.Passed);
    EXPECT_EQ(Lines(out.Text).join("\n").toStdString(),
              QStringList({
                              "★预算单位【001001 甲单位】,在报表【Rry ry表】中错误信息如下:",
                              "第【身份证号】列第2行身份证号码错误!",
                              "第【职务】列的部分数据在职务表中不存在!",
                              "第【出生日期】列第5行日期型数据格式错误!",
                              "第【合计】列第5行,与公式计算的数据不相等!!",
                              "★预算单位【001002 乙单位】,在报表【Rry ry表】中错误信息如下:",
                              "第【身份证号】列第1行身份证号码错误!",
                              "第【职务】列的部分数据在职务表中不存在!",
                          })
                  .join("\n")
                  .toStdString());

    // A report of unit type 01 passes over the unit of type 02 silently.
    Db(home.session()).Exec("update ReportM set UnitType='01' where Id=?", {r.Id});
    out = Audit(home.session(), r.Id, {u2});
    EXPECT_TRUE(out.Passed);
    EXPECT_TRUE(out.Text.isEmpty());
}

// Receiving audits the work copies: the report's own and those its
// cross-report formulas read; the stored tables are not looked at.
TEST(DataAudit, ReceivingReadsTheWorkCopies)
{
    TestHome home;
    home.createYear(2026);
    const int unit = AddUnit(home.session(), "001001", "甲单位");
    const Report a = AddReport(home.session(), "RepA", 0, {{"F1"}}, 5, 1, 2); // 万元
    const Report b = AddReport(home.session(), "RepB", 0, {{"X"}}, 5, 1, 0);
    AddFormula(home.session(), b, "X", 5, 2, {{&a, "F1", 5, "", ""}});
    PutFixedRows(home.session(), a, unit, "001001", {{5, {{"F1", 1}}}});
    PutFixedRows(home.session(), b, unit, "001001", {{5, {{"X", 10000}}}});
    EXPECT_TRUE(Audit(home.session(), b.Id, {unit}).Passed) << "万元 converted to 元";

    Db(home.session()).Exec("create table RepATmp as select * from RepA");
    Db(home.session()).Exec("create table RepBTmp as select * from RepB");
    Db(home.session()).Exec("update RepATmp set F1=2");
    const AuditOutcome received = Audit(home.session(), b.Id, {unit}, true);
    EXPECT_FALSE(received.Passed);
    EXPECT_TRUE(received.Text.contains("第【X】列第1行表格,与公式计算的数据不相等!!"));
    Db(home.session()).Exec("update RepBTmp set X=20000");
    EXPECT_TRUE(Audit(home.session(), b.Id, {unit}, true).Passed);
}

TEST(DataAudit, StandardDutyMayBeEmptyOnlyOutsideTheCapital)
{
    TestHome home;
    home.createYear(2026);
    const int inside = AddUnit(home.session(), "001001", "京内", "01", true);
    const int outside = AddUnit(home.session(), "001002", "京外", "01", false);
    Column duty("bzzw", 2, "标准职务");
    duty.QuoteTable = "StandardDuty";
    for (const char *table : {"nnnfujianthreeone2026", "qita2026"}) {
        const Report r = AddReport(home.session(), table, 1, {duty});
        PutRow(home.session(), table, inside, "001001", {{"bzzw", ""}});
        PutRow(home.session(), table, outside, "001002", {{"bzzw", " "}});
        const AuditOutcome out = Audit(home.session(), r.Id, {inside, outside});
        const bool attachment = QString(table).startsWith("nnn");
        EXPECT_EQ(out.Passed, !attachment) << table;
        EXPECT_EQ(out.Text.contains("001001"), attachment);
        EXPECT_FALSE(out.Text.contains("001002"));
    }
}

// The audit screens all units' rows in one pass and checks one by one only
// those that may fail; whatever the data, it must write exactly what checking
// every unit one by one writes. Each case is one report over the same units,
// audited as a few units (read by code) and among many (whole tables read).
TEST(DataAudit, ScreenedAuditWritesWhatTheUnitByUnitAuditWrites)
{
    TestHome home;
    home.createYear(2026);
    const int good = AddUnit(home.session(), "001001", "齐全", "01", true);
    const int none = AddUnit(home.session(), "001002", "无数据", "01", true);
    const int gap = AddUnit(home.session(), "001003", "缺一行", "01", false);
    const int missing = AddUnit(home.session(), "001004", "缺合计行", "01", true);
    const int twice = AddUnit(home.session(), "001005", "重复行", "01", true);
    const int small = AddUnit(home.session(), "001006", "万元换算", "01", true);
    const int first = AddUnit(home.session(), "001007", "取首行", "01", true);
    const QList<int> few{good, none, gap, missing, twice, small, first};

    // G in 万元, quoted by F in 元.
    const Report g = AddReport(home.session(), "g", 0, {{"x", 4, "X"}}, 5, 3, 2);
    const Report f =
        AddReport(home.session(), "f", 0, {{"a", 4, "A"}, {"b", 4, "B"}, {"c", 4, "C"}}, 5, 5, 0);
    AddFormula(home.session(), f, "c", 9, 1,
               {{nullptr, "a", 5, "", "+"}, {nullptr, "a", 6, "", "-"}, {nullptr, "a", 7, "", ""}});
    AddFormula(home.session(), f, "b", 5, 2, {{&g, "x", 5, "", ""}});
    AddFormula(home.session(), f, "b", 6, 2, {{&g, "x", -1, "sum", "-"}, {&g, "x", 6, "", ""}});
    AddFormula(home.session(), f, "b", 7, 2, {{&f, "a", 8, "", ""}}, 5, "(IsAtBJ=True)");
    Column id("sfzh", 2, "身份证号");
    id.IsCheckOnce = true;
    const Report l = AddReport(home.session(), "l", 1,
                               {id,
                                {"csrq", 7, "出生日期"},
                                {"jb", 4, "基本"},
                                {"jt", 4, "津贴"},
                                {"kc", 4, "扣除"},
                                {"hj", 4, "合计"}});
    Db(home.session()).Exec("update ReportCol set IsCanculate=1 where Id=?", {l.ColIds.value("hj")});
    Db(home.session())
        .Exec("insert into ColCanculate(ColId, ReportId, SeqNum, ChoiceCol, Method) values(?,?,1,?,'+'),"
              "(?,?,2,?,'-'),(?,?,3,?,'')",
              {l.ColIds.value("hj"), l.Id, l.ColIds.value("jb"), l.ColIds.value("hj"), l.Id,
               l.ColIds.value("jt"), l.ColIds.value("hj"), l.Id, l.ColIds.value("kc")});

    auto fixed = [&](const Report &r, int unit, const QString &code, int rowNum, const QVariantMap &values) {
        PutRow(home.session(), r.Table, unit, code, values, rowNum);
    };
    // good: every formula holds, with negatives and a half cent.
    fixed(g, good, "001001", 5, {{"x", 1.5}});
    fixed(g, good, "001001", 6, {{"x", -2.25}});
    fixed(g, good, "001001", 7, {{"x", 0.75}});
    fixed(f, good, "001001", 5, {{"a", 10.005}, {"b", 15000}});
    fixed(f, good, "001001", 6, {{"a", -3.2}, {"b", 22500}});
    fixed(f, good, "001001", 7, {{"a", 1.1}, {"b", 4}});
    fixed(f, good, "001001", 8, {{"a", 4}});
    fixed(f, good, "001001", 9, {{"c", 5.705}});
    // gap: row 7 never stored (it reads 0), no rows of G, an empty cell,
    // and a false condition over a wrong value.
    fixed(f, gap, "001003", 5, {{"a", 1}, {"b", QVariant()}});
    fixed(f, gap, "001003", 6, {{"a", 2}, {"b", 0}});
    fixed(f, gap, "001003", 8, {{"a", 7}, {"b", 99}});
    fixed(f, gap, "001003", 9, {{"c", 3}});
    // missing: no row 9 to compare, a wrong quoted value, a wrong own quote.
    fixed(g, missing, "001004", 5, {{"x", 0.0002}});
    fixed(f, missing, "001004", 5, {{"a", -1}, {"b", 3}});
    fixed(f, missing, "001004", 7, {{"b", 1}});
    fixed(f, missing, "001004", 8, {{"a", 2}});
    // twice: three rows claim row 5; the oldest counts (the newest would pass).
    for (int rowNum : {5, 6, 7, 8, 9, 5})
        fixed(f, twice, "001005", rowNum, {{"a", rowNum == 5 ? 1.0 : 0.0}, {"c", rowNum == 9 ? 50.0 : 0.0}});
    fixed(f, twice, "001005", 5, {{"a", 50}});
    // small: 0.0002 万元 is 2 元, not the 0 stored. first: a plain term reads
    // the older of two rows (1 万元), a summed one both.
    fixed(g, small, "001006", 5, {{"x", 0.0002}});
    fixed(g, first, "001007", 5, {{"x", 1}});
    fixed(g, first, "001007", 5, {{"x", 2}});
    for (int rowNum = 5; rowNum <= 9; ++rowNum) {
        fixed(f, small, "001006", rowNum, {{"b", 0.0002}});
        fixed(f, first, "001007", rowNum, {{"b", rowNum < 7 ? 30000 : 0}});
    }

    const QVariantMap row{{"sfzh", "110101198001010010"},
                          {"csrq", "1980-01-01"},
                          {"jb", 1.1},
                          {"jt", 0.005},
                          {"kc", QVariant()},
                          {"hj", 1.105}};
    PutRow(home.session(), "l", good, "001001", row);
    PutRow(home.session(), "l", good, "001001",
           {{"sfzh", "x1"}, {"csrq", "1980-12-31"}, {"jb", -5}, {"jt", -2.5}, {"kc", 0.5}, {"hj", -7.995}});
    // Each failing unit fails one check only: ID, date, column formula.
    PutRow(home.session(), "l", gap, "001003", row);
    PutRow(home.session(), "l", gap, "001003", {{"sfzh", ""}, {"csrq", "1980-01-01"}, {"jb", 1}, {"hj", 1}});
    PutRow(home.session(), "l", missing, "001004",
           {{"sfzh", QVariant()}, {"csrq", "1980-02-30"}, {"jb", 2}, {"hj", 2}});
    PutRow(home.session(), "l", missing, "001004",
           {{"csrq", QVariant()}, {"jb", -0.004}, {"hj", QVariant()}});
    PutRow(home.session(), "l", twice, "001005", row);
    PutRow(home.session(), "l", twice, "001005",
           {{"csrq", "2000-02-29"}, {"jb", 2}, {"jt", 1}, {"kc", 1}, {"hj", 2.01}});

    // Enough units that the tables are read whole.
    home.session().SystemDb->Exec(
        "with recursive n(i) as (select 1 union all select i+1 from n where i<250) "
        "insert into Unit(CurYear, UnitCode, Name, UnitTypeCode, IsLeaf, IsDept, IsAtBJ) "
        "select ?, '002'||printf('%03d', i), '空'||i, '01', 1, 0, 0 from n",
        {home.session().Year});
    QList<int> many = few;
    TAdoQuery more(home.session().SystemDb);
    more.Open("select ID from Unit where UnitCode like '002%'");
    for (more.First(); !more.Eof(); more.Next())
        many << more.Fields(0).toInt();

    const struct {
        const Report *Audited;
        const char *Fails; // unit codes the audit names
    } cases[] = {{&g, ""}, {&f, "001004 001005 001006 001007"}, {&l, "001003 001004 001005"}};
    for (const QList<int> *units : {&std::as_const(few), &std::as_const(many)}) {
        // One run over the three reports reads their templates together and
        // writes what the three audits write one after the other.
        AuditOutcome apart{true, {}};
        for (const auto &c : cases) {
            const AuditOutcome one = Audit(home.session(), c.Audited->Id, *units);
            apart.Passed &= one.Passed;
            apart.Text += one.Text;
        }
        const AuditOutcome run = AuditRun(home.session(), {g.Id, f.Id, l.Id}, *units);
        EXPECT_EQ(run.Passed, apart.Passed);
        EXPECT_EQ(run.Text.toStdString(), apart.Text.toStdString()) << units->size() << " units";
    }
    for (const auto &c : cases)
        for (const QList<int> *units : {&std::as_const(few), &std::as_const(many)}) {
            SetAuditScreening(false);
            const AuditOutcome byUnit = Audit(home.session(), c.Audited->Id, *units);
            SetAuditScreening(true);
            const AuditOutcome screened = Audit(home.session(), c.Audited->Id, *units);
            const QString what = c.Audited->Table + QString(" over %1 units").arg(units->size());
            EXPECT_EQ(screened.Passed, byUnit.Passed) << what.toStdString();
            EXPECT_EQ(screened.Text.toStdString(), byUnit.Text.toStdString()) << what.toStdString();
            for (const char *code : {"001001", "001002", "001003", "001004", "001005", "001006", "001007"})
                EXPECT_EQ(byUnit.Text.contains(code), QString(c.Fails).contains(code))
                    << what.toStdString() << " " << code << "\n"
                    << byUnit.Text.toStdString();
        }
}

// An audit keeps the templates it read on the connection for the next one.
// The next audit sees every change of a template all the same: a committed
// one, one inside a transaction and its rollback, and a read of the
// templates that a failure cut short keeps nothing half read.
TEST(DataAudit, KeptTemplatesFollowEveryChange)
{
    TestHome home;
    home.createYear(2026);
    const int u = AddUnit(home.session(), "001001", "甲单位");
    const Report r =
        AddReport(home.session(), "ry", 1, {{"jb", 4, "基本"}, {"jt", 4, "津贴"}, {"hj", 4, "合计"}});
    const int hj = r.ColIds.value("hj");
    Db(home.session()).Exec("update ReportCol set IsCanculate=1 where Id=?", {hj});
    // hj = jb + <second>
    const auto formula = [&](const char *second) {
        Db(home.session()).Exec("delete from ColCanculate where ColId=?", {hj});
        Db(home.session())
            .Exec("insert into ColCanculate(ColId, ReportId, SeqNum, ChoiceCol, Method) "
                  "values(?,?,1,?,'+'),(?,?,2,?,'')",
                  {hj, r.Id, r.ColIds.value("jb"), hj, r.Id, r.ColIds.value(second)});
    };
    formula("jt");
    PutRow(home.session(), "ry", u, "001001", {{"jb", 1.0}, {"jt", 2.0}, {"hj", 3.0}});
    EXPECT_TRUE(Audit(home.session(), r.Id, {u}).Passed);
    EXPECT_TRUE(Audit(home.session(), r.Id, {u}).Passed);

    formula("jb"); // 1 + 1 is not the stored 3
    EXPECT_FALSE(Audit(home.session(), r.Id, {u}).Passed);
    {
        TTransaction uncommitted(home.session().BudgetDb);
        formula("jt");
        EXPECT_TRUE(Audit(home.session(), r.Id, {u}).Passed);
    }
    EXPECT_FALSE(Audit(home.session(), r.Id, {u}).Passed);

    bool fired = true;
    QString failed;
    for (int failAt = 1; fired; ++failAt) {
        formula("jb"); // a new revision: the audit reads the templates again
        {
            TStatementFault fault(failAt); // the audit reads the budget database only
            try {
                Audit(home.session(), r.Id, {u});
            } catch (const std::exception &) {
            }
            fired = fault.Fired();
            failed = fault.FailedSql();
        }
        EXPECT_FALSE(Audit(home.session(), r.Id, {u}).Passed)
            << "after failing statement " << failAt << " " << failed.toStdString();
    }
}

// Listings live in the Error folder whatever the names from units and
// reports say, and hold GBK text.
TEST(ErrorListing, NamesNeverLeaveTheErrorFolder)
{
    TestHome home;
    for (const QString &name : {QStringLiteral("../../单位[a/b]表\\x错误数据.txt"), QStringLiteral(".."),
                                QStringLiteral("C:evil*?.txt")}) {
        const QString file = StartErrorListing(name);
        EXPECT_EQ(QFileInfo(file).absolutePath(), QDir(home.file("Error")).absolutePath())
            << name.toStdString();
        {
            TErrorListing listing(file);
            listing.WriteErrorLine({}, kErrorLineHeader, true);
            listing.WriteLine("第1行：[金额]数字非法！");
        }
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_EQ(bytes, ToGbk("\r\n★以下数据是错误的数据，如需临时保存数据，请导出Excel:\r\n\r\n第1行：["
                               "金额]数字非法！\r\n"));
    }
}

namespace
{
// Two list reports with an ID column, three units (two in department 001).
struct IdWorld {
    TestHome home;
    int u1 = 0, u2 = 0, u3 = 0;
    IdWorld()
    {
        home.createYear(2026);
        u1 = AddUnit(home.session(), "001001", "甲");
        u2 = AddUnit(home.session(), "001002", "乙");
        u3 = AddUnit(home.session(), "002001", "丙");
        for (const char *table : {"ryA", "ryB"}) {
            Column id("sfzh", 2, "身份证号");
            id.IsCheckOnce = true;
            AddReport(home.session(), table, 1, {{"xh", 5, "序号"}, {"xm", 2, "姓名"}, id});
        }
    }
    void Person(const char *table, int unit, const QString &name, const QString &id)
    {
        const QString code = unit == u1 ? "001001" : unit == u2 ? "001002" : "002001";
        PutRow(home.session(), table, unit, code, {{"xm", name}, {"sfzh", id}});
    }
    QString Check(const QStringList &excluded, const QString &unitCode, bool receiving, bool *ok,
                  bool *possibleSame)
    {
        const QString file = StartErrorListing("dup.txt");
        {
            TErrorListing listing(file);
            *possibleSame = false;
            *ok = CheckDuplicateIdCards(home.session().BudgetDb, home.session().Year, home.session().YearId,
                                        excluded, unitCode, listing, *possibleSame, receiving);
        }
        return ReadGbk(file);
    }
};
const QString k18 = "110101198001010010";
const QString k15 = "110101800101001";   // the same person's old number
const QString kX = "11010519491231002X"; // ends in the check character X
} // namespace

TEST(DuplicateIdCards, PackingReportsDuplicatesThatConcernTheSubtree)
{
    IdWorld w;
    w.Person("ryA", w.u1, "张三", k18);
    w.Person("ryB", w.u3, "张三", k18); // another unit, another report
    w.Person("ryA", w.u2, "李四", kX);  // x and X are one number
    w.Person("ryA", w.u3, "李四", kX.toLower());
    w.Person("ryA", w.u2, "王五", "X001"); // unknown numbers take no part
    w.Person("ryB", w.u3, "王五", "x001");
    w.Person("ryA", w.u3, "赵六", k15); // 丙 alone: outside the packed subtree
    w.Person("ryB", w.u3, "赵六", k18.left(17) + "9");

    bool ok = true, same = false;
    QString text = w.Check({}, "001", false, &ok, &same);
    EXPECT_FALSE(ok);
    const QStringList lines = Lines(text);
    EXPECT_EQ(lines.mid(0, 6).join("\n").toStdString(),
              QStringList({"★以下身份证号码重复:", "", "001001 甲,张三," + k18, "002001 丙,张三," + k18,
                           "001002 乙,李四," + kX, "002001 丙,李四," + kX.toLower()})
                  .join("\n")
                  .toStdString());
    // Rows of one number and one name are also listed as possibly one person.
    EXPECT_TRUE(same);

    // Outside the subtree nothing concerns 002: only its own rows matter.
    text = w.Check({}, "002", false, &ok, &same);
    EXPECT_FALSE(ok);
    // A 15- and an 18-digit number of one name are a warning only; leaving
    // 丙 out of the comparison leaves no duplicate.
    w.Person("ryA", w.u1, "孙八", "110101850101003");
    w.Person("ryB", w.u2, "孙八", "110101198501010033");
    text = w.Check({"002001"}, "001", false, &ok, &same);
    EXPECT_TRUE(ok) << text.toStdString();
    EXPECT_TRUE(same);
    EXPECT_TRUE(text.contains("★以下15位和18位身份证可能为同一人,但不是必需条件,可以忽略！"));
    EXPECT_TRUE(text.contains("001001 甲,孙八,110101850101003"));
    EXPECT_TRUE(text.contains("001002 乙,孙八,110101198501010033"));
    EXPECT_FALSE(text.contains("002001"));
}

TEST(DuplicateIdCards, ReceivingComparesTheReceivedRowsInsteadOfTheStoredOnes)
{
    IdWorld w;
    w.Person("ryA", w.u1, "张三", k18); // stored; replaced by the pack
    w.Person("ryA", w.u2, "李四", "110101198501010033");
    Db(w.home.session()).Exec("create table UnitTmp as select * from Unit where UnitCode='001001'");
    Db(w.home.session()).Exec("create table ryATmp as select * from ryA where 0");
    Db(w.home.session()).Exec("create table ryBTmp as select * from ryB where 0");
    PutRow(w.home.session(), "ryATmp", w.u1, "001001", {{"xm", "张三"}, {"sfzh", "110101198001010029"}});
    bool ok = false, same = true;
    QString text = w.Check({}, "001001", true, &ok, &same);
    EXPECT_TRUE(ok) << text.toStdString();
    PutRow(w.home.session(), "ryBTmp", w.u1, "001001", {{"xm", "某人"}, {"sfzh", "110101198501010033"}});
    text = w.Check({}, "001001", true, &ok, &same);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(text.contains("001002 乙,李四,110101198501010033"));
}
