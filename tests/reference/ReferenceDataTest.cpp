/*
 * These tests run against a temporary home with its own databases and check which attachment table
 * a unit belongs to, whether its source reports are applied, which units have rows or amounts in a
 * report, and which columns a field list offers. AddUnit and AddReport write the rows the
 * functions under test read back: units through the system database, reports through the budget or
 * final accounts database. UnitDataTest builds one set of units and two reports that its tests
 * share in shape, while the attachment and field list tests set up their own data. Expected texts
 * are compared in full, so wording, order and trailing separators matter.
 */
#include "core/ReferenceData.h"
#include "../support/TestHome.h"
#include "core/Database.h"
#include "core/FaultInjection.h"
#include "core/Reference.h"
#include "platform/AppError.h"

#include <gtest/gtest.h>

namespace
{
// Inserts a unit for one year with the flags stored as 1 or 0. The same code may exist in several
// years, so tests pass the year explicitly to place a unit inside or outside the year being asked
// about.
void AddUnit(TConnection db, int id, int year, const QString &code, const QString &name, const QString &type,
             bool atBJ, bool leaf)
{
    db->Exec(QStringLiteral("INSERT INTO Unit (ID, CurYear, UnitCode, Name, UnitTypeCode, IsAtBJ, IsLeaf) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?)"),
             {id, year, code, name, type, atBJ ? 1 : 0, leaf ? 1 : 0});
}

// A report of the budget type on the year's database of that type.
int AddReport(const TSession &session, TBudgetType type, const QString &table, bool applied)
{
    // The connection and the stored BudgetType both come from the same argument, so a report can't
    // land in one database while being marked as the other type.
    const TConnection db = type == TBudgetType::Budget ? session.BudgetDb : session.FinalDb;
    // The caption is the table name without its last four characters, the year: gd2026 becomes gd.
    // A name shorter than four characters would give a negative length. RepType is stored as 0 for
    // every report, so the tests choose fixed or floating by the argument they pass, not by this
    // row.
    db->Exec(QStringLiteral("INSERT INTO ReportM (YearId, Caption, RepType, BudgetType, TableName, IsApply) "
                            "VALUES (?, ?, 0, ?, ?, ?)"),
             {session.YearId, table.left(table.size() - 4), StoredBudgetType(type), table, applied ? 1 : 0});
    // The id must be taken from the connection that did the insert, before another insert on it
    // replaces the value.
    return int(db->LastInsertId());
}
} // namespace

