// Taking a unit's staff list over from the year before, as a user does it
// in the data-entry window (导入内部数据).

#include "ImportFixture.h"

#include "core/FaultInjection.h"
#include "core/Public.h"
#include "platform/Gbk.h"

#include <QStringDecoder>

namespace
{
using importfixture::FileHash;
using importfixture::IdNumber;

// unitRows reads these columns in this order, so the expected strings below depend on it:
// "1|张三|…|处长|1000|200|1|1980-01-05|处级" has xh first and bzzw last. The columns hj and rs are left
// out.
const QStringList kColumns{"xh", "xm", "sfzh", "zw", "jbgz", "jt", "sfzz", "csrq", "bzzw"};
const QString kListing = QStringLiteral("Error/机关本级[001001]导入错误数据.txt");

// The import settings are left out of SetUp, so each test decides whether there are any and which
// columns they pair.
class EarlierImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come first: it creates the file and sets world.sourceFile, which addSourceRows
        // opens.
        world.createSourceYear();
        // Shuffled on purpose: rows come in the order of their serial numbers.
        world.addSourceRows({
            {3, "王五", IdNumber(3), "科长", QVariant(), 50.5, 0, "1985年02月03日", "科级"},
            {1, "张三", IdNumber(1), "处长", 1000, 200, 1, "1980年01月05日", "处级"},
            {2, "李四", "123", "新职务", 800, 0, 0, "1981年01月01日", "不存在"},
            {4, "赵六", IdNumber(4), "处长", 900, 0, 1, "1982年01月01日", "处级"},
            {5, "X某", "X0001", "处长", 700, 0, 1, "1983年01月01日", "处级"},
            {6, "周九", IdNumber(6), "处长", 600, 0, 1, "", "处级"},
            {1, "外人", IdNumber(9), "处长", 1, 0, 1, "1980年01月01日", "处级", "001002"},
        });
        // Another unit already holds number 4 and the unknown number X0001.
        world.addListRow(world.outside, 1, "钱七", 100, 0, "处长", IdNumber(4));
        // The two rows of the other unit test both outcomes of a repeated number. 赵六 comes with
        // number 4 and is expected among the duplicates, while X某 comes with X0001 and is expected
        // to be stored.
        world.addListRow(world.outside, 2, "孙八", 100, 0, "处长", "X0001");
        // The row an import replaces. Because it exists, the click asks whether to delete the
        // present data first, and its name 旧 shows whether it is still there.
        world.db->Exec("INSERT INTO rk2026 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm) VALUES (?, "
                       "'001001', 0, 0, 1, '旧')",
                       {world.inside});
        // Taken after the last write to the source. A test that changes the source rows itself, as
        // the one on typed values does, cannot compare against this hash and so does not call
        // expectNoLeftovers.
        sourceHash = FileHash(world.sourceFile);
    }

    // Gives one string per stored row, with the fields joined by '|'. Id breaks ties between equal
    // serial numbers, so the order is fixed and two calls can be compared before and after a
    // click.
    QStringList unitRows() const
    {
        TAdoQuery q(world.db);
        q.Open(QStringLiteral("SELECT %1 FROM rk2026 WHERE UnitId=? ORDER BY xh, Id").arg(kColumns.join(',')),
               {world.inside});
        QStringList out;
        for (q.First(); !q.Eof(); q.Next()) {
            QStringList values;
            for (int i = 0; i < kColumns.size(); ++i)
                values << q.Fields(i).toString();
            out << values.join('|');
        }
        return out;
    }

    // Nothing of an import stays behind on the year's connection.
    void expectNoLeftovers()
    {
        // temp.sqlite_master lists the temporary objects of this one connection, so a staging
        // table that was not dropped is counted here. The next check looks for the source file
        // still attached under its schema name.
        EXPECT_EQ(world.db->Value("SELECT count(*) FROM temp.sqlite_master").toInt(), 0);
        EXPECT_EQ(world.db->Value("SELECT count(*) FROM pragma_database_list WHERE name='pm_import_source'")
                      .toInt(),
                  0);
        EXPECT_EQ(FileHash(world.sourceFile), sourceHash) << "the other year's file is never written";
    }

    // An answer has to be queued before the click that raises the question, since the click
    // returns only after the import has run.
    ScriptedAnswerer &messages() { return world.home.messages(); }

    // Members are destroyed in reverse order, so the world outlives the other members.
    ImportWorld world;
    OpenedFiles opened;
    QByteArray sourceHash;
};

