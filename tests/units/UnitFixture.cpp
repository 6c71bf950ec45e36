/*
 * Builds a small working set of databases for tests and checks it for consistency. The constructor
 * fills the reference tables, creates year 2026 and stores the session in current, from which the
 * other methods take their connections, year and code rule. Seeding writes rows directly with SQL,
 * so it has to keep the unit rules itself. The order matters: units come parent first, then
 * reports, then rows, because later steps look up what earlier ones stored. invariantViolations
 * rereads the tables and lists each broken rule as text.
 */
#include "tests/units/UnitFixture.h"
#include "tests/units/DataReportFixture.h"

#include "core/Database.h"
#include "core/Public.h"
#include "units/CodeRule.h"

#include <QSet>
#include <stdexcept>

namespace
{

} // namespace

UnitWorld::UnitWorld(int budgetType, bool withFinalDb)
{
    const TConnection sys = home.session().SystemDb;
    sys->Exec("create table if not exists Province (ProCode varchar(10) primary key, ProName varchar(50))");
    sys->Exec("insert into Province(ProCode, ProName) "
              "values('110000','北京市'),('120000','天津市'),('310000','上海市')");
    sys->Exec(
        "insert into Dept(dept_code, dept_name) values('001','财政部'),('002','教育部'),('003','科技部')");
    home.createYear(2026, budgetType);
    home.loginAs("user");
    // Taken after the year is created and the user logged in, because the helpers rely on the
    // Year, YearId and yearly connections it carries.
    current = home.session();
    // One digit per level giving its width, for example 3333333. Codes are split by this string
    // from here on.
    current.CodeLevels = ReadCodeRule(current.SystemDb);
    if (!withFinalDb) {
        // Imitates a year without final accounts. The invariant check skips a connection that is
        // closed.
        current.FinalDb->Close();
        current.FinalDbPath.clear();
    }
}

// Inserts units in list order. A parent must come before its children, because a child reads its
// parent's stored full name. Year 0 stands for the current year.
void UnitWorld::seedUnits(const QList<QPair<QString, QString>> &units, const QString &typeCode, int year)
{
    if (year == 0)
        year = current.Year;
    const QString rule = current.CodeLevels;
    for (const auto &[code, name] : units) {
        // With widths of 3, code 001001002 is at level 3, its parent is 001001 and its department
        // code is 001.
        const int level = units::CodeLevel(rule, code);
        const QString parent = units::ParentCodeOf(rule, code);
        const QString deptCode = code.left(units::LevelWidth(rule, 1));
        const TConnection sys = current.SystemDb;
        const QVariant deptName = sys->Value("select dept_name from Dept where dept_code=?", {deptCode});
        const QVariant deptId = sys->Value("select ID from Dept where dept_code=?", {deptCode});
        // Holds the full name, the path of names from the top. A top-level unit has just its own
        // name; 后勤 in the sample tree becomes 财政部/机关/后勤.
        QString benelux = name;
        if (level >= 2) {
            const QVariant above =
                sys->Value("select Benelux from Unit where UnitCode=? and CurYear=?", {parent, year});
            benelux = above.toString() + "/" + name;
            // Every unit goes in as a leaf, so the parent has to lose that mark as soon as it gets
            // a child.
            sys->Exec("update Unit set IsLeaf=0 where UnitCode=? and CurYear=?", {parent, year});
        }
        // A top-level unit stores its own code in ParenCode, and only level 1 counts as a
        // department. ProCode stays empty until fillContacts sets it.
        sys->Exec(
            "insert into Unit(CurYear, Dept_id, Dept_Code, Dept_Name, UnitTypeCode, UnitTypeName, UnitCode, "
            "ParenCode, IsDept, IsLeaf, IDClass, Name, Benelux, IsAtBJ, ProCode) "
            "values(?,?,?,?,?,?,?,?,?,1,?,?,?,1,'')",
            {year, deptId.toInt(), deptCode, deptName.toString(), typeCode,
             typeCode == "01" ? QString("行政单位") : QString("事业单位"), code, level >= 2 ? parent : code,
             level == 1, level, name, benelux});
    }
}

