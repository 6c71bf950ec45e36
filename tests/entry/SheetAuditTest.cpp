#include "EntryFixture.h"

#include "core/Reference.h"
#include "entry/IdCard.h"
#include "entry/SheetAudit.h"
#include "platform/Gbk.h"
#include "platform/Messages.h"

#include <QFile>
#include <QTest>

namespace
{
QString ReadListing(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? FromGbk(f.readAll()) : QString();
}

const QString kOther = "110101198001010029";
const QString kMine = "110101198001010010";
const QString kOld15 = "110101850101003";    // 孙八's old number
const QString kNew18 = "110101198501010033"; // ... and the same number in 18 digits
} // namespace

TEST(SheetAuditTexts, IntegerAndDecimalCodes)
{
    const struct {
        const char *text;
        bool budget;
        int integer;
        int decimal;
    } cases[] = {
        {"32767", false, 0, 0}, {"-32767", false, 0, 0},
        {"32768", false, 2, 0}, {"-32768", false, 1, 0},
        {"-1", true, 1, 4},     {"007", true, 0, 0},
        {"000007", true, 2, 0}, {"12.345", true, 3, 3},
        {"1.2.3", true, 3, 3},  {"123456789012345", true, 2, 2},
        {"12a", true, 3, 1},    {" +5 ", true, 0, 0},
        {"", true, 0, 0},       {"-", false, 0, 0},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(CheckIntegerText(k.text, k.budget), k.integer) << k.text;
        EXPECT_EQ(CheckDecimalText(k.text, 2, k.budget), k.decimal) << k.text;
    }
}

class SheetAuditWindowTest : public ::testing::Test
{
protected:
    EntryWorld world;
    ScriptedAnswerer &messages() { return world.home.messages(); }
};

// The same number stored for another unit is found only by the audit of the
// save: the save stops, the listing names that unit, the stored rows stay.
TEST_F(SheetAuditWindowTest, ADuplicateInAnotherUnitStopsTheSave)
{
    world.addListRow(world.outside, 1, "李四", 800, 100, "科长", kOther);
    world.addListRow(world.inside, 1, "张三", 1000, 200, "处长", kMine);
    EntryWindow w(world, world.inside);
    w.openReport("ry");
    w.cell().SelectRange(1, 3, 9, 3);
    w.click(w.form.tbEdit);
    w.type(3, 3, kOther);
    w.type(5, 3, "1500");
    w.click(w.form.tbSave);

    const QString listing = world.home.file("Error/机关本级[001001]2 人员情况表错误数据.txt");
    EXPECT_EQ(messages().lastText(), "请打开" + listing + "文件！");
    EXPECT_TRUE(ReadListing(listing).contains(
        "序号第1行[身份证号]与单位[001002 京外单位]中[姓名]为 \"张三\" 的重复！"))
        << ReadListing(listing).toStdString();
    EXPECT_EQ(world.rows("ry2026", world.inside, {"sfzh", "jbgz"}), QStringList({kMine + "|1000"}));
    EXPECT_NE(w.form.EditState(), kBrowsing) << "the entries stay open for correction";

    // Corrected, the save goes through and the listing goes away.
    w.type(3, 3, kMine);
    w.click(w.form.tbSave);
    EXPECT_EQ(messages().lastText(), "保存成功！");
    EXPECT_FALSE(QFile::exists(listing));
    EXPECT_EQ(world.rows("ry2026", world.inside, {"sfzh", "jbgz"}), QStringList({kMine + "|1500"}));
}

