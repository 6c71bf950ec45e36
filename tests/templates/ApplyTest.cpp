/*
 * Tests how applying a report template creates its data table and indexes in the yearly budget
 * database, marks it applied and writes its sheet file. The templates are added to the session's
 * database by the fixture helpers, then applied through ApplyReport, and the outcome is read back
 * from SQLite's own catalogue and from disk. The tests cover the created schema, refusals, the
 * caller's transaction, the generated statements, reuse of the cached sheet and the exact bytes of
 * the files.
 */
#include "TemplateFixture.h"

#include "../support/TestHome.h"
#include "platform/sheet/TCell5.h"
#include "templates/Apply.h"
#include "templates/Render.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

using namespace fixture;

namespace
{
// GoogleTest builds a new fixture object for each test, so each starts with its own folder, year
// 2026 and empty sheet. The helpers read the database afresh at each call and can be used before
// and after applying.
class ApplyTest : public ::testing::Test
{
protected:
    // Budget() needs this first: createYear is what opens the year's budget database in the
    // session.
    void SetUp() override { home.createYear(2026); }

    QStringList Columns(const QString &table)
    {
        TAdoQuery q(Budget());
        q.Open(QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"), {table});
        QStringList names;
        for (; !q.Eof(); q.Next())
            names << q.Fields(0).toString();
        return names;
    }
    QStringList Indexes(const QString &table)
    {
        TAdoQuery q(Budget());
        // Origin 'c' keeps the indexes made by CREATE INDEX and leaves out those SQLite adds for
        // primary keys and unique constraints. Sorting by name makes the result independent of the
        // order in which they were created.
        q.Open(QStringLiteral("SELECT name FROM pragma_index_list(?) WHERE origin='c' ORDER BY name"),
               {table});
        QStringList names;
        for (; !q.Eof(); q.Next())
            names << q.Fields(0).toString();
        return names;
    }
    // Meant for indexes on plain columns: SQLite gives no name for an indexed expression, which
    // would show up here as an empty string.
    QStringList IndexColumns(const QString &index)
    {
        TAdoQuery q(Budget());
        q.Open(QStringLiteral("SELECT name FROM pragma_index_info(?)"), {index});
        QStringList names;
        for (; !q.Eof(); q.Next())
            names << q.Fields(0).toString();
        return names;
    }
    int IsApply(int reportId)
    {
        return Budget()->Value(QStringLiteral("SELECT IsApply FROM ReportM WHERE Id=?"), {reportId}).toInt();
    }
    bool HasTable(const QString &table) { return Budget()->HasTable(table); }
    QString SheetFile(int reportId) { return ReportSheetFileName(2026, TBudgetType::Budget, reportId); }
    // Uses the one sheet for every report of a test, so a later call starts with whatever an
    // earlier one left in it.
    bool Apply(int reportId, QString *error = nullptr)
    {
        return ApplyReport(reportId, cell, SheetFile(reportId), home.session().BudgetDb, error);
    }

    // The yearly budget database of the session.
    TConnection Budget() const { return home.session().BudgetDb; }
    TestHome home;
    TCell5 cell; // never shown: applying works without a window
};
} // namespace

TEST_F(ApplyTest, TwoTemplatesGetTheirTablesColumnsAndIndexes)
{
    const FixedReport fixed = AddFixedReport(home.session());
    const FloatingReport floating = AddFloatingReport(home.session());
    QString error;
    ASSERT_TRUE(Apply(fixed.id, &error)) << error.toStdString();
    ASSERT_TRUE(Apply(floating.id, &error)) << error.toStdString();

    // Both tables begin with the same six columns, UnitId to RowNum; the template's own columns
    // follow from xm on.
    EXPECT_EQ(Columns(QStringLiteral("gz2026")), QStringList({"UnitId", "UnitCode", "OutFlag", "RecieveFlag",
                                                              "Id", "RowNum", "xm", "xh", "je", "rs"}));
    EXPECT_EQ(Columns(QStringLiteral("ry2026")),
              QStringList({"UnitId", "UnitCode", "OutFlag", "RecieveFlag", "Id", "RowNum", "xm", "sfzh", "zw",
                           "jbgz", "jt", "hj", "csrq", "sfzz"}));
    // The fixed table has no ID or enumeration column, so it gets just the two unit indexes that
    // both tables share.
    EXPECT_EQ(Indexes(QStringLiteral("gz2026")), QStringList({"gz2026_unitcodeIndex", "gz2026_unitidIndex"}));
    // An identity-card column that is also an enumeration gets one plain
    // index, and the ID column its compare-key, short-form and 15-character
    // indexes.
    EXPECT_EQ(Indexes(QStringLiteral("ry2026")),
              QStringList({"ry2026_Index1", "ry2026_Index2", "ry2026_sfzh_Id15", "ry2026_sfzh_IdKey",
                           "ry2026_sfzh_IdShort", "ry2026_unitcodeIndex", "ry2026_unitidIndex"}));
    // The plain indexes are numbered in column order: sfzh comes before zw.
    EXPECT_EQ(IndexColumns(QStringLiteral("ry2026_Index1")), QStringList({"sfzh"}));
    EXPECT_EQ(IndexColumns(QStringLiteral("ry2026_Index2")), QStringList({"zw"}));
    EXPECT_EQ(IndexColumns(QStringLiteral("gz2026_unitidIndex")), QStringList({"UnitId"}));
    EXPECT_EQ(IsApply(fixed.id), 1);
    EXPECT_EQ(IsApply(floating.id), 1);
    EXPECT_TRUE(QFileInfo::exists(SheetFile(fixed.id)));
    EXPECT_TRUE(QFileInfo::exists(SheetFile(floating.id)));

    // The Id is the counter, a yes/no column holds 0 unless set, an integer
    // column defaults to 0.
    ASSERT_NO_THROW(
        Budget()->Exec(QStringLiteral("INSERT INTO ry2026 (UnitId, UnitCode) VALUES (1, '001')")));
    ASSERT_NO_THROW(
        Budget()->Exec(QStringLiteral("INSERT INTO gz2026 (UnitId, UnitCode) VALUES (1, '001')")));
    // The two inserts name only UnitId and UnitCode, so they also prove that no other column
    // demands a value. As the first row of a new table it gets Id 1.
    EXPECT_EQ(Budget()->Value(QStringLiteral("SELECT Id FROM ry2026"), {}).toInt(), 1);
    EXPECT_EQ(Budget()->Value(QStringLiteral("SELECT sfzz FROM ry2026"), {}).toInt(), 0);
    EXPECT_EQ(Budget()->Value(QStringLiteral("SELECT rs FROM gz2026"), {}).toInt(), 0);
}

// The second call is refused because gz2026 is there from the first. The refusal must leave the
// earlier success as it was: the flag stays 1 and the sheet file stays on disk.
TEST_F(ApplyTest, ApplyingAgainRedrawsTheCacheButTheTableMustNotExist)
{
    const FixedReport fixed = AddFixedReport(home.session());
    ASSERT_TRUE(Apply(fixed.id));
    QString error;
    EXPECT_FALSE(Apply(fixed.id, &error));
    // The message has to name the table, so that the user can tell which one is in the way.
    EXPECT_TRUE(error.contains(QStringLiteral("gz2026"))) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(SheetFile(fixed.id))); // refused before anything was touched
    EXPECT_EQ(IsApply(fixed.id), 1);
}