// Six units on three levels, listed parent first. The leaves, which alone may hold report rows,
// are 001001001, 001001002, 001002 and 002.
void UnitWorld::seedSampleTree(int year)
{
    seedUnits({{"001", "财政部"},
               {"001001", "机关"},
               {"001001001", "机关本级"},
               {"001001002", "后勤"},
               {"001002", "直属"},
               {"002", "教育部"}},
              "01", year);
}

// toInt() turns a null value into 0, so a missing unit does not announce itself here.
int UnitWorld::unitId(const QString &code) const
{
    return unitValue(code, "ID").toInt();
}

// A column name cannot be a bound parameter, so it is quoted and put into the text, while the code
// and the year are bound.
QVariant UnitWorld::unitValue(const QString &code, const QString &column) const
{
    return current.SystemDb->Value(
        QString("select %1 from Unit where UnitCode=? and CurYear=?").arg(QuoteIdentifier(column)),
        {code, current.Year});
}

int UnitWorld::unitCount() const
{
    return current.SystemDb->Count("select ID from Unit where CurYear=?", QVariantList{current.Year});
}

// Sets fixed contact values for one unit of the current year; only the province code is up to the
// caller.
void UnitWorld::fillContacts(const QString &code, const QString &proCode)
{
    current.SystemDb->Exec(
        "update Unit set Principal='张三', PersonnelPrincipal='李四', HndlePrincipal='王五', "
        "LinkPerson='赵六', "
        "LinkPhone='010-1234', Address='长安街1号', ProCode=? where UnitCode=? and CurYear=?",
        {proCode, code, current.Year});
}

// The report name is the table name without its last four characters, so YsList2026 gives YsList.
// The table name must therefore end in a four-digit year.
int UnitWorld::addReport(TBudgetType type, const QString &table, int repType,
                         const QMap<QString, int> &columns, const QString &unitType, bool applied)
{
    return fixture::AddDataReport(current.YearId, yearDb(type), type, table.left(table.size() - 4), table,
                                  repType, columns, unitType, applied);
}

// Columns and parameters grow in step, so each placeholder meets its own value. The unit must be
// seeded first, since its ID is looked up here. With je = 5 the statement has the columns
// UnitCode, UnitId, je and three question marks.
void UnitWorld::addRow(TConnection db, const QString &table, const QString &unitCode,
                       const QVariantMap &values)
{
    QStringList columns{"UnitCode", "UnitId"};
    QVariantList params{unitCode, unitId(unitCode)};
    for (auto it = values.begin(); it != values.end(); ++it) {
        columns << it.key();
        params << it.value();
    }
    db->Exec(QString("insert into %1(%2) values(%3)")
                 .arg(table, columns.join(","), QStringList(params.size(), "?").join(",")),
             params);
}

// An empty unit code counts the whole table.
int UnitWorld::rowCount(TConnection db, const QString &table, const QString &unitCode) const
{
    if (unitCode.isEmpty())
        return db->Count(QString("select * from %1").arg(table));
    return db->Count(QString("select * from %1 where UnitCode=?").arg(table), {unitCode});
}

