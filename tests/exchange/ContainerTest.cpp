// The pack container: Jet-style text lines, the schema file and the zip
// archive, checked against a peer that shares none of the program's code.

#include "tests/exchange/PackWorld.h"

#include "core/Cipher.h"
#include "core/Public.h"
#include "exchange/JetText.h"
#include "exchange/PackContainer.h"
#include "platform/AppError.h"
#include "platform/IniFile.h"
#include "tests/support/TestFiles.h"

#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace
{

// Each value is written with JetField, split back out of a record and read with JetValue under the
// same kind. The written bytes are compared as well as the value, so a writer and a reader that
// err in the same way can't hide each other.
TEST(JetText, FieldsSurviveTheLineAndBack)
{
    // The back column is filled where a value returns in another form: a Bit given as 1 is written
    // True and reads back as the int 1. A null variant is written as nothing at all and an empty
    // text as two quotes, which is how the two stay apart in a line.
    const struct {
        QVariant value;
        TTextKind kind;
        QByteArray line;
        QVariant back; // invalid: same as value
    } cases[] = {
        {QStringLiteral("部委,甲"), TTextKind::Text, ToGbk(QStringLiteral("\"部委,甲\"")), {}},
        {QStringLiteral("说\"是\""), TTextKind::Text, ToGbk(QStringLiteral("\"说\"\"是\"\"\"")), {}},
        {QString(""), TTextKind::Text, "\"\"", QString("")},
        {QVariant(), TTextKind::Text, "", QVariant()},
        {QStringLiteral("两行\n文字"), TTextKind::Text, ToGbk(QStringLiteral("\"两行\n文字\"")), {}},
        {12.3456, TTextKind::Real, "12.3456", {}},
        {1234567.891, TTextKind::Real, "1234567.891", {}},
        {-0.5, TTextKind::Real, "-0.5", {}},
        {qlonglong(42), TTextKind::Integer, "42", {}},
        {qlonglong(1), TTextKind::Bit, "True", 1},
        {qlonglong(0), TTextKind::Bit, "False", 0},
        {QVariant(), TTextKind::Real, "", QVariant()},
    };
    for (const auto &c : cases) {
        const QByteArray field = JetField(c.value, c.kind);
        EXPECT_EQ(field, c.line) << c.value.toString().toStdString();
        QList<std::optional<QByteArray>> fields;
        // The field stands between two others so that a missing quote shows in the count: 部委,甲
        // written bare would make four fields instead of three.
        ASSERT_EQ(SplitJetRecord("1," + field + ",x", fields), TSplitResult::Ok) << field.toStdString();
        ASSERT_EQ(fields.size(), 3);
        QVariant back;
        ASSERT_TRUE(JetValue(fields.at(1), c.kind, back));
        // A filled back column wins. A null value also takes that column, where its row holds an
        // invalid QVariant, so an empty field is expected back as null.
        const QVariant expected = c.back.isValid() || c.value.isNull() ? c.back : c.value;
        EXPECT_EQ(back, expected) << field.toStdString();
    }
}

// A number written straight into a line reads as the general text of it:
// the shortest fixed digits, whatever the magnitude.
TEST(JetText, NumbersWrittenInPlaceMatchTheirText)
{
    // The edges of the double range: both zeros, powers of ten about 1e22 (the last one a double
    // holds exactly), the smallest denormal, 2^52 + 1, where neighbouring doubles lie a whole 1
    // apart, the maximum, infinity and NaN.
    const double values[] = {0.0,
                             -0.0,
                             0.1,
                             -0.5,
                             12.3456,
                             1234567.891,
                             1e21,
                             1e22,
                             1e-7,
                             5e-324,
                             2.5e-10,
                             1.0 / 3,
                             123456789.125,
                             1e300,
                             -1e300,
                             4503599627370497.0,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    // The line starts with "x," to prove that AppendJetNumber adds at the end and leaves earlier
    // bytes alone. Qt's own shortest fixed format is the reference, so 1e22 has to come out as 23
    // digits with no exponent.
    const auto check = [](double v) {
        QByteArray line("x,");
        AppendJetNumber(line, v);
        EXPECT_EQ(line, "x," + QByteArray::number(v, 'f', QLocale::FloatingPointShortest)) << v;
    };
    for (const double v : values)
        check(v);
    // And amounts of every magnitude, as report tables hold them.
    std::mt19937_64 random(38);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    // The exponent i % 26 - 11 runs from -11 (i = 0) to 14 (i = 25) and then starts over, so the
    // 4000 values pass through every magnitude some 150 times. The generator's seed is fixed,
    // which lets a failing value come up again on the next run.
    for (int i = 0; i < 4000; ++i) {
        const double v = mantissa(random) * std::pow(10.0, i % 26 - 11);
        check(v);
        // The same amount rounded to two decimals: 12.3456 becomes 1235 / 100 = 12.35. A tiny
        // negative amount rounds to -0.0, so the signed zero is met here too.
        check(std::round(v * 100) / 100);
    }
}

// Numbers as a pack or another writer may spell them; the malformed refused.
TEST(JetText, NumbersInEverySpelling)
{
    // 2.6 read as an Integer gives 3, so a fraction is rounded and not cut off. The largest 64-bit
    // integer must survive exactly, which a detour through double would break, since the nearest
    // double is one higher.
    const struct {
        QByteArray text;
        TTextKind kind;
        QVariant value; // invalid: refused
    } cases[] = {
        {"42", TTextKind::Integer, qlonglong(42)},
        {"-7", TTextKind::Integer, qlonglong(-7)},
        {"+5", TTextKind::Integer, qlonglong(5)},
        {" 8 ", TTextKind::Integer, qlonglong(8)},
        {"2.6", TTextKind::Integer, qlonglong(3)},
        {"9223372036854775807", TTextKind::Integer, qlonglong(9223372036854775807LL)},
        {"0.1", TTextKind::Real, 0.1},
        {"-1234567.891", TTextKind::Real, -1234567.891},
        {"+1.5", TTextKind::Real, 1.5},
        {"1E+3", TTextKind::Real, 1000.0},
        {"2.5e-2", TTextKind::Real, 0.025},
        {"1.5.2", TTextKind::Real, {}},
        {"--1", TTextKind::Integer, {}},
        {"-", TTextKind::Real, {}},
        {"0x10", TTextKind::Integer, {}},
    };
    for (const auto &c : cases) {
        QVariant value;
        const bool ok = JetValue(c.text, c.kind, value);
        // Acceptance is compared first, and the value only when the text was both accepted and
        // meant to be. A spelling wrongly accepted therefore reports one failure, not a second one
        // about its value.
        EXPECT_EQ(ok, c.value.isValid()) << c.text.toStdString();
        if (ok && c.value.isValid()) {
            EXPECT_EQ(value, c.value) << c.text.toStdString();
        }
    }
}

// Refusal is checked at three levels: the quoting of a record, the text of a single field and the
// column layout in the schema.
TEST(JetText, BrokenRecordsAreRefused)
{
    QList<std::optional<QByteArray>> fields;
    // An open quote is NeedMore and not Bad, because a quoted text may run over a line break and
    // the next line can still close it. The two records below are Bad: text after a closing quote,
    // or a quote inside a bare field, can't be mended by more input.
    EXPECT_EQ(SplitJetRecord("\"open,1", fields), TSplitResult::NeedMore);
    EXPECT_EQ(SplitJetRecord("\"a\"b,1", fields), TSplitResult::Bad);
    EXPECT_EQ(SplitJetRecord("a\"b,1", fields), TSplitResult::Bad);
    QVariant value;
    EXPECT_FALSE(JetValue(QByteArray("12x"), TTextKind::Real, value));
    EXPECT_FALSE(JetValue(QByteArray("maybe"), TTextKind::Bit, value));

    IniFile schema;
    schema.writeString("a.TXT", "Format", "CSVDelimited");
    schema.writeString("a.TXT", "Col1", "Id Integer");
    schema.writeString("a.TXT", "Col2", "x\");DROP TABLE Unit;-- Char Width 5");
    // One column name holding a quote and SQL makes the whole section throw, although Col1 is in
    // order. The section is stored as a.TXT and asked for as A.txt.
    EXPECT_THROW(ReadLayoutSection(schema, "A.txt"), AppError);
    schema.writeString("a.TXT", "Col2", "Name Char Width 5");
    // With only Col2 replaced the same section reads as two columns, so the throw above came from
    // that name and not from the difference in case.
    EXPECT_EQ(ReadLayoutSection(schema, "A.txt").size(), 2);
    // The columns stay valid here, so the format alone causes the refusal.
    schema.writeString("a.TXT", "Format", "FixedLength");
    EXPECT_THROW(ReadLayoutSection(schema, "a.TXT"), AppError);
}

// A pack the program writes: a peer opens it with unzip and Python's zipfile,
// deciphers every line with its own cipher code and reads the CSV.
TEST(PackContainer, PeerReadsWhatTheProgramWrites)
{
    PackWorld world;
    world.addUnits({{"001", "部委甲", false}, {"001001", "司乙", true}});
    world.addDataReports();
    world.addRow(
        world.session().BudgetDb, "ry2026", "001001",
        {{"xm", QStringLiteral("张,三\"")}, {"sfzh", "110101198001011234"}, {"jbgz", 12.3456}, {"sfzz", 1}});
    world.addRow(world.session().BudgetDb, "ry2026", "001001", {{"xm", QString()}, {"jbgz", QVariant()}});
    // A text that goes on over three lines and an empty text.
    world.addRow(world.session().BudgetDb, "ry2026", "001001",
                 {{"xm", QStringLiteral("第一行\n\"第二\",行\n")}, {"sfzh", QString("")}, {"jbgz", -0.25}});
    QTemporaryDir out;
    const QString pack = out.filePath(QStringLiteral("p.RAR"));
    // ORDER BY Id fixes the order of the lines, which the checks by row number below depend on.
    TPackTable ry{"ry2026", world.session().BudgetDb, "SELECT * FROM ry2026 ORDER BY Id", {}, {}, {}};
    TPackTable empty{"gz2026", world.session().BudgetDb, "SELECT * FROM gz2026", {}, {}, {}};
    TPackSection section;
    section.UnitCode = "001001";
    section.Years = 2026;
    section.BudgetType = 1;
    section.Type = "Report";
    WritePack(pack, {ry, empty}, section, TPackKind::Data);
    // The finished pack must be the only file in the folder, with no working file left beside it.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{"p.RAR"});

    QProcess unzip;
    // The -t option makes unzip decrypt and decompress each entry and compare its checksum without
    // writing it out.
    unzip.start("unzip", {"-P", kPackPassword, "-t", pack});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardOutput().toStdString();

    QString errors;
    // The mask 7 keeps flag bits 0 to 2. An encrypted entry gives 1 and the strongest level adds
    // 2, hence the 3 expected beside method 8, deflate.
    const QString json =
        RunPython("t = read_pack(sys.argv[1], sys.argv[2])\n"
                  "z = zipfile.ZipFile(sys.argv[1])\n"
                  "print(json.dumps({'names': z.namelist(), 'ry': t['ry2026.TXT'],"
                  " 'gz': t['gz2026.TXT'], 'schema': t['schema'],"
                  " 'methods': [[i.compress_type, i.flag_bits & 7] for i in z.infolist()]}))\n",
                  {pack, kPackPassword}, &errors);
    const QJsonObject result = QJsonDocument::fromJson(json.toUtf8()).object();
    // If the script fails, its output doesn't parse and the object is empty. Stopping here shows
    // Python's error text instead of a row of misleading mismatches.
    ASSERT_FALSE(result.isEmpty()) << errors.toStdString();
    EXPECT_EQ(result["names"].toArray(), QJsonArray({"ry2026.TXT", "gz2026.TXT", "SCHEMA.INI"}));
    // Every entry deflated at the strongest level (flag bits 1-2 = 01) and
    // encrypted (bit 0), as `zip -9 -P` writes them.
    for (const QJsonValue &method : result["methods"].toArray())
        EXPECT_EQ(method.toArray(), QJsonArray({8, 3}));
    const QJsonArray ry2026 = result["ry"].toArray();
    // The header and three records: the text with line breaks inside its quotes has to count as
    // one record.
    ASSERT_EQ(ry2026.size(), 4);
    const QJsonArray header = ry2026[0].toArray();
    const QJsonArray first = ry2026[1].toArray();
    const auto column = [&](const QJsonArray &row, const QString &name) {
        for (int i = 0; i < header.size(); ++i)
            if (header[i].toString().compare(name, Qt::CaseInsensitive) == 0)
                return row[i].toString();
        return QStringLiteral("<none>");
    };
    EXPECT_EQ(column(first, "xm"), QStringLiteral("张,三\""));
    EXPECT_EQ(column(first, "jbgz"), "12.3456");
    EXPECT_EQ(column(first, "UnitCode"), "001001");
    EXPECT_EQ(column(ry2026[2].toArray(), "jbgz"), "");
    EXPECT_EQ(result["gz"].toArray().size(), 1) << "an empty table travels as its header line";
    const QString schema = result["schema"].toString();
    for (const char *line :
         {"[ry2026.TXT]", "ColNameHeader=True", "Format=CSVDelimited", "Col3=UnitCode Char Width 200",
          "[TableNameList]", "Count=2", "Table1=ry2026", "Table2=gz2026", "IsDept=0", "UnitCode=001001",
          "Years=2026", "BudgetType=1", "Type=Report"})
        EXPECT_TRUE(schema.contains(QString::fromLatin1(line))) << line;
    // indexOf gives -1 for a line that isn't there, which would pass as "earlier", so these order
    // checks rely on the loop above to report a missing line.
    EXPECT_LT(schema.indexOf("Count=2"), schema.indexOf("Table1=ry2026"));
    EXPECT_LT(schema.indexOf("UnitCode=001001"), schema.indexOf("Type=Report"));

    // The reader loads both back, the empty one with its columns. It unpacks
    // under the program folder, where the next start finds what a killed
    // receipt left, never in the system's temporary folder.
    std::optional<TPackReader> reader(std::in_place, pack);
    TPackSection read;
    {
        // The guard covers just this block, the reading of the section and the unpacking.
        // ReadSection comes first because it fills the table list that Unpack is given.
        const NoSystemTempFolder noSystemTemp;
        ASSERT_TRUE(reader->ReadSection(read));
        EXPECT_EQ(read.Tables, QStringList({"ry2026", "gz2026"}));
        reader->Unpack(read.Tables);
    }
    // The unpacked folder must still be there now, as the reader is alive; the last check of the
    // test expects it gone once the reader is destroyed.
    EXPECT_EQ(UnpackFoldersIn(GetAppPath()).size(), 1);
    EXPECT_EQ(reader->LoadWorkTable(world.session().BudgetDb, "ry2026"), 3);
    EXPECT_EQ(reader->LoadWorkTable(world.session().BudgetDb, "gz2026"), 0);
    EXPECT_EQ(world.value(world.session().BudgetDb, "SELECT xm FROM temp.ry2026tmp ORDER BY Id").toString(),
              QStringLiteral("张,三\""));
    // Every value as stored, NULL and empty text kept apart.
    EXPECT_EQ(world.count(world.session().BudgetDb,
                          "SELECT 1 FROM main.ry2026 r JOIN temp.ry2026tmp t ON t.Id=r.Id WHERE "
                          "t.xm IS r.xm AND t.sfzh IS r.sfzh AND t.jbgz IS r.jbgz AND t.sfzz IS r.sfzz"),
              3);
    // Only the third row has a negative jbgz. quote() prints an empty text as two single quotes
    // and a NULL as the word NULL, so the result tells which one was stored.
    EXPECT_EQ(world
                  .value(world.session().BudgetDb,
                         "SELECT xm || '|' || quote(sfzh) || '|' || jbgz FROM temp.ry2026tmp "
                         "WHERE jbgz < 0")
                  .toString(),
              QStringLiteral("第一行\n\"第二\",行\n|''|-0.25"));
    EXPECT_TRUE(reader->WorkColumns("gz2026").contains("je"));
    // Read into memory instead, a statement reads every value in the storage
    // class the work table holds it in, by Id, each row with its own value.
    const TPackRows &rows = reader->ReadTable("ry2026");
    ASSERT_EQ(rows.Count(), 3);
    std::vector<TPackRowPick> picks;
    // Row 0 is paired with no value, rows 1 and 2 with 10 and 20, so a value handed to the wrong
    // row shows up in the _pack_extra check.
    for (const qint64 row : rows.IdOrder())
        picks.push_back({row, row == 0 ? std::nullopt : std::optional<qint64>(row * 10)});
    // The rows are copied into a temp table so that ordinary queries can examine them after the
    // statement has ended.
    ExecuteOverPackRows(world.session().BudgetDb, rows, picks,
                        "CREATE TEMP TABLE back AS SELECT * FROM " + kPackRowsTable + " ORDER BY Id");
    // quote() writes the number 1 bare and the text 1 in quotes, so a changed storage class is
    // caught even where column affinity would let a plain comparison succeed.
    EXPECT_EQ(world.count(world.session().BudgetDb,
                          "SELECT 1 FROM temp.back b JOIN temp.ry2026tmp t ON t.Id=b.Id WHERE "
                          "quote(t.xm) IS quote(b.xm) AND quote(t.sfzh) IS quote(b.sfzh) AND "
                          "quote(t.jbgz) IS quote(b.jbgz) AND quote(t.sfzz) IS quote(b.sfzz)"),
              3);
    // group_concat skips NULLs, so without ifnull the first row would vanish and the result would
    // be 10/20.
    EXPECT_EQ(world
                  .value(world.session().BudgetDb,
                         "SELECT group_concat(ifnull(_pack_extra, 'null'), '/') FROM temp.back")
                  .toString(),
              "null/10/20");
    world.session().BudgetDb->Exec("DROP TABLE temp.back", {});
    DropWorkTables(world.session().BudgetDb, read.Tables);
    EXPECT_EQ(world.workTablesLeft(), 0);
    reader.reset();
    EXPECT_TRUE(UnpackFoldersIn(GetAppPath()).isEmpty());
}

// ReadSection answers false, without throwing, for a pack under another password, a zip with no
// schema and a file that doesn't exist.
TEST(PackContainer, AnotherPasswordOrNoSchemaIsAnotherKindOfPack)
{
    PackWorld world;
    QTemporaryDir out;
    const QString pack = out.filePath("p.zip");
    TPackSection section;
    section.Type = "Style";
    WritePack(pack, {{"Duty", world.session().SystemDb, "SELECT * FROM Duty", {}, {}, {}}}, section,
              TPackKind::Style);
    TPackSection read;
    EXPECT_TRUE(TPackReader(pack).ReadSection(read));
    EXPECT_EQ(read.Type, "Style");
    // The pack was read a moment ago and hasn't changed, so the new password setting is the one
    // difference that can turn the answer to false. A new reader is built for each attempt.
    IniFile::Write(GetAppPath() + kIniFileName, "Security", "PackPassword", "another");
    EXPECT_FALSE(TPackReader(pack).ReadSection(read));

    const QString plain = out.filePath("plain.zip");
    QFile text(out.filePath("a.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("x\r\n");
    // Closing flushes the text to disk; zip runs as another process and could otherwise find an
    // empty file.
    text.close();
    QProcess zip;
    zip.start("zip", {"-j", "-q", plain, text.fileName()});
    ASSERT_TRUE(zip.waitForFinished(30000));
    EXPECT_FALSE(TPackReader(plain).ReadSection(read));
    EXPECT_FALSE(TPackReader(out.filePath("missing.zip")).ReadSection(read));
}

} // namespace
