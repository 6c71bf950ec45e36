// Taking a staff list over from another system's archive of two recordsets
// (数据导入), and the archive and its XML as outside input.

#include "ImportFixture.h"

#include "core/Public.h"
#include "entry/UntImport.h"
#include "entry/XmlImport.h"
#include "tests/support/TestFiles.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimer>

#include <zip.h>

namespace
{
using importfixture::Employee;
using importfixture::IdNumber;

QByteArray UnitsXml(const QList<QStringList> &units)
{
    return WriteXmlRecordset(importfixture::Units(units));
}

QByteArray EmployeesXml(const QList<Employee> &list)
{
    return WriteXmlRecordset(importfixture::Employees(list));
}

const QList<QStringList> kOneUnit{{"E01", "外部单位", "", "1"}, {"E01001", "外部下级", "E01", "2"}};
const QList<Employee> kTwoEmployees{
    {"E01", IdNumber(21), "甲", "处长", "2001-01-01", "", "处级", "", "", ""},
    {"E01", IdNumber(22), "乙", "处长", "2001-01-01", "", "处级", "", "", ""},
};

// An archive whose one entry carries a folder part, written without a password.
void WritePathArchive(const QString &file, const QByteArray &units, const QByteArray &employees)
{
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(file).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const auto &[name, data] : {std::pair<const char *, const QByteArray *>{"Enterprise.xml", &units},
                                     {"../Employee.xml", &employees}}) {
        zip_source_t *source = zip_source_buffer(zip, data->constData(), zip_uint64_t(data->size()), 0);
        ASSERT_GE(zip_file_add(zip, name, source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(zip), 0);
}

TEST(XmlRecordset, ReadsWhatIsWrittenAndRefusesWhatIsNotARecordset)
{
    TXmlRecordset written = importfixture::Employees(
        {{"E01", IdNumber(1), "张三", "处长", "2001-03-01T00:00:00", "", "处级", "是", "12", "1500.5"}});
    TXmlRecordset read;
    QString error;
    ASSERT_TRUE(ParseXmlRecordset(WriteXmlRecordset(written), read, &error)) << error.toStdString();
    EXPECT_EQ(read.Fields, written.Fields);
    ASSERT_EQ(read.Rows.size(), 1);
    EXPECT_EQ(read.Value(0, "name"), "张三");
    EXPECT_EQ(read.Value(0, "CurUseArea"), "") << "an absent attribute is a null";
    EXPECT_FALSE(read.Present[0][read.FieldIndex("CurUseArea")]);
    EXPECT_EQ(read.Value(0, "MonthWageIn98"), "1500.5");

    const QByteArray good = WriteXmlRecordset(written);
    const QByteArray bad[] = {
        good.left(good.size() / 2),
        "not xml at all",
        "<?xml version='1.0'?><!DOCTYPE x [<!ENTITY a 'aaaa'>]><xml>&a;</xml>",
        QByteArray(good).replace("Name=", "Alias="),
        "<xml xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'><rs:data><z:row "
        "a='1'/></rs:data></xml>",
    };
    for (const QByteArray &data : bad) {
        error.clear();
        EXPECT_FALSE(ParseXmlRecordset(data, read, &error)) << data.left(60).toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(read.Rows.isEmpty());
    }
}

TEST(XmlImport, StartOfWorkKeepsYearAndMonth)
{
    const struct {
        const char *text, *expected;
    } cases[] = {
        {"2001年3月", "2001-03"},
        {"2001年03月", "2001-03"},
        {"2001年3月5日", "2001-03"},
        {"2001-03-15", "2001-03"},
        {"2001-03-01T00:00:00", "2001-03"},
        {"2001-3", "2001-03"},
        {"2001年13月", ""},
        {"01-03-15", ""},
        {"abc", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StartOfWork(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
}

TEST(XmlImport, ArchivesAreReadWithEitherPasswordAndRefusedWhenTheyAreNotWhatTheySeem)
{
    TestHome home;
    QTemporaryDir dir;
    const QByteArray units = UnitsXml(kOneUnit);
    const QByteArray employees = EmployeesXml(kTwoEmployees);
    const QString pack = PackPasswordSetting();
    const QString key = CipherKeySetting();
    const QString illegal = QStringLiteral("请选择合法的导入文件！");
    int n = 0;
    auto archive = [&](const QList<QPair<QString, QByteArray>> &entries, const QString &password) {
        const QString file = dir.filePath(QStringLiteral("a%1.zip").arg(++n));
        importfixture::WriteArchive(file, entries, password);
        return file;
    };
    const QString truncated = [&] {
        const QString file = archive({{"Enterprise.xml", units}, {"Employee.xml", employees}}, pack);
        QFile f(file);
        f.open(QIODevice::ReadWrite);
        f.resize(f.size() / 2);
        return file;
    }();
    const QString pathNames = dir.filePath(QStringLiteral("path.zip"));
    WritePathArchive(pathNames, units, employees);
    const QString notZip = dir.filePath(QStringLiteral("plain.zip"));
    {
        QFile f(notZip);
        f.open(QIODevice::WriteOnly);
        f.write(units);
    }

    const struct {
        QString file;
        int year;
        QString refusal; // empty: read
    } cases[] = {
        {archive({{"Enterprise.xml", units}, {"Employee.xml", employees}}, pack), 2026, {}},
        {archive({{"abc_Enterprise.xml", units}, {"x_Employee.xml", employees}}, key), 2026, {}},
        {archive({{"Enterprise.xml", units}, {"Employee.xml", employees}}, "WrongPasswordOfTwenty"), 2026,
         illegal},
        {archive({{"Enterprise.xml", units}, {"Employee.xml", employees}}, pack), 2007, illegal},
        {truncated, 2026, illegal},
        {pathNames, 2026, illegal},
        {notZip, 2026, illegal},
        {archive({{"Enterprise.xml", units}, {"Employee.xml", QByteArray(65 * 1024 * 1024, ' ')}}, pack),
         2026, illegal},
        {archive({{"Enterprise.xml", units}, {"Staff.xml", employees}}, pack), 2026,
         "导入文件中无单位或员工信息！"},
        {archive({{"Enterprise.xml", units}, {"Employee.xml", employees.left(employees.size() - 40)}}, pack),
         2026, "导入文件的格式不正确，不能导入！"},
        {archive({{"Enterprise.xml", UnitsXml({{"E01", "外部单位", "", "2"}})}, {"Employee.xml", employees}},
                 pack),
         2026, "导入文件中无单位信息！"},
        {archive({{"Enterprise.xml", units}, {"Employee.xml", EmployeesXml({})}}, pack), 2026,
         "导入文件中无导入的数据！"},
    };
    // Unpacked under the program folder, where the next start finds what a
    // killed run left, never in the system's temporary folder.
    const NoSystemTempFolder noSystemTemp;
    for (const auto &c : cases) {
        const TImportArchive read = ReadImportArchive(c.file, c.year);
        EXPECT_EQ(read.Refusal.section(QStringLiteral("\r\n"), 0, 0), c.refusal) << c.file.toStdString();
        if (c.refusal.isEmpty()) {
            EXPECT_EQ(read.OnlyUnitCode, "E01");
            EXPECT_EQ(read.OnlyUnitName, "外部单位");
            EXPECT_EQ(read.Employees.Rows.size(), 2);
        }
    }
    EXPECT_TRUE(QDir(home.file("Temp")).isEmpty()) << "nothing lands in the program folder";
    EXPECT_TRUE(UnpackFoldersIn(GetAppPath()).isEmpty());
}

class XmlImportWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.addListRow(world.outside, 1, "钱七", 100, 0, "处长", IdNumber(4));
        world.db->Exec("INSERT INTO yg2026 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm) VALUES (?, "
                       "'001001', 0, 0, 1, '旧')",
                       {world.inside});
        savedChooseFile = TFrmImport::ChooseFile;
        savedChooseUnit = TFrmImport::ChooseArchiveUnit;
        TFrmImport::ChooseFile = [this](QWidget *) { return chosenFile; };
    }
    void TearDown() override
    {
        TFrmImport::ChooseFile = savedChooseFile;
        TFrmImport::ChooseArchiveUnit = savedChooseUnit;
    }
    decltype(TFrmImport::ChooseFile) savedChooseFile;
    decltype(TFrmImport::ChooseArchiveUnit) savedChooseUnit;

    QStringList unitRows() const
    {
        return world.rows("yg2026", world.inside,
                          {"xh", "xm", "sfzh", "zw", "bzzw", "sfsj", "gzsj", "mj", "gl", "gz98"});
    }

    // Clicks 导入… in the window and works the dialog with `steps`.
    void runDialog(EntryWindow &w, const std::function<void(TFrmImport &)> &steps)
    {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(FrmImport);
            ran = true;
            steps(*FrmImport);
            if (FrmImport && FrmImport->isVisible())
                QTest::mouseClick(FrmImport->bbtCancel, Qt::LeftButton);
        });
        w.click(w.form.tbOutImport);
        EXPECT_TRUE(ran);
    }

    ScriptedAnswerer &messages() { return world.home.messages(); }

    ImportWorld world;
    OpenedFiles opened;
    QTemporaryDir dir;
    QString chosenFile;
};

TEST_F(XmlImportWindowTest, ValidEmployeesAreStoredAndRejectedOnesWaitOnTheSheet)
{
    const QList<Employee> staff{
        {"E01", IdNumber(13), "李三", "新岗位", "2001-03-15", "", "科级", "", "", ""},
        {"E01", IdNumber(11), "张一", "处长", "2001年3月", "80.5", "处级", "是", "20", "1500"},
        {"E01", "12345", "王二", "处长", "2001-01-01", "", "处级", "", "", ""},
        {"E01", IdNumber(17), "孙七", "处长", "2001-01-01", "", "", "", "", ""},
        {"E01", IdNumber(14), "赵四赵四赵四", "处长", "2001-01-01", "", "处级", "", "", ""},
        {"E01", "X001", "X某", "新岗位", "1999-12-01T00:00:00", "", "处级", "否", "", ""},
        {"E01", "X12345678901234567890", "X长", "处长", "", "", "不存在", "", "", ""},
        {"E01", IdNumber(4), "周八", "处长", "2001-01-01", "", "处级", "", "", ""},
        {"E02", IdNumber(31), "别人", "处长", "2001-01-01", "", "处级", "", "", ""},
    };
    chosenFile = dir.filePath("staff.zip");
    importfixture::WriteArchive(
        chosenFile, {{"Enterprise.xml", UnitsXml(kOneUnit)}, {"Employee.xml", EmployeesXml(staff)}},
        PackPasswordSetting());
    EntryWindow w(world, world.inside);
    w.openReport("yg");
    ASSERT_TRUE(w.form.tbOutImport->isVisible()) << "served in every year after 2007";
    EXPECT_EQ(w.form.tbOutImport->text(), "导入2025年预算数据");
    messages().queueYesNo(true);
    runDialog(w, [&](TFrmImport &d) {
        QTest::mouseClick(d.bbtFile, Qt::LeftButton);
        EXPECT_EQ(d.EdtFileName->text(), chosenFile);
        EXPECT_EQ(d.EdtSelUnt->text(), "外部单位") << "the only first-level unit is taken";
        QTest::mouseClick(d.bbtImport, Qt::LeftButton);
    });

    EXPECT_EQ(messages().texts(MessageKind::Question),
              QStringList{"本系统中该单位已有数据，是否删除后继续导入？"});
    EXPECT_EQ(messages().lastText(), "导入结束！");
    // Ordered by standard duty; rejected employees give their numbers back.
    EXPECT_EQ(unitRows(), QStringList({
                              "1|张一|" + IdNumber(11) + "|处长|处级|1|2001-03|80.5|20|1500",
                              "2|X某|X001|新岗位|处级|0|1999-12|0|0|0",
                              "3|李三|" + IdNumber(13) + "|新岗位|科级|0|2001-03|0|0|0",
                          }));
    EXPECT_EQ(world.dutyCount("新岗位"), 1) << "an unknown duty joins once";

    EXPECT_EQ(w.form.Sheet().FRowCount, 3);
    EXPECT_EQ(w.form.EditState(), kRowsAdded);
    const int first = w.form.Sheet().FStartRow + 3;
    QStringList shown;
    for (int r = first; r <= w.form.Sheet().FEditLast; ++r)
        shown << w.cell().GetCellString(1, r) + '|' + w.cell().GetCellString(2, r);
    EXPECT_EQ(shown, QStringList({"4|王二", "5|赵四赵四赵四", "6|周八", "7|孙七", "8|X长"}));
    EXPECT_TRUE(w.form.tbSave->isEnabled());
    EXPECT_FALSE(w.form.tbOutImport->isEnabled());

    const QString listing = world.home.file("Error/外部单位[E01]错误数据.txt");
    EXPECT_EQ(opened.files, QStringList{listing});
    const QString badId = "【身份证号码】不合法(可能有非法字符、生日错误或长度不合法等错误)";
    EXPECT_EQ(ListingLines(listing),
              QStringList({
                  "★以下数据是错误的数据，请在报表中修改数据后保存，否则不保存错误数据:",
                  "序号第4行 " + badId + ": 12345,王二,处长,处级",
                  "序号第5行 【姓名】数据长度不能超过8位！: " + IdNumber(14) + ",赵四赵四赵四,处长,处级",
                  "序号第6行 【身份证号码】与 001002京外单位 中姓名为 钱七 重复: " + IdNumber(4) +
                      ",周八,处长,处级",
                  "序号第7行 【标准职务】不合法: " + IdNumber(17) + ",孙七,处长,",
                  "序号第8行 " + badId + "、【标准职务】不合法: X12345678901234567890,X长,处长,不存在",
              }));
}

// The archive's values pass the checks a typed value passes: sign, range,
// decimals and size, each refusal listed with its column.
TEST_F(XmlImportWindowTest, ArchiveValuesPassTheChecksOfTypedValues)
{
    const QList<Employee> staff{
        {"E01", IdNumber(41), "好人", "处长", "2001-01-01", "10", "处级", "", "5", "100.5"},
        {"E01", IdNumber(42), "负面积", "处长", "2001-01-01", "-3", "处级", "", "", ""},
        {"E01", IdNumber(43), "长工龄", "处长", "2001-01-01", "", "处级", "", "40000", ""},
        {"E01", IdNumber(44), "细工资", "处长", "2001-01-01", "", "处级", "", "", "1.234"},
        {"E01", IdNumber(45), "长职务", "很长很长很长很长很长的职务", "2001-01-01", "", "处级", "", "", ""},
    };
    chosenFile = dir.filePath("staff.zip");
    importfixture::WriteArchive(
        chosenFile, {{"Enterprise.xml", UnitsXml(kOneUnit)}, {"Employee.xml", EmployeesXml(staff)}},
        PackPasswordSetting());
    EntryWindow w(world, world.inside);
    w.openReport("yg");
    messages().queueYesNo(true);
    runDialog(w, [&](TFrmImport &d) {
        QTest::mouseClick(d.bbtFile, Qt::LeftButton);
        QTest::mouseClick(d.bbtImport, Qt::LeftButton);
    });

    EXPECT_EQ(messages().lastText(), "导入结束！");
    EXPECT_EQ(unitRows(), QStringList({"1|好人|" + IdNumber(41) + "|处长|处级|0|2001-01|10|5|100.5"}));
    EXPECT_EQ(world.dutyCount("很长很长很长很长很长的职务"), 0) << "a refused duty joins no list";
    EXPECT_EQ(ListingLines(world.home.file("Error/外部单位[E01]错误数据.txt")),
              QStringList({
                  "★以下数据是错误的数据，请在报表中修改数据后保存，否则不保存错误数据:",
                  "序号第2行 【现住房面积】数据不能为负数！: " + IdNumber(42) + ",负面积,处长,处级",
                  "序号第3行 【工龄】数据不能大于 32767！: " + IdNumber(43) + ",长工龄,处长,处级",
                  "序号第4行 【98年月工资】数据小数位不能超过2位！: " + IdNumber(44) + ",细工资,处长,处级",
                  "序号第5行 【职务】数据长度不能超过20位！: " + IdNumber(45) +
                      ",长职务,很长很长很长很长很长的职务,处级",
              }));
}

TEST_F(XmlImportWindowTest, HostileOrWrongArchivesAreRefusedAndChangeNothing)
{
    const QByteArray units = UnitsXml(kOneUnit);
    const QByteArray employees = EmployeesXml(kTwoEmployees);
    QStringList files;
    files << dir.filePath("wrong.zip");
    importfixture::WriteArchive(files.last(), {{"Enterprise.xml", units}, {"Employee.xml", employees}},
                                "NotThePasswordOfAnyOne");
    files << dir.filePath("path.zip");
    WritePathArchive(files.last(), units, employees);
    files << dir.filePath("malformed.zip");
    importfixture::WriteArchive(
        files.last(), {{"Enterprise.xml", units}, {"Employee.xml", employees + "<z:row Name='x'/>"}},
        PackPasswordSetting());

    EntryWindow w(world, world.inside);
    w.openReport("yg");
    const QStringList before = unitRows();
    for (const QString &file : files) {
        chosenFile = file;
        messages().clear();
        runDialog(w, [&](TFrmImport &d) {
            QTest::mouseClick(d.bbtFile, Qt::LeftButton);
            EXPECT_FALSE(d.bbtSelUnit->isEnabled());
            QTest::mouseClick(d.bbtImport, Qt::LeftButton);
        });
        const QStringList texts = messages().texts();
        ASSERT_EQ(texts.size(), 2) << file.toStdString();
        EXPECT_TRUE(texts[0] == "请选择合法的导入文件！" || texts[0].startsWith("导入文件的格式不正确"))
            << texts[0].toStdString();
        EXPECT_EQ(texts[1], "请选择要导入的文件,并且确保该文件是合法的导入文件！");
        EXPECT_EQ(unitRows(), before);
        EXPECT_EQ(w.form.EditState(), kBrowsing);
    }
    EXPECT_TRUE(opened.files.isEmpty());
}

TEST_F(XmlImportWindowTest, WithSeveralFirstLevelUnitsTheUserPicksOne)
{
    chosenFile = dir.filePath("two.zip");
    importfixture::WriteArchive(
        chosenFile,
        {{"Enterprise.xml", UnitsXml({{"E01", "甲单位", "", "1"}, {"E02", "乙单位", "", "1"}})},
         {"Employee.xml", EmployeesXml(kTwoEmployees)}},
        PackPasswordSetting());
    QStringList offered;
    const NoSystemTempFolder noSystemTemp;
    TFrmImport::ChooseArchiveUnit = [&](const TSession &, const QString &db) {
        EXPECT_TRUE(db.startsWith(GetAppPath() + "unpack-")) << db.toStdString();
        TDatabase units;
        if (units.Open(db))
            units.ForEachRow(
                "SELECT En_Code FROM Enterprise WHERE Level=1 ORDER BY En_Code", {}, [&](sqlite3_stmt *st) {
                    offered << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
                });
        return std::optional<TUnitChoice>({0, "E02", "乙单位", QString(), QString()});
    };
    EntryWindow w(world, world.inside);
    w.openReport("yg");
    runDialog(w, [&](TFrmImport &d) {
        QTest::mouseClick(d.bbtFile, Qt::LeftButton);
        EXPECT_TRUE(d.EdtSelUnt->text().isEmpty());
        QTest::mouseClick(d.bbtImport, Qt::LeftButton);
        EXPECT_EQ(messages().lastText(), "请选择要导入的单位！");
        QTest::mouseClick(d.bbtSelUnit, Qt::LeftButton);
        EXPECT_EQ(d.EdtSelUnt->text(), "乙单位");
        EXPECT_EQ(d.FEnCode, "E02");
    });
    EXPECT_EQ(offered, QStringList({"E01", "E02"}));
    EXPECT_EQ(unitRows().size(), 1) << "cancelled: nothing imported";
    EXPECT_TRUE(UnpackFoldersIn(GetAppPath()).isEmpty());
}
} // namespace