TEST(AttachTables, OneFunctionDecidesByCapitalFlagAndUnitType)
{
    // For kind 0 only the capital flag decides, so types 01, 02 and empty don't change the result.
    // For kind 1 both count: true with 01 gives twoone, false with 01 gives threeone. An unlisted
    // type such as 03, or a kind other than 0 and 1, gives an empty name instead of a default
    // table.
    struct Case {
        int kind;
        bool atBJ;
        const char *type;
        const char *table;
    } cases[] = {
        {0, true, "01", "nnnfujianoneone2008"},
        {0, true, "02", "nnnfujianoneone2008"},
        {0, false, "01", "wwwfujianonetwo2008"},
        {0, false, "", "wwwfujianonetwo2008"},
        {1, true, "01", "nnnfujiantwoone2008"},
        {1, true, "02", "wwwfujiantwotwo2008"},
        {1, false, "01", "nnnfujianthreeone2008"},
        {1, false, "02", "wwwfujianthreetwo2008"},
        {1, true, "03", ""},
        {2, true, "01", ""},
        {-1, false, "01", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AttachTableName(c.kind, c.atBJ, QString::fromLatin1(c.type), 2008),
                  QString::fromLatin1(c.table))
            << c.kind << c.atBJ << c.type;
}

TEST(AttachTables, UnitIsReadFromTheBusinessYear)
{
    TestHome home;
    home.createYear(2026, 1);
    AddUnit(home.session().SystemDb, 7, 2026, QStringLiteral("001001"), QStringLiteral("甲"),
            QStringLiteral("02"), true, true);
    // This unit exists only in 2025. Were the year ignored, its flag and type would give
    // nnnfujiantwoone2026 for kind 1, so the empty result below shows that the year is part of the
    // lookup.
    AddUnit(home.session().SystemDb, 8, 2025, QStringLiteral("001002"), QStringLiteral("乙"),
            QStringLiteral("01"), true, true);
    EXPECT_EQ(GetUnitAttachTable(home.session().FinalDb, QStringLiteral("7"), 1, 2026),
              QStringLiteral("wwwfujiantwotwo2026"));
    // The same unit gives a different family of table for kind 0, where its type 02 plays no part.
    EXPECT_EQ(GetUnitAttachTable(home.session().FinalDb, QStringLiteral("7"), 0, 2026),
              QStringLiteral("nnnfujianoneone2026"));
    EXPECT_EQ(GetUnitAttachTable(home.session().FinalDb, QStringLiteral("8"), 1, 2026), QString());
    EXPECT_EQ(GetUnitAttachTable(home.session().FinalDb, QStringLiteral("99"), 0, 2026), QString());
    // The id arrives as text. Pasted into a statement, this one would match every unit, so an
    // empty name shows that it is compared as a value.
    EXPECT_EQ(GetUnitAttachTable(home.session().FinalDb, QStringLiteral("7 or 1=1"), 0, 2026), QString());
}

TEST(AttachTables, SourcesMustBeAppliedInFinalAccounts)
{
    TestHome home;
    home.createYear(2026, 1);
    const TSession &session = home.session();
    const int yearId = session.YearId;
    QString msg;
    // A table that takes nothing from other attachments passes even though no report exists yet.
    // The next call needs sources, and a missing report counts as not applied.
    EXPECT_TRUE(CheckAttachSourcesApplied(session, QStringLiteral("gz2026"), msg));
    EXPECT_FALSE(CheckAttachSourcesApplied(session, QStringLiteral("nnnfujianoneone2026"), msg));
    EXPECT_EQ(msg, QStringLiteral("请将附件5应设置为应用状态!需从中获取数据"));

    // With this report applied the check gets past 附件5 and stops at the next source instead. The
    // second report exists but is not applied, which must be refused just like a missing one.
    AddReport(session, TBudgetType::FinalAccounts, QStringLiteral("fujianfour2026"), true);
    AddReport(session, TBudgetType::FinalAccounts, QStringLiteral("nnnfujiantwoone2026"), false);
    EXPECT_TRUE(IsReportApplied(session.FinalDb, QStringLiteral("fujianfour2026"), yearId));
    // Table names match regardless of letter case.
    EXPECT_TRUE(IsReportApplied(session.FinalDb, QStringLiteral("FUJIANFOUR2026"), yearId));
    EXPECT_FALSE(IsReportApplied(session.FinalDb, QStringLiteral("nnnfujiantwoone2026"), yearId));
    EXPECT_FALSE(IsReportApplied(session.FinalDb, QStringLiteral("x' or '1'='1"), yearId));

    struct Case {
        const char *table;
        const char16_t *message; // nullptr: passes
    } cases[] = {
        {"nnnfujianoneone2026", u"请将附件2-1应设置为应用状态!需从中获取数据"},
        {"wwwfujianonetwo2026", u"请将附件2-2应设置为应用状态!需从中获取数据"},
        {"fujianfour2026", nullptr},
    };
    for (const Case &c : cases) {
        // The text of the earlier failure is still in msg. Without clearing it, the passing case,
        // which expects an empty text, would fail on the leftover.
        msg.clear();
        EXPECT_EQ(CheckAttachSourcesApplied(session, QString::fromLatin1(c.table), msg), c.message == nullptr)
            << c.table;
        EXPECT_EQ(msg, c.message ? QString::fromUtf16(c.message) : QString()) << c.table;
    }

    // Applying everything so far moves the check on to the following source, so the unapplied
    // report added next is the one named in the message. The second update then leaves nothing to
    // refuse.
    session.FinalDb->Exec(QStringLiteral("UPDATE ReportM SET IsApply=1"));
    AddReport(session, TBudgetType::FinalAccounts, QStringLiteral("nnnfujianthreeone2026"), false);
    EXPECT_FALSE(CheckAttachSourcesApplied(session, QStringLiteral("nnnfujianoneone2026"), msg));
    EXPECT_EQ(msg, QStringLiteral("请将附件3-1应设置为应用状态!需从中获取数据"));
    session.FinalDb->Exec(QStringLiteral("UPDATE ReportM SET IsApply=1"));
    EXPECT_TRUE(CheckAttachSourcesApplied(session, QStringLiteral("nnnfujianoneone2026"), msg));

    // Budget logins never ask.
    EXPECT_TRUE(CheckAttachSourcesApplied(session.WithBudgetType(TBudgetType::Budget),
                                          QStringLiteral("wwwfujianonetwo2026"), msg));
    // Applied in the login's year only.
    EXPECT_TRUE(IsReportApplied(session.FinalDb, QStringLiteral("nnnfujiantwoone2026"), yearId));
    EXPECT_FALSE(IsReportApplied(session.FinalDb, QStringLiteral("nnnfujiantwoone2026"), yearId + 1));
}

// Holds four units of 2026 and one of 2025, with a fixed report judged by the values in its
// numeric columns and a floating report judged by whether a unit has a row at all. The test
// framework builds a new fixture for each test, so rows added by one test don't reach another.
class UnitDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home.createYear(2026, 0);
        // The only unit that is not a leaf. It has no data in either report, so it would come
        // first in searches for units without data if leaves were not required.
        AddUnit(home.session().SystemDb, 1, 2026, QStringLiteral("001"), QStringLiteral("一局"),
                QStringLiteral("01"), true, false);
        AddUnit(home.session().SystemDb, 2, 2026, QStringLiteral("001001"), QStringLiteral("甲"),
                QStringLiteral("01"), true, true);
        AddUnit(home.session().SystemDb, 3, 2026, QStringLiteral("001002"), QStringLiteral("乙"),
                QStringLiteral("02"), true, true);
        AddUnit(home.session().SystemDb, 4, 2026, QStringLiteral("002001"), QStringLiteral("丙"),
                QStringLiteral("01"), true, true);
        // Its code also starts with 001 and it has no data, so it would turn up in searches of
        // that subtree if the year were not checked.
        AddUnit(home.session().SystemDb, 5, 2025, QStringLiteral("001003"), QStringLiteral("旧"),
                QStringLiteral("01"), true, true);

        fixedId = AddReport(home.session(), TBudgetType::Budget, QStringLiteral("gd2026"), true);
        // Types 1, 3 and 4 are the numeric columns, and type 2 is text. The text column bz holds
        // 'x' for one unit, which must not count as an amount.
        for (const auto &[name, type] : {std::pair{"je", 4}, {"rs", 1}, {"paytotal", 3}, {"bz", 2}})
            home.session().BudgetDb->Exec(
                QStringLiteral("INSERT INTO ReportCol (ReportId, FName, FieldType) VALUES (?, ?, ?)"),
                {fixedId, QString::fromLatin1(name), type});
        home.session().BudgetDb->Exec(
            QStringLiteral("CREATE TABLE gd2026 (Id INTEGER PRIMARY KEY, UnitCode TEXT, je REAL, "
                           "rs INTEGER, paytotal REAL, bz TEXT)"));
        // 甲 has amounts, 乙 only a zero row and a pay total, 丙 nothing.
        home.session().BudgetDb->Exec(
            QStringLiteral("INSERT INTO gd2026 (UnitCode, je, rs, paytotal, bz) VALUES "
                           "('001001', 5, 0, 0, 'x'), ('001002', 0, 0, 9, ' ')"));

        // Rows exist for 001002 and 002001 but not for 001001, the opposite of the fixed report
        // for the first and last unit. No ReportCol rows are needed, since a row alone counts as
        // data here.
        floatingId = AddReport(home.session(), TBudgetType::Budget, QStringLiteral("fd2026"), true);
        home.session().BudgetDb->Exec(
            QStringLiteral("CREATE TABLE fd2026 (Id INTEGER PRIMARY KEY, UnitCode TEXT)"));
        home.session().BudgetDb->Exec(
            QStringLiteral("INSERT INTO fd2026 (UnitCode) VALUES ('001002'), ('002001')"));
    }

    QString Find(const QString &code, int report, const char *repType, bool wantData, int subtree,
                 const char *table, const char *unitType = "0")
    {
        // Starting from a text no unit has shows that the search overwrites the result even when
        // it finds nothing: a miss must come back empty, not as stale.
        QString found = QStringLiteral("stale");
        UnitsHaveReportData(home.session(), code, QString::number(report), QString::fromLatin1(repType),
                            found, wantData, subtree, home.session().BudgetDb, QString::fromLatin1(table),
                            QString::fromLatin1(unitType));
        return found;
    }

    TestHome home;
    int fixedId = 0, floatingId = 0;
};