TEST_F(ApplyTest, CoverGetsATableButNoSheetFile)
{
    const int cover = AddCoverReport(home.session());
    ASSERT_TRUE(Apply(cover));
    EXPECT_TRUE(HasTable(QStringLiteral("fm2026")));
    EXPECT_EQ(IsApply(cover), 1);
    // A cover is still marked applied, so the flag alone does not prove that a sheet file exists.
    EXPECT_FALSE(QFileInfo::exists(SheetFile(cover)));
}

TEST_F(ApplyTest, RefusedTemplatesLeaveNothingBehind)
{
    // Each case pairs a label for the failure output with a change to a template that was just
    // added. The expectations are the same for all of them: an error text, no new table or index,
    // no applied flag and no sheet file.
    struct Case {
        const char *what;
        std::function<void(TConnection db, int report)> spoil;
    } cases[] = {
        {"reserved column name",
         [](TConnection c, int r) {
             // Differs from the table's own UnitCode only in case, which SQLite ignores when it
             // compares column names.
             AddColumn(c, r, {QStringLiteral("unitcode"), 2, 5, {}, 10});
         }},
        {"column name with a blank",
         [](TConnection c, int r) {
             AddColumn(c, r, {QStringLiteral("a b"), 4, 5});
         }},
        {"column name starting with a digit",
         [](TConnection c, int r) {
             AddColumn(c, r, {QStringLiteral("1a"), 4, 5});
         }},
        {"column name with a quote",
         [](TConnection c, int r) {
             // Pasted unescaped into CREATE TABLE, the quote would end the column name and the
             // rest would run as SQL. The check below that ReportM still exists would notice.
             AddColumn(c, r, {QStringLiteral("a\"); DROP TABLE ReportM; --"), 4, 5});
         }},
        {"duplicate column",
         [](TConnection c, int r) {
             // The template already has je, and to SQLite the two are the same name.
             AddColumn(c, r, {QStringLiteral("JE"), 4, 5});
         }},
        {"date without style",
         [](TConnection c, int r) {
             AddColumn(c, r, {QStringLiteral("rq"), 7, 5, {}, 0, 23});
         }},
        {"table name",
         [](TConnection c, int r) {
             Exec(c, QStringLiteral("UPDATE ReportM SET TableName='x y' WHERE Id=?"), {r});
         }},
        {"table name kept by SQLite",
         [](TConnection c, int r) {
             // SQLite reserves names that begin with sqlite_ in any mix of case, so the capital S
             // does not help.
             Exec(c, QStringLiteral("UPDATE ReportM SET TableName='Sqlite_gz2026' WHERE Id=?"), {r});
         }},
        {"table exists",
         [](TConnection c, int) { Exec(c, QStringLiteral("CREATE TABLE gz2026 (a INTEGER)"), {}); }},
        {"index name taken (fails after the table was made)",
         [](TConnection c, int) {
             // Index names are unique across a whole SQLite database, so this index on ReportCol
             // takes the name that gz2026 needs for its own.
             Exec(c, QStringLiteral("CREATE INDEX gz2026_unitidIndex ON ReportCol(Id)"), {});
         }},
        {"hidden Id missing",
         [](TConnection c, int r) {
             Exec(c, QStringLiteral("DELETE FROM ReportHiddenField WHERE ReportId=? AND FName='Id'"), {r});
         }},
    };
    for (const Case &c : cases) {
        TestHome caseHome;
        caseHome.createYear(2026);
        const FixedReport fixed = AddFixedReport(home.session());
        c.spoil(Budget(), fixed.id);
        // Read after spoiling, because one case creates gz2026 itself. Comparing with this value
        // accepts that table and still catches one left over from a refused call.
        const bool existedBefore = HasTable(QStringLiteral("gz2026"));
        QString error;
        EXPECT_FALSE(Apply(fixed.id, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_EQ(HasTable(QStringLiteral("gz2026")), existedBefore) << c.what;
        EXPECT_EQ(IsApply(fixed.id), 0) << c.what;
        EXPECT_FALSE(QFileInfo::exists(SheetFile(fixed.id))) << c.what;
        EXPECT_TRUE(HasTable(QStringLiteral("ReportM"))) << c.what;
        TAdoQuery q(Budget());
        // Looks at the indexes of gz2026 only, so the one put on ReportCol under a similar name
        // does not count.
        q.Open(QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='gz2026'"));
        EXPECT_TRUE(q.IsEmpty()) << c.what;
    }
}

TEST_F(ApplyTest, RunsInsideTheCallersTransaction)
{
    const FixedReport fixed = AddFixedReport(home.session());
    const FloatingReport floating = AddFloatingReport(home.session());
    // The table already has an Id of its own, so this second one turns the floating template into
    // one that is refused.
    AddColumn(Budget(), floating.id, {QStringLiteral("Id"), 1, 9});

    // The caller's rollback takes the applied table with it.
    {
        // Without a Commit, leaving the block rolls the transaction back.
        TTransaction caller(Budget());
        ASSERT_TRUE(Apply(fixed.id));
        // SQLite cannot nest BEGIN, so applying must work within the open transaction and may not
        // end it, even on success.
        EXPECT_TRUE(Budget()->InTransaction());
    }
    EXPECT_FALSE(HasTable(QStringLiteral("gz2026")));
    EXPECT_EQ(IsApply(fixed.id), 0);

    // A refused template does not spoil the caller's transaction.
    {
        TTransaction caller(Budget());
        ASSERT_TRUE(Apply(fixed.id));
        // The refusal may undo its own work only. gz2026, created earlier in the same transaction,
        // has to survive it and be there after the commit.
        EXPECT_FALSE(Apply(floating.id));
        EXPECT_TRUE(Budget()->InTransaction());
        caller.Commit();
    }
    EXPECT_TRUE(HasTable(QStringLiteral("gz2026")));
    EXPECT_FALSE(HasTable(QStringLiteral("ry2026")));
    EXPECT_EQ(IsApply(fixed.id), 1);
    EXPECT_EQ(IsApply(floating.id), 0);
}

TEST_F(ApplyTest, StatementsOfADataTable)
{
    const FloatingReport floating = AddFloatingReport(home.session());
    const QStringList statements = ReportTableStatements(floating.id, Budget());
    // One CREATE TABLE and seven indexes: two on the unit columns, two plain ones (sfzh and zw)
    // and three for the ID column. The table comes first and the ID indexes are the last three, at
    // 5 to 7.
    ASSERT_EQ(statements.size(), 8);
    EXPECT_TRUE(statements[0].startsWith(QStringLiteral("CREATE TABLE \"ry2026\"")));
    // the ID column's compare key, short form and 15-character numbers,
    // which the duplicate lookups probe
    EXPECT_EQ(statements.mid(5), IdCardIndexStatements(QStringLiteral("ry2026"), QStringLiteral("sfzh")));
    // SQLite uses an index on an expression only when the query contains the same expression, so
    // the text matters. With it, an ID typed with blanks around it or a small x meets the same
    // entry.
    EXPECT_TRUE(statements[5].contains(QStringLiteral("upper(trim(\"sfzh\"))")));
    EXPECT_TRUE(statements[0].contains(QStringLiteral("\"Id\" INTEGER PRIMARY KEY AUTOINCREMENT")));
    EXPECT_TRUE(statements[0].contains(QStringLiteral("\"sfzh\" VARCHAR(18)")));
    EXPECT_TRUE(statements[0].contains(QStringLiteral("\"csrq\" VARCHAR(10)")));
    // An empty text means that the table may be created; anything else is the message for the
    // user. No template has the id 4242.
    EXPECT_TRUE(CheckReportTable(floating.id, Budget()).isEmpty());
    EXPECT_FALSE(CheckReportTable(4242, Budget()).isEmpty());
    // Done last, as the checks above need a legal table name.
    Exec(Budget(), QStringLiteral("UPDATE ReportM SET TableName='sqlite_ry' WHERE Id=?"), {floating.id});
    EXPECT_EQ(CheckReportTable(floating.id, Budget()), QStringLiteral("报表数据表名不合法：sqlite_ry"));
    // A refused template gives no statements at all, so a caller cannot run half of them.
    EXPECT_TRUE(ReportTableStatements(floating.id, Budget()).isEmpty());
}

// Writes a mark into the cached file that no drawing would produce. If the mark is there after
// loading, the file was used; if it is gone, the sheet was drawn anew.
TEST_F(ApplyTest, TheSheetCachedWhileApplyingStaysValid)
{
    const FixedReport fixed = AddFixedReport(home.session());
    ASSERT_TRUE(Apply(fixed.id));
    {
        // A sheet of its own, gone before the load, so the mark can reach the loaded sheet only
        // through the file.
        TCell5 marked;
        ASSERT_EQ(marked.OpenFile(SheetFile(fixed.id), 0, 0), 1);
        marked.SetCellString(2, 9, 0, QStringLiteral("cached"));
        ASSERT_EQ(marked.SaveFile(SheetFile(fixed.id), 0, 0), 1);
    }
    // Marking the template applied (or packed) changes nothing that is drawn.
    ASSERT_NO_THROW(Budget()->Exec(QStringLiteral("UPDATE ReportM SET IsPack=1 WHERE Id=?"), {fixed.id}));
    TCell5 sheet;
    int first = 0, startRow = 0, tailRow = 0;
    ASSERT_TRUE(LoadReportToCell(sheet, fixed.id, false, first, startRow, tailRow, nullptr, 2026,
                                 TBudgetType::Budget, Budget(), 0));
    EXPECT_EQ(sheet.GetCellString(2, 9, 0), QStringLiteral("cached"));
    // The row positions have to come back from a cached sheet as well, not just from a fresh
    // drawing.
    EXPECT_EQ(startRow, 4);
    EXPECT_EQ(tailRow, 7);

    // A changed column width is a changed template.
    ASSERT_NO_THROW(Budget()->Exec(
        QStringLiteral("UPDATE ReportRowCol SET HeiOrWid=99 WHERE ReportId=? AND RowOrCol=2"), {fixed.id}));
    ASSERT_TRUE(LoadReportToCell(sheet, fixed.id, false, first, startRow, tailRow, nullptr, 2026,
                                 TBudgetType::Budget, Budget(), 0));
    // The lost mark shows that the old file was passed over, and the width of 99 that the new
    // drawing follows the changed template.
    EXPECT_EQ(sheet.GetCellString(2, 9, 0), QString());
    EXPECT_EQ(sheet.GetColWidth(1, 0), 99);
}

// The sheet files applying writes, byte for byte, for templates with merged
// and bordered head cells, a linked head cell, formats, fixed rows, plain,
// conditional and formula cells (within and across reports) and a list
// area (and, as data sheets, no area labels): drawing may get faster, the
// files it writes may not change. The
// revisions are pinned so that the cache stamp inside is the same in every
// run.
TEST_F(ApplyTest, SheetFilesKeepTheirBytes)
{
    // The ids enter the revisions pinned below, so adding the templates in another order can
    // change the expected bytes.
    const FixedReport fixed = AddFixedReport(home.session());
    const FloatingReport floating = AddFloatingReport(home.session());
    // A second template with its rows stored out of key order.
    const FixedReport second = AddFixedReport(home.session(), QStringLiteral("gz2"));
    Exec(Budget(),
         QStringLiteral("UPDATE ReportForm SET ShowStr='末行', EditCondition='(UnitType=\"行政\")' "
                        "WHERE ReportId=? AND EditType=2"),
         {second.id});
    // Reverses the row numbers: 1 becomes 9 and 2 becomes 8, so rows read in stored order would
    // come out upside down.
    Exec(Budget(), QStringLiteral("UPDATE ReportFiexedRow SET RowNum=10-RowNum WHERE ReportId=?"),
         {second.id});
    const struct {
        int id;
        qint64 size;
        const char *sha1;
    } cases[] = {{fixed.id, 4896, "4136b1ad7b2d957772ba1e1572acf415194a5e1f"},
                 {floating.id, 4834, "fc4fb5206c63e99202eabe136c4a7e23a6dedb64"},
                 {second.id, 4926, "62c95ce9f3ae0a710bec9b37e256542199516d9e"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        // Set after the edits above and before applying, which writes the stamp into the file. A
        // template with id 3 gets revision 4245.
        Exec(Budget(), QStringLiteral("UPDATE ReportRevision SET Revision=? WHERE ReportId=?"),
             {4242 + c.id, c.id});
        ASSERT_TRUE(Apply(c.id));
        QFile file(SheetFile(c.id));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Both checks let the loop go on, so one run shows the differences of all three files. An
        // intended change to the file format needs new sizes and hashes together.
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().toStdString(), c.sha1);
    }
}