// Of the seven source rows, 外人 belongs to unit 001002 and is left out. 张三, 王五 and X某 are stored,
// while 李四, 赵六 and 周九 are rejected.
TEST_F(EarlierImportTest, ImportsConvertedRowsAndPutsRejectedOnesBelowThemWithTheirListing)
{
    world.addImportSettings();
    EntryWindow w(world, world.inside);
    w.openReport("rk");
    EXPECT_TRUE(w.form.tbInImport->isVisible());
    ASSERT_TRUE(w.form.tbInImport->isEnabled());
    messages().queueYesNo(true);
    w.click(w.form.tbInImport);

    EXPECT_EQ(messages().texts(MessageKind::Question),
              QStringList{"该单位本报表中已有数据,是否删除数据后继续导入?"});
    EXPECT_EQ(messages().lastText(), "导入结束！");
    // Dates go from style 12 to the target's style 22, an empty amount is 0,
    // accepted rows are numbered 1, 2, 3 in the source's order.
    EXPECT_EQ(unitRows(), QStringList({
                              "1|张三|" + IdNumber(1) + "|处长|1000|200|1|1980-01-05|处级",
                              "2|王五|" + IdNumber(3) + "|科长|0|50.5|0|1985-02-03|科级",
                              "3|X某|X0001|处长|700|0|1|1983-01-01|处级",
                          }));
    // 新职务 comes with 李四, whose ID number and standard duty are both refused. An unknown duty is
    // added to the list, whereas an unknown standard duty is an error.
    EXPECT_EQ(world.dutyCount("新职务"), 1) << "the duty of a rejected row joins the list";

    // The rejected rows stand below the stored ones, open for correction.
    EXPECT_EQ(w.form.Sheet().FRowCount, 3);
    EXPECT_EQ(w.form.EditState(), kRowsAdded);
    // The three stored rows fill FStartRow to FStartRow + 2, so the first rejected row is at
    // FStartRow + 3. FEditLast is inclusive, which makes first + 2 the third rejected row.
    const int first = w.form.Sheet().FStartRow + 3;
    EXPECT_EQ(w.form.Sheet().FEditFirst, first);
    EXPECT_EQ(w.form.Sheet().FEditLast, first + 2);
    QStringList shown;
    // Columns 1 to 3 hold the serial number, name and ID number. Numbering goes on from the stored
    // rows in source order, so source rows 2, 4 and 6 become 4, 5 and 6.
    for (int r = first; r <= first + 2; ++r)
        shown << w.cell().GetCellString(1, r) + '|' + w.cell().GetCellString(2, r) + '|' +
                     w.cell().GetCellString(3, r);
    EXPECT_EQ(shown, QStringList({"4|李四|123", "5|赵六|" + IdNumber(4), "6|周九|" + IdNumber(6)}));
    // While rejected rows wait on the sheet they can be saved, but a second import cannot be
    // started.
    EXPECT_TRUE(w.form.tbSave->isEnabled());
    EXPECT_FALSE(w.form.tbInImport->isEnabled());

    const QString listing = world.home.file(kListing);
    EXPECT_EQ(opened.files, QStringList{listing});
    // Duplicates come first, each with the row that already holds the number and then the imported
    // one. The row numbers in the second part are those on the sheet: 李四 is row 4 there, not 2 as
    // in the source.
    EXPECT_EQ(ListingLines(listing),
              QStringList({
                  "  ★以下身份证号码重复，请在报表中修改数据后保存，否则不保存错误数据:",
                  "001002 京外单位,钱七," + IdNumber(4),
                  "001001 机关本级,赵六," + IdNumber(4),
                  "★以下数据是错误的数据，请在报表中修改数据后保存，否则不保存错误数据:",
                  "序号第4行 [身份证号]不合法(可能有非法字符、生日错误或长度不合法等错误)、[标准职务]不合法",
                  "序号第6行 [出生日期]不合法",
              }));
    expectNoLeftovers();
}