TEST_F(UnitDataTest, FindsTheFirstLeafWithOrWithoutData)
{
    // Subtree 1 searches the leaves whose code begins with the given one, while 0 takes the code
    // itself. For 001 with data, 001001 is found through je = 5. Without data nothing is left,
    // because 001002 has paytotal = 9 and 002001 lies outside. Unit type "0" means no filter, and
    // "02" skips 001001. An empty code with subtree 1 searches all leaves.
    struct Case {
        const char *code;
        bool fixed;
        bool wantData;
        int subtree;
        const char *unitType;
        const char16_t *found;
    } cases[] = {
        {"001", true, true, 1, "0", u"001001 甲"},
        {"001", true, false, 1, "0", u""}, // 乙 has a pay total: data here
        {"001", true, true, 1, "02", u"001002 乙"},
        {"002", true, true, 1, "0", u""},
        {"002001", true, false, 0, "0", u"002001 丙"},
        {"001", true, true, 0, "0", u""}, // not a leaf
        {"001", false, true, 1, "0", u"001002 乙"},
        {"001", false, false, 1, "0", u"001001 甲"},
        {"00%", true, true, 1, "0", u""}, // code texts are no patterns
        {"", false, true, 1, "0", u"001002 乙"},
    };
    // The flag selects the report id, the report type and the table together, as a mix of the two
    // reports would test neither rule.
    for (const Case &c : cases)
        EXPECT_EQ(Find(QString::fromLatin1(c.code), c.fixed ? fixedId : floatingId, c.fixed ? "0" : "1",
                       c.wantData, c.subtree, c.fixed ? "gd2026" : "fd2026", c.unitType),
                  QString::fromUtf16(c.found))
            << c.code << " fixed " << c.fixed << " want " << c.wantData;
    EXPECT_EQ(home.messages().messages().size(), 0);
}