// On a list sheet: duplicates within the sheet name both rows, a number in
// another list report of the same unit counts, unknown X-numbers pass, empty
// numbers become 0, and a possible same person asks before a save only.
TEST_F(SheetAuditWindowTest, ListSheetAuditFindsWhatThePackerWould)
{
    world.addListRow(world.inside, 1, "张三", 1000, 200, "处长", kMine);
    world.addListRow(world.inside, 2, "王五", 800, 100, "科长", "X0001");
    world.addListRow(world.inside, 3, "孙八", 800, 100, "科长", kOld15);
    EntryWindow w(world, world.inside);
    w.openReport("ry");

    TSheetAuditState state;
    state.UnitId = world.inside;
    state.UnitCode = "001001";
    state.UnitName = "机关本级";
    state.UnitType = "01";
    state.TableName = "ry2026";
    state.ReportId = w.form.Sheet().FReportId;
    state.RepType = 1;
    state.StartRow = w.form.Sheet().FStartRow;
    state.TabCaption = "人员";
    state.FirstDataRow = w.form.Sheet().FFirstDataRow;
    state.LastDataRow = w.form.Sheet().FLastDataRow;
    state.RowCount = w.form.Sheet().FRowCount;
    state.Db = world.db;
    state.BusinessYear = 2026;
    state.YearId = world.home.session().YearId;
    state.Columns = w.form.Sheet().FColumns;
    TCell5 &cell = w.cell();
    const int first = state.FirstDataRow;

    TSheetAuditResult r = CheckFloatData(cell, state, true);
    EXPECT_TRUE(r.Passed) << ReadListing(r.ListingFile).toStdString();
    EXPECT_FALSE(r.ShowListing());

    // Same number twice on the sheet, an empty amount.
    cell.SetCellString(3, first + 1, -1, kMine);
    cell.SetCellString(5, first + 1, -1, "");
    r = CheckFloatData(cell, state, true);
    EXPECT_FALSE(r.Passed);
    QString text = ReadListing(r.ListingFile);
    EXPECT_TRUE(text.contains("序号第1行[身份证号]与第2行重复！")) << text.toStdString();
    EXPECT_TRUE(text.contains("序号第2行[身份证号]与第1行重复！"));
    EXPECT_DOUBLE_EQ(cell.GetCellNumber(5, first + 1), 0);
    EXPECT_TRUE(cell.IsCellNumber(5, first + 1));

    // The 18-digit form of 孙八's number in another of the unit's reports:
    // a warning that asks only when saving edited rows.
    cell.SetCellString(3, first + 1, -1, "X0001");
    world.addListRow(world.outside, 1, "孙八", 1, 1, "科长", kNew18);
    r = CheckFloatData(cell, state, true);
    EXPECT_TRUE(r.Passed) << ReadListing(r.ListingFile).toStdString();
    EXPECT_TRUE(r.PossibleSame);
    EXPECT_FALSE(r.AskContinue);
    text = ReadListing(r.ListingFile);
    EXPECT_TRUE(text.contains("可能为同一人！")) << text.toStdString();
    state.EditState = 1;
    state.Saving = true;
    state.EditFirst = first;
    state.EditLast = state.LastDataRow;
    EXPECT_TRUE(CheckFloatData(cell, state, false).AskContinue);
}

// An empty list sheet while browsing passes without a listing.
TEST_F(SheetAuditWindowTest, AnEmptyListPassesWithoutAListing)
{
    EntryWindow w(world, world.inside);
    w.openReport("ry");
    w.click(w.form.tbCheck);
    EXPECT_EQ(messages().lastText(), "审核结束！");
    EXPECT_FALSE(QFile::exists(world.home.file("Error/机关本级[001001]2 人员情况表错误数据.txt")));
}

// The year-wide lookup finds a stored number by its own key and by the
// 15/18 twin in either direction, each stored row once, also in a year
// whose tables predate the index of 15-character numbers.
TEST_F(SheetAuditWindowTest, StoredNumbersAreFoundByKeyAndByTheirTwin)
{
    const QString old15 = QStringLiteral("110101700101002");
    world.addListRow(world.outside, 1, "甲", 1, 1, "科长", old15);
    world.addListRow(world.outside, 2, "乙", 1, 1, "科长", kOther);
    world.addListRow(world.outside, 3, "孙八", 1, 1, "科长", kNew18);
    const QStringList keys{IdCard15To18(old15), kOther, kOld15,
                           IdCard15To18(QStringLiteral("110101700101019"))};
    auto found = [&] {
        QStringList out;
        for (const StoredIdCard &s : FindStoredIdCards(world.db, world.home.session().YearId, keys, {}))
            out << s.PersonName + u':' + s.IdNo;
        out.sort();
        return out;
    };
    const QStringList expected{QStringLiteral("乙:") + kOther, QStringLiteral("孙八:") + kNew18,
                               QStringLiteral("甲:") + old15};
    EXPECT_EQ(found(), expected);

    world.db->Exec("DROP INDEX ry2026_sfzh_Id15", {});
    EXPECT_EQ(found(), expected);
    EXPECT_EQ(world.db->Value("SELECT count(*) FROM sqlite_master WHERE name='ry2026_sfzh_Id15'").toInt(), 1)
        << "the index comes back";

    // A year without 15-character numbers skips their probes and finds the rest.
    world.db->Exec("DELETE FROM ry2026 WHERE sfzh=?", {old15});
    EXPECT_EQ(found(), QStringList({QStringLiteral("乙:") + kOther, QStringLiteral("孙八:") + kNew18}));
}