// Every imported value passes the checks a typed one passes; a value that
// fails goes to the listing with its reason and its row waits on the sheet.
// A formula reading the report that cannot be computed is listed too.
TEST_F(EarlierImportTest, ImportedValuesPassTheChecksOfTypedValues)
{
    // Gives the fixed report a formula that sums column 99999 of "rk". No such column exists,
    // which produces the last line of the expected listing.
    fixture::AddCellTerm(world.conn, world.fixed.id, world.fixed.formCross, 1, world.rkId, 99999, -1, "sum",
                         {});
    {
        // The block ends this connection before addSourceRows opens its own on the same file.
        TDatabase source;
        ASSERT_TRUE(source.Open(world.sourceFile));
        source.Exec("DELETE FROM rk2025");
    }
    const double noisy = 1000.1 + 200.2; // 1200.3000000000002 as stored
    // Rows 2, 3, 4, 5 and 7 each break one check. Number 14 stands in for 4, which 钱七 holds and
    // which would add a duplicates section. The name in row 5 has 11 characters but takes 22 bytes
    // in GBK, over the limit of 20.
    world.addSourceRows({
        {1, "张三", IdNumber(1), "处长", 1000, 200, 1, "1980年01月05日", "处级", "001001", 5},
        {2, "负数", IdNumber(2), "处长", -5, 0, 1, "1980年01月05日", "处级"},
        {3, "小数", IdNumber(3), "处长", 1, 1.234, 1, "1980年01月05日", "处级"},
        {4, "大数", IdNumber(14), "处长", 1, 0, 1, "1980年01月05日", "处级", "001001", 40000},
        {5, "张三张三张三张三张三张", IdNumber(5), "处长", 1, 0, 1, "1980年01月05日", "处级"},
        {6, "零头", IdNumber(6), "处长", noisy, 0, 1, "1980年01月05日", "处级"},
        {7, "文字", IdNumber(7), "处长", QStringLiteral("abc"), 0, 1, "1980年01月05日", "处级"},
    });
    // The default settings do not pair rs, and without it the 40000 of row 4 would not be imported
    // or checked.
    world.addImportSettings({"xm", "sfzh", "zw", "jbgz", "jt", "sfzz", "csrq", "bzzw", "rs"});
    EntryWindow w(world, world.inside);
    w.openReport("rk");
    messages().queueYesNo(true);
    w.click(w.form.tbInImport);

    EXPECT_EQ(messages().lastText(), "导入结束！");
    EXPECT_EQ(unitRows(), QStringList({
                              "1|张三|" + IdNumber(1) + "|处长|1000|200|1|1980-01-05|处级",
                              "2|零头|" + IdNumber(6) + "|处长|1200.3|0|1|1980-01-05|处级",
                          }))
        << "binary noise of a stored amount is no extra decimal";
    // Source rows 1 and 6 are stored as 1 and 2, so the refused rows 2, 3, 4, 5 and 7 are listed
    // as 3 to 7. The formula error follows the row errors.
    EXPECT_EQ(
        ListingLines(world.home.file(kListing)),
        QStringList({
            "★以下数据是错误的数据，请在报表中修改数据后保存，否则不保存错误数据:",
            "序号第3行 [基本工资]数据不能为负数！",
            "序号第4行 [津贴]数据小数位不能超过2位！",
            "序号第5行 [人数]数据不能大于 32767！",
            "序号第6行 [姓名]数据长度不能超过20位！",
            "序号第7行 [基本工资]数据字符非法！",
            QString(
                "报表【%1 工资统计表】第【人数】列第3行表格的计算公式无法计算：引用的列(编号99999)不存在!")
                .arg(world.fixed.id),
        }));
    const int first = w.form.Sheet().FStartRow + 2;
    EXPECT_EQ(w.form.Sheet().FEditFirst, first);
    EXPECT_EQ(w.form.Sheet().FEditLast, first + 4);
    // Column 5 is jbgz and first + 4 is the last of the five refused rows, 文字.
    EXPECT_EQ(w.cell().GetCellString(5, first + 4), "abc") << "a refused number is shown as it came";
}