TEST_F(UnitDataTest, FixedReportWithoutNumericColumnsHasNoData)
{
    // No ReportCol rows are written for this report, so there is no amount to look at. The row for
    // 001001 then doesn't count, and the unit is found as one without data, whereas in a floating
    // report the same row would be enough.
    const int bare = AddReport(home.session(), TBudgetType::Budget, QStringLiteral("bare2026"), true);
    home.session().BudgetDb->Exec(
        QStringLiteral("CREATE TABLE bare2026 (Id INTEGER PRIMARY KEY, UnitCode TEXT)"));
    home.session().BudgetDb->Exec(QStringLiteral("INSERT INTO bare2026 (UnitCode) VALUES ('001001')"));
    EXPECT_EQ(Find(QStringLiteral("001"), bare, "0", true, 1, "bare2026"), QString());
    EXPECT_EQ(Find(QStringLiteral("001"), bare, "0", false, 1, "bare2026"), QStringLiteral("001001 甲"));
}

// A data table or column list that cannot be read is an error for the
// caller, never a verdict: read as "no rows", every unit would pass for one
// without data and be packed or deleted as such.
TEST_F(UnitDataTest, AnUnreadableReportIsAnErrorNeverAVerdict)
{
    EXPECT_THROW(Find(QStringLiteral("001"), floatingId, "1", false, 1, "gone2026"), AppError);
    EXPECT_THROW(Find(QStringLiteral("001"), fixedId, "0", false, 1, "gone2026"), AppError);
    {
        // The data table itself is readable here and only the column list fails. Taken as an empty
        // list, it would look like a report without numeric columns, and 001001 would be returned
        // as a unit without data.
        TStatementFault fault(1, {}, QStringLiteral("SELECT FName"));
        EXPECT_THROW(Find(QStringLiteral("001"), fixedId, "0", false, 1, "gd2026"), AppError);
        EXPECT_TRUE(fault.Fired());
    }
    TAdoQuery units(home.session().SystemDb);
    units.Open(QStringLiteral("SELECT UnitCode, Name, UnitTypeCode FROM Unit WHERE IsLeaf<>0 AND CurYear=?"),
               {2026});
    for (const char *repType : {"0", "1"}) {
        QString list;
        EXPECT_THROW(CheckUnitsData(QString::number(fixedId), QString::fromLatin1(repType),
                                    QStringLiteral("0"), false, home.session().BudgetDb, list, units,
                                    QStringLiteral("gone2026")),
                     AppError)
            << repType;
        // The list must stay empty when the check throws, so a caller never sees part of a result.
        EXPECT_EQ(list, QString()) << repType;
    }
    {
        TStatementFault fault(1, {}, QStringLiteral("SELECT Id FROM ReportM"));
        QString msg;
        // The fixture's login is of the budget type, for which the check asks nothing, so the type
        // is switched to make the statement run. Unlike the searches above, this function reports
        // a failed read by returning false with the reason in msg, not by throwing.
        EXPECT_FALSE(CheckAttachSourcesApplied(home.session().WithBudgetType(TBudgetType::FinalAccounts),
                                               QStringLiteral("nnnfujianoneone2026"), msg));
        EXPECT_TRUE(fault.Fired());
        EXPECT_EQ(msg, QStringLiteral("sql执行失败！\r") + TStatementFault::ErrorText(1));
    }
    EXPECT_EQ(home.messages().messages().size(), 0);
}