// Returns one text per broken rule, and an empty list when all hold. It loads all units of the
// year first, because the parent and leaf checks need the complete tree.
QStringList UnitWorld::invariantViolations() const
{
    const QString rule = current.CodeLevels;
    QStringList problems;
    struct Row {
        QString code, parenCode, name, benelux, deptCode;
        int level = 0;
        bool isDept = false, isLeaf = false;
    };
    QMap<QString, Row> units;
    TAdoQuery q(current.SystemDb);
    q.Open("select * from Unit where CurYear=? order by UnitCode", {current.Year});
    for (q.First(); !q.Eof(); q.Next()) {
        Row r{q.AsString("UnitCode"),
              q.AsString("ParenCode"),
              q.AsString("Name"),
              q.AsString("Benelux"),
              q.AsString("Dept_Code"),
              q.FieldByName("IDClass").toInt(),
              q.FieldByName("IsDept").toInt() != 0,
              q.FieldByName("IsLeaf").toInt() != 0};
        if (units.contains(r.code))
            problems << "code used twice: " + r.code;
        // A repeated code replaces the earlier row, so after the report above only the later one
        // is checked further.
        units.insert(r.code, r);
    }
    // Gathers every code that some unit has as its parent; the leaf check after the loop relies on
    // it being complete.
    QSet<QString> parents;
    QSet<QString> siblingNames;
    for (const Row &r : units) {
        const QString where = r.code + " " + r.name + ": ";
        const int level = units::CodeLevel(rule, r.code);
        // A level of 0 is a problem even when IDClass is 0 as well, so a code outside the rule
        // cannot pass by agreeing with itself.
        if (level == 0 || level != r.level)
            problems << where + "IDClass " + QString::number(r.level) + " does not follow the code";
        if (r.isDept != (r.level == 1))
            problems << where + "IsDept does not follow the level";
        if (r.deptCode != r.code.left(units::LevelWidth(rule, 1)))
            problems << where + "Dept_Code " + r.deptCode;
        const QString parent = units::ParentCodeOf(rule, r.code);
        if (level >= 2) {
            parents.insert(parent);
            // This test has to come before units[parent]: on a missing key, operator[] would
            // insert an empty row into the map being iterated.
            if (!units.contains(parent))
                problems << where + "parent " + parent + " missing";
            else if (r.benelux != units[parent].benelux + "/" + r.name)
                problems << where + "full name " + r.benelux;
            if (r.parenCode != parent)
                problems << where + "ParenCode " + r.parenCode;
        } else if (r.benelux != r.name) {
            problems << where + "full name " + r.benelux;
        }
        // Names need to be unique only under the same parent, so the parent code is part of the
        // key.
        const QString siblingKey = parent + "|" + QString::number(level) + "|" + r.name;
        if (siblingNames.contains(siblingKey))
            problems << where + "a sibling has the same name";
        siblingNames.insert(siblingKey);
    }
    // Equality catches both errors: a leaf that has children, and a unit not marked as leaf that
    // has none.
    for (const Row &r : units)
        if (r.isLeaf == parents.contains(r.code))
            problems << r.code + ": IsLeaf " + (r.isLeaf ? "True" : "False") + " but it has " +
                            (r.isLeaf ? "" : "no ") + "sub-units";
    for (const TConnection conn : {current.BudgetDb, current.FinalDb}) {
        TDatabase *c = &*conn;
        // Passes over a yearly file that is closed, as after withFinalDb = false, or that has no
        // report list.
        if (!c->Connected() || !c->HasTable("ReportM"))
            continue;
        TAdoQuery reports(conn);
        reports.Open("select TableName from ReportM where YearId=?", {current.YearId});
        for (reports.First(); !reports.Eof(); reports.Next()) {
            const QString table = reports.AsString("TableName");
            // A report may be listed without having a data table; that is not counted as a
            // violation.
            if (!c->HasTable(table))
                continue;
            TAdoQuery rows(conn);
            // distinct keeps it to one message per unit and table, however many rows the unit has.
            rows.Open(QString("select distinct UnitCode from %1").arg(table));
            for (rows.First(); !rows.Eof(); rows.Next()) {
                const QString code = rows.AsString("UnitCode");
                // Existence is checked before the leaf mark. In the sample tree, rows of 001001
                // would be reported as not on a leaf, and rows of a deleted 002 as gone.
                if (!units.contains(code))
                    problems << table + ": rows of " + code + ", which is gone";
                else if (!units[code].isLeaf)
                    problems << table + ": rows of " + code + ", which is not a leaf";
            }
        }
    }
    return problems;
}