// No answer is queued, because each refusal has to come before the question about deleting the
// unit's data.
TEST_F(EarlierImportTest, RefusalsChangeNothing)
{
    // The years fail in different ways: 2020 is not registered at all, 2024 is registered without
    // a file, and 2023 has a file that is no database.
    QFile junk(world.home.file("2023Y_Querrin.mdb"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("this is not a database, only text that looks nothing like one");
    junk.close();
    world.sys->Exec(
        "INSERT INTO OperationDatabase (CurYear, DataType, DataPath) VALUES (2024, 1, '2024Y_Querrin.mdb')",
        {});
    world.sys->Exec(
        "INSERT INTO OperationDatabase (CurYear, DataType, DataPath) VALUES (2023, 1, '2023Y_Querrin.mdb')",
        {});
    const struct {
        int sourceYear; // 0: no settings
        const char *sourceTable;
        const char *message;
    } cases[] = {
        {0, "", "未定制导入设置，不能导入数据！"},     {2020, "rk2025", "源数据库不存在！"},
        {2024, "rk2025", "源数据库不存在或连接失败!"}, {2023, "rk2025", "源数据库不存在或连接失败!"},
        {2025, "ry2025", "源数据库中无导入的数据！"},
    };
    EntryWindow w(world, world.inside);
    w.openReport("rk");
    const QStringList before = unitRows();
    for (const auto &c : cases) {
        // The settings are replaced while the window stays open, so each click has to read them
        // afresh.
        world.sys->Exec("DELETE FROM ImportSet", {});
        if (c.sourceYear)
            world.sys->Exec(
                "INSERT INTO ImportSet (AimYear, AimDataType, AimRepTab, AimColName, SourceYear, "
                "SourceDataType, SourceRepTab, SourceColName) VALUES (2026, 1, 'rk2026', 'xm', ?, "
                "1, ?, 'xm')",
                {c.sourceYear, QString::fromLatin1(c.sourceTable)});
        messages().clear();
        w.click(w.form.tbInImport);
        // Comparing the whole list also shows that no question was asked.
        EXPECT_EQ(messages().texts(), QStringList{QString::fromUtf8(c.message)}) << c.sourceYear;
        EXPECT_EQ(unitRows(), before);
        EXPECT_EQ(w.form.EditState(), kBrowsing);
    }
    // The unit has no rows in the source at all.
    world.sys->Exec("DELETE FROM ImportSet", {});
    world.addImportSettings();
    // The source is searched by unit code, and no source row has 001009. The code is changed in
    // the system database and in the year's rows before the second window opens.
    world.sys->Exec("UPDATE Unit SET UnitCode='001009' WHERE ID=?", {world.inside});
    world.db->Exec("UPDATE rk2026 SET UnitCode='001009'", {});
    EntryWindow moved(world, world.inside);
    moved.openReport("rk");
    messages().clear();
    moved.click(moved.form.tbInImport);
    EXPECT_EQ(messages().texts(), QStringList{"源数据库中无导入的数据！"});
    // Covers all the refusals above: none of them opened a listing.
    EXPECT_TRUE(opened.files.isEmpty());
    expectNoLeftovers();
}

TEST_F(EarlierImportTest, AnsweringNoKeepsTheUnitsRows)
{
    world.addImportSettings();
    EntryWindow w(world, world.inside);
    w.openReport("rk");
    const QStringList before = unitRows();
    messages().queueYesNo(false);
    w.click(w.form.tbInImport);
    EXPECT_EQ(unitRows(), before);
    // Duties are added only after the user agrees to the import, so a refusal leaves the duty list
    // alone too.
    EXPECT_EQ(world.dutyCount("新职务"), 0);
    EXPECT_EQ(messages().texts(MessageKind::Info), QStringList());
    EXPECT_FALSE(QFile::exists(world.home.file(kListing)));
    expectNoLeftovers();
}

// In both cases the pair for zw is valid, so there is a new duty, 新职务, that the failure has to
// undo along with the deleted rows.
TEST_F(EarlierImportTest, AFailedImportLeavesTheUnitsRowsAndDutiesAsTheyWere)
{
    const struct {
        QStringList targets, sources;
    } cases[] = {
        // A column the report no longer has.
        {{"zw", "gone"}, {"zw", "xm"}},
        // A column the source table no longer has.
        {{"zw", "xm"}, {"zw", "gone"}},
    };
    EntryWindow w(world, world.inside);
    w.openReport("rk");
    const QStringList before = unitRows();
    for (const auto &c : cases) {
        world.sys->Exec("DELETE FROM ImportSet", {});
        for (int i = 0; i < c.targets.size(); ++i)
            world.sys->Exec(
                "INSERT INTO ImportSet (AimYear, AimDataType, AimRepTab, AimColName, SourceYear, "
                "SourceDataType, SourceRepTab, SourceColName) VALUES (2026, 1, 'rk2026', ?, 2025, "
                "1, 'rk2025', ?)",
                {c.targets[i], c.sources[i]});
        messages().clear();
        messages().queueYesNo(true);
        w.click(w.form.tbInImport);
        EXPECT_EQ(messages().texts(MessageKind::Error), QStringList{"导入失败！"})
            << c.targets.join(',').toStdString();
        EXPECT_EQ(unitRows(), before);
        EXPECT_EQ(world.dutyCount("新职务"), 0) << "duties go back with the rows";
        EXPECT_FALSE(QFile::exists(world.home.file(kListing)));
        // The same window serves both cases, so it has to be back in browsing state for the second
        // click.
        EXPECT_EQ(w.form.EditState(), kBrowsing);
        expectNoLeftovers();
    }
}
// A source that cannot be read is no year without data: counting the unit's
// rows fails, the window says why, and nothing is written.
TEST_F(EarlierImportTest, AFailedCountOfTheSourceRowsIsShownNotTakenForNoData)
{
    world.addImportSettings();
    EntryWindow w(world, world.inside);
    w.openReport("rk");
    const QStringList before = unitRows();
    messages().clear();
    {
        // The fault matches on the text of the statement. If that wording changes, Fired() fails
        // here and shows that the count was not reached. The block ends the fault before unitRows
        // runs its own queries.
        const TStatementFault fault(1, {},
                                    QStringLiteral("select count(*) from pm_import_source.\"rk2025\""));
        w.click(w.form.tbInImport);
        ASSERT_TRUE(fault.Fired());
    }
    // A single message means the failed count stopped the import before the question was asked.
    ASSERT_EQ(messages().messages().size(), 1) << messages().texts().join(" / ").toStdString();
    const ScriptedAnswerer::Message &shown = messages().messages().constFirst();
    EXPECT_EQ(shown.kind, MessageKind::Error);
    // This text ends in a half-width "!", unlike the "导入失败！" of an import that fails after the
    // question.
    EXPECT_EQ(shown.text, QStringLiteral("导入失败!"));
    EXPECT_EQ(shown.reason, TStatementFault::ErrorText(1));
    EXPECT_EQ(unitRows(), before);
    expectNoLeftovers();
}
} // namespace