TEST_F(UnitDataTest, ListsUnitsBeforePacking)
{
    TAdoQuery units(home.session().SystemDb);
    // One open query serves every case below, so each call must go through the units from the
    // first row, wherever the previous call left off. ORDER BY ID fixes the order in which the
    // names are listed.
    units.Open(QStringLiteral(
                   "SELECT UnitCode, Name, UnitTypeCode FROM Unit WHERE IsLeaf<>0 AND CurYear=? ORDER BY ID"),
               {2026});
    // The fixed report lists 乙 as without data, since je and rs are 0 and its paytotal of 9 is
    // left out, although the single unit search counts it. Type 01 then drops 乙, which is of type
    // 02, and leaves 丙. Each name is followed by a carriage return, the last one included.
    struct Case {
        bool fixed;
        bool wantData;
        const char *unitType;
        const char16_t *list;
    } cases[] = {
        {true, true, "0", u"甲\r"}, // the pay total does not count when packing
        {true, false, "0", u"乙\r丙\r"}, {true, false, "01", u"丙\r"},
        {false, true, "0", u"乙\r丙\r"}, {false, false, "0", u"甲\r"},
    };
    for (const Case &c : cases) {
        QString list;
        const bool empty = CheckUnitsData(
            QString::number(c.fixed ? fixedId : floatingId), QString::fromLatin1(c.fixed ? "0" : "1"),
            QString::fromLatin1(c.unitType), c.wantData, home.session().BudgetDb, list, units,
            QString::fromLatin1(c.fixed ? "gd2026" : "fd2026"));
        EXPECT_EQ(list, QString::fromUtf16(c.list)) << c.fixed << c.wantData << c.unitType;
        // The return value is true when no unit was listed, so true doesn't mean that units were
        // found.
        EXPECT_EQ(empty, list.isEmpty());
    }
}

TEST(FieldLists, OfferColumnsThatFitTheType)
{
    FieldList source;
    // The names i and i2 share a type and a beginning, which lets the cases tell an exact name
    // comparison from a prefix match.
    for (const auto &[name, type] : {std::pair{"i", 1}, {"t", 2}, {"s", 3}, {"d", 4}, {"i2", 1}}) {
        auto data = std::make_shared<TFieldData>();
        data->FName = QString::fromLatin1(name);
        data->FieldType = type;
        source.append({data->FName, data});
    }
    const auto names = [](const FieldList &list) {
        QStringList result;
        for (const FieldListItem &item : list)
            result << item.Text;
        return result;
    };
    // Mode 1 takes type 1, mode 3 adds type 3, and mode 4 takes 1, 3 and 4. Text columns are never
    // offered, and modes 2 and 6 give nothing. The source order is kept, so i2 stays last.
    // Excluding removes only the field named i, and that name has no effect while the flag is
    // false.
    struct Case {
        int mode;
        bool exclude;
        QStringList expected;
    } cases[] = {
        {1, false, {"i", "i2"}},
        {3, false, {"i", "s", "i2"}},
        {4, false, {"i", "s", "d", "i2"}},
        {4, true, {"s", "d", "i2"}},
        {2, false, {}},
        {6, false, {}},
    };
    for (const Case &c : cases) {
        // The old entry must disappear in every case, also for modes that offer nothing: filling
        // replaces the target and doesn't append to it.
        FieldList target{{QStringLiteral("old"), nullptr}};
        FillFieldList(source, target, QStringLiteral("i"), c.mode, c.exclude);
        EXPECT_EQ(names(target), c.expected) << c.mode;
    }
    // An empty source is the exception: the target keeps what it had instead of being cleared.
    FieldList target{{QStringLiteral("kept"), nullptr}};
    FillFieldList({}, target, {}, 4, false);
    EXPECT_EQ(names(target), QStringList{"kept"});
    EXPECT_EQ(source[0].Data.use_count(), 1); // targets above are gone; the source still owns its objects
}
