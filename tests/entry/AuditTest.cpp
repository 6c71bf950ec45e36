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
    const int u1 = AddUnit("001001", "甲单位", "01");
    const int u2 = AddUnit("001002", "乙单位", "02");
    Column id("sfzh", 2, "身份证号");
    id.IsCheckOnce = true;
    Column duty("zw", 2, "职务");
    duty.QuoteTable = "Duty";
    Column date("csrq", 7, "出生日期");
    const Report r =
        AddReport("ry", 1, {id, duty, date, {"jb", 4, "基本"}, {"jt", 4, "津贴"}, {"hj", 4, "合计"}});
    Db().Execute("update ReportCol set IsCanculate=1 where Id=?", {r.ColIds.value("hj")});
    Db().Execute(
        "insert into ColCanculate(ColId, ReportId, SeqNum, ChoiceCol, Method) values(?,?,1,?,'+'),"
        "(?,?,2,?,'')",
        {r.ColIds.value("hj"), r.Id, r.ColIds.value("jb"), r.ColIds.value("hj"), r.Id, r.ColIds.value("jt")});
    AppSvr.ADOConn.Execute("insert into Duty(D_Name) values('处长')");

    Db().Execute("update sqlite_sequence set seq=100 where name='ry'");
    Db().Execute("insert into sqlite_sequence(name, seq) select 'ry', 100 where not exists "
                 "(select 1 from sqlite_sequence where name='ry')");
    const QVariantMap good{{"sfzh", "110101198001010010"},
                           {"zw", "处长"},
                           {"csrq", "1980-01-01"},
                           {"jb", 1.1},
                           {"jt", 2.2},
                           {"hj", 3.3}};
    PutRow("ry", u1, "001001", good); // id 101
    QVariantMap bad = good;
    bad["sfzh"] = "110101198001010011"; // wrong check character
    bad["zw"] = "不存在的职务";
    PutRow("ry", u1, "001001", bad);                                          // id 102
    Db().Execute("insert into ry(Id, UnitId, UnitCode) values(104, 0, 'x')"); // another unit's row between
    QVariantMap late = good;
    late["csrq"] = "1980-13-01";
    late["hj"] = 3.31;
    late["sfzh"] = "x123";
    Db().Execute(
        "insert into ry(Id, UnitId, UnitCode, sfzh, zw, csrq, jb, jt, hj) values(105,?,?,?,?,?,?,?,?)",
        {u1, "001001", late["sfzh"], late["zw"], late["csrq"], late["jb"], late["jt"], late["hj"]});
    PutRow("ry", u2, "001002", bad);

    AuditOutcome out = Audit(r.Id, {u1, u2});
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
    Db().Execute("update ReportM set UnitType='01' where Id=?", {r.Id});
    out = Audit(r.Id, {u2});
    EXPECT_TRUE(out.Passed);
    EXPECT_TRUE(out.Text.isEmpty());
}

// Receiving audits the work copies: the report's own and those its
// cross-report formulas read; the stored tables are not looked at.
TEST(DataAudit, ReceivingReadsTheWorkCopies)
{
    TestHome home;
    home.createYear(2026);
    const int unit = AddUnit("001001", "甲单位");
    const Report a = AddReport("RepA", 0, {{"F1"}}, 5, 1, 2); // 万元
    const Report b = AddReport("RepB", 0, {{"X"}}, 5, 1, 0);
    AddFormula(b, "X", 5, 2, {{&a, "F1", 5, "", ""}});
    PutFixedRows(a, unit, "001001", {{5, {{"F1", 1}}}});
    PutFixedRows(b, unit, "001001", {{5, {{"X", 10000}}}});
    EXPECT_TRUE(Audit(b.Id, {unit}).Passed) << "万元 converted to 元";

    Db().Execute("create table RepATmp as select * from RepA");
    Db().Execute("create table RepBTmp as select * from RepB");
    Db().Execute("update RepATmp set F1=2");
    const AuditOutcome received = Audit(b.Id, {unit}, true);
    EXPECT_FALSE(received.Passed);
    EXPECT_TRUE(received.Text.contains("第【X】列第1行表格,与公式计算的数据不相等!!"));
    Db().Execute("update RepBTmp set X=20000");
    EXPECT_TRUE(Audit(b.Id, {unit}, true).Passed);
}

TEST(DataAudit, StandardDutyMayBeEmptyOnlyOutsideTheCapital)
{
    TestHome home;
    home.createYear(2026);
    const int inside = AddUnit("001001", "京内", "01", true);
    const int outside = AddUnit("001002", "京外", "01", false);
    Column duty("bzzw", 2, "标准职务");
    duty.QuoteTable = "StandardDuty";
    for (const char *table : {"nnnfujianthreeone2026", "qita2026"}) {
        const Report r = AddReport(table, 1, {duty});
        PutRow(table, inside, "001001", {{"bzzw", ""}});
        PutRow(table, outside, "001002", {{"bzzw", " "}});
        const AuditOutcome out = Audit(r.Id, {inside, outside});
        const bool attachment = QString(table).startsWith("nnn");
        EXPECT_EQ(out.Passed, !attachment) << table;
        EXPECT_EQ(out.Text.contains("001001"), attachment);
        EXPECT_FALSE(out.Text.contains("001002"));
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
        u1 = AddUnit("001001", "甲");
        u2 = AddUnit("001002", "乙");
        u3 = AddUnit("002001", "丙");
        for (const char *table : {"ryA", "ryB"}) {
            Column id("sfzh", 2, "身份证号");
            id.IsCheckOnce = true;
            AddReport(table, 1, {{"xh", 5, "序号"}, {"xm", 2, "姓名"}, id});
        }
    }
    void Person(const char *table, int unit, const QString &name, const QString &id)
    {
        const QString code = unit == u1 ? "001001" : unit == u2 ? "001002" : "002001";
        PutRow(table, unit, code, {{"xm", name}, {"sfzh", id}});
    }
    QString Check(const QStringList &excluded, const QString &unitCode, bool receiving, bool *ok,
                  bool *possibleSame)
    {
        const QString file = StartErrorListing("dup.txt");
        {
            TErrorListing listing(file);
            *possibleSame = false;
            *ok = CheckDuplicateIdCards(kBudgetConn, excluded, unitCode, listing, *possibleSame, receiving);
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
    Db().Execute("create table UnitTmp as select * from Unit where UnitCode='001001'");
    Db().Execute("create table ryATmp as select * from ryA where 0");
    Db().Execute("create table ryBTmp as select * from ryB where 0");
    PutRow("ryATmp", w.u1, "001001", {{"xm", "张三"}, {"sfzh", "110101198001010029"}});
    bool ok = false, same = true;
    QString text = w.Check({}, "001001", true, &ok, &same);
    EXPECT_TRUE(ok) << text.toStdString();
    PutRow("ryBTmp", w.u1, "001001", {{"xm", "某人"}, {"sfzh", "110101198501010033"}});
    text = w.Check({}, "001001", true, &ok, &same);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(text.contains("001002 乙,李四,110101198501010033"));
}
