// Data packs: written below through 数据上报, received above through 数据接收
// with the unit checks, and hostile packs refused with nothing changed.

#include "tests/exchange/PackWorld.h"

#include "core/Public.h"
#include "exchange/DataReceive.h"
#include "exchange/PackContainer.h"
#include "exchange/UntPackData_Two.h"
#include "exchange/UntRecieveData_Two.h"
#include "tests/exchange/WindowDriver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QToolButton>

#include <algorithm>

namespace
{

// The installation below: a unit subtree with rows in a list report and a
// fixed-row report, packed for 001001 through the window.
QString WriteBelowPack(const QString &folder, int year = 2026, const QString &fileName = "below.RAR")
{
    // Rows are added to tables named for 2026 whatever year is passed, so a call with 2025 gives
    // the same data under another year in the pack and in its file name.
    PackWorld below(0, year);
    NoShell shell;
    below.addUnits(kBelowUnits);
    below.addDataReports();
    below.addRow(below.session().BudgetDb, "ry2026", "001001001",
                 {{"xm", QStringLiteral("张三")}, {"sfzh", "110101198001011234"}, {"jbgz", 12.34}});
    // The comma and the quotes in this name must survive the quoted text lines of the pack. The
    // test that receives it looks for the same string again, so a split or doubled quote would
    // show there.
    below.addRow(below.session().BudgetDb, "ry2026", "001001001",
                 {{"xm", QStringLiteral("李,\"四\"")}, {"jbgz", 100}});
    // RowNum 4 is given explicitly so that a receiving test can check that the number of a fixed
    // row travels with it, instead of being assigned anew.
    below.addRow(below.session().BudgetDb, "gz2026", "001001002",
                 {{"xm", QStringLiteral("工资")}, {"je", 3.5}, {"RowNum", 4}});
    // This row belongs to 001, above the packed node 001001. It is the control for the subtree
    // limit: gz2026 then holds two rows here, but just one may be marked as packed and arrive
    // above.
    below.addRow(below.session().BudgetDb, "gz2026", "001", {{"xm", QStringLiteral("部委的行")}, {"je", 1}});
    // Duty lives in the system database and has no unit code, so it shows that the pack also
    // carries shared lists and not just report rows.
    below.session().SystemDb->Exec("INSERT INTO Duty (D_Name) VALUES ('科长')", {});

    TfrmPackData_two window(below.session());
    window.show();
    EXPECT_TRUE(ClickNode(window.tvPackData, "001001"));
    // One click on 001001 must tick its children as well, because the report rows belong to the
    // units under it and not to 001001 itself.
    EXPECT_TRUE(TfrmPackData_two::Ticked(window.tvPackData->currentItem()->child(0)));
    QTest::mouseClick(window.tBtnExport, Qt::LeftButton);
    EXPECT_TRUE(below.messages().lastText().startsWith(QStringLiteral("上报信息打包完毕!\n")))
        << below.messages().texts().join("|").toStdString();
    EXPECT_EQ(shell.opened, QStringList{window.FWorkFolder});
    EXPECT_FALSE(window.FPacking);
    EXPECT_TRUE(window.FPackPath.endsWith(QString::number(year) + "住房改革支出预算报表[001001 司乙].RAR"));
    // Packing sets OutFlag on the rows it took: both ry2026 rows of 001001001, and the one gz2026
    // row of 001001002.
    EXPECT_EQ(below.count(below.session().BudgetDb, "SELECT * FROM ry2026 WHERE OutFlag=1"), 2);
    EXPECT_EQ(below.count(below.session().BudgetDb, "SELECT * FROM gz2026 WHERE OutFlag=1"), 1)
        << "the department's own row is not packed";
    const QString copy = folder + "/" + fileName;
    // QFile::copy refuses to write over an existing file, so an earlier copy goes first. Two packs
    // wanted in the same folder therefore need different file names, or the second call replaces
    // the first.
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(window.FPackPath, copy));
    return copy;
}

// The installation above: the department only, the same applied reports.
void SetUpAbove(PackWorld &above, const QList<UnitSpec> &extra = {})
{
    // The extra units follow the department, which lets a test place units with clashing names,
    // types or leaf marks under 001 before a pack arrives.
    above.addUnits(QList<UnitSpec>{{"001", "部委甲", false}} + extra);
    above.addDataReports(above.session().BudgetType);
}

// Receives pack through the window; returns the messages of the run.
QStringList Receive(PackWorld &above, const QString &pack)
{
    // Cleared first, so that texts.last() and contains() in the tests speak of this receipt and
    // not of one before it. Answers for its questions have to be queued before this call, since
    // the receipt runs to its end inside it.
    above.messages().clear();
    return ReceiveThroughWindow(above.session(), above.messages(), pack);
}

TEST(DataPack, PackedBelowReceivedAboveAndReceivedAgain)
{
    QTemporaryDir travel;
    const QString pack = WriteBelowPack(travel.path());

    // A peer reads the unit table: the subtree, then the ancestor line, with
    // a remark holding a comma and quotes intact.
    QString errors;
    const QString json = RunPython("t = read_pack(sys.argv[1], sys.argv[2])\n"
                                   "print(json.dumps(t['Unit.TXT']))\n",
                                   {pack, kPackPassword}, &errors);
    const QJsonArray units = QJsonDocument::fromJson(json.toUtf8()).array();
    // Five lines: the header, then 001001, 001001001 and 001001002, then the ancestor 001. The
    // assertion stops the test here if the peer could not read the pack, before the indexing below
    // relies on these lines.
    ASSERT_EQ(units.size(), 5) << errors.toStdString();
    const QJsonArray header = units[0].toArray();
    // Columns are looked up by their header name, so the checks hold whatever order the unit table
    // is written in.
    const int code = int(header.toVariantList().indexOf("UnitCode"));
    const int remark = int(header.toVariantList().indexOf("Remark"));
    const int leaf = int(header.toVariantList().indexOf("IsLeaf"));
    EXPECT_EQ(units[1].toArray()[code].toString(), "001001");
    EXPECT_EQ(units[4].toArray()[code].toString(), "001") << "the ancestor line comes last";
    EXPECT_EQ(units[4].toArray()[remark].toString(), QStringLiteral("备注,\"引号\""));
    EXPECT_EQ(units[2].toArray()[leaf].toString(), "True");

    PackWorld above;
    SetUpAbove(above);
    QStringList texts = Receive(above, pack);
    EXPECT_EQ(texts.last(), QStringLiteral("数据导入结束!")) << texts.join("|").toStdString();
    // The department was here already and three units arrive with the pack, which makes 4. The
    // ancestor line for 001 must match the existing unit; inserting it again would give 5.
    EXPECT_EQ(above.count(above.session().SystemDb, "SELECT * FROM Unit WHERE CurYear=2026"), 4);
    // Joining on both ID and code proves that the rows were tied to the units as numbered in this
    // installation. The flags are turned round as well: rows that ended with OutFlag=1 below stand
    // here with RecieveFlag=1 and OutFlag=0.
    EXPECT_EQ(above.count(above.session().BudgetDb,
                          "SELECT * FROM ry2026 r JOIN Unit u ON u.ID=r.UnitId AND u.UnitCode=r.UnitCode "
                          "WHERE r.RecieveFlag=1 AND r.OutFlag=0"),
              2);
    EXPECT_EQ(above.value(above.session().BudgetDb, "SELECT xm FROM ry2026 WHERE jbgz=100").toString(),
              QStringLiteral("李,\"四\""));
    EXPECT_DOUBLE_EQ(
        above.value(above.session().BudgetDb, "SELECT jbgz FROM ry2026 WHERE sfzh='110101198001011234'")
            .toDouble(),
        12.34);
    // One row, that of 001001002. The department's own row from below would make it two.
    EXPECT_EQ(above.count(above.session().BudgetDb, "SELECT * FROM gz2026"), 1);
    EXPECT_EQ(above.count(above.session().SystemDb, "SELECT * FROM Duty WHERE D_Name='科长'"), 1);
    EXPECT_EQ(above.workTablesLeft(), 0);

    // The second receipt asks about the received unit and replaces its rows.
    above.messages().queueOverwrite(OverwriteYesToAll);
    // Two kinds of question come up: the overwrite question about a unit, answered for the rest
    // too by OverwriteYesToAll, and a yes/no question, answered here. Both answers must be waiting
    // before Receive starts.
    above.messages().queueYesNo(true);
    texts = Receive(above, pack);
    EXPECT_TRUE(texts.contains(QStringLiteral("当前单位已经接收过上报单位[处丙001001001]的数据,是否覆盖?")))
        << texts.join("|").toStdString();
    EXPECT_EQ(texts.last(), QStringLiteral("数据导入结束!"));
    // Still two rows after the second receipt: the earlier ones were replaced. Had the new ones
    // been added beside them, the count would be 4.
    EXPECT_EQ(above.count(above.session().BudgetDb, "SELECT * FROM ry2026"), 2);
    EXPECT_EQ(above.count(above.session().BudgetDb,
                          "SELECT * FROM ry2026 r JOIN Unit u ON u.ID=r.UnitId AND u.UnitCode=r.UnitCode"),
              2)
        << "the replacing rows belong to the units already here";
    EXPECT_EQ(above.count(above.session().SystemDb, "SELECT * FROM Unit WHERE CurYear=2026"), 4);
    // Receiving the same pack again must not add a second 科长 to the shared list.
    EXPECT_EQ(above.count(above.session().SystemDb, "SELECT * FROM Duty WHERE D_Name='科长'"), 1);

    // 取消 keeps the local rows of the unit asked about.
    above.session().BudgetDb->Exec("UPDATE ry2026 SET RecieveFlag=0, xm='本地'", {});
    above.messages().queueOverwrite(OverwriteNo);
    texts = Receive(above, pack);
    // The wording differs from the question before because the rows now have RecieveFlag=0, which
    // marks them as entered here and not received. The user is told that local data would be
    // overwritten.
    EXPECT_TRUE(texts.contains(QStringLiteral(
        "接收上报单位[处丙001001001]的数据,\n将会覆盖已接收单位[处丙001001001]的数据,是否覆盖?")));
    EXPECT_EQ(above.count(above.session().BudgetDb, "SELECT * FROM ry2026 WHERE xm='本地'"), 2);
}

// Received rows go in by their Id, also from a pack that lists them in
// another order, and whether the audit reads them first (a checked column)
// or not.
TEST(DataPack, ReceivedRowsGoInByTheirId)
{
    QTemporaryDir travel;
    const QString pack = WriteBelowPack(travel.path());
    const QString reversed = travel.filePath("reversed.RAR");
    QString errors;
    // Rebuilds the pack with the data lines of ry2026.TXT in reverse: a header h with rows a and b
    // becomes h, b, a, since ls[:1] keeps the header and ls[:0:-1] walks back from the end to the
    // line after it. Lines are unscrambled for this and scrambled again. The other entries keep
    // their bytes, and the entry order stays the same.
    RunPython(R"PY(
src, dst = sys.argv[1], sys.argv[2]
PW = b"WrenFoldMaskitOrbely"
z = zipfile.ZipFile(src)
d = os.path.join(os.path.dirname(dst), "reversed.d")
os.makedirs(d)
names = []
for i in z.infolist():
    data = z.read(i, pwd=PW)
    if i.filename == "ry2026.TXT":
        ls = [unscramble(l.decode()) for l in data.split(b"\r\n") if l]
        data = b"".join(scramble(l, 9) + b"\r\n" for l in ls[:1] + ls[:0:-1])
    open(os.path.join(d, i.filename), "wb").write(data)
    names.append(i.filename)
subprocess.run(["zip", "-q", "-j", "-P", PW.decode(), dst] + names, cwd=d, check=True)
)PY",
              {pack, reversed}, &errors);
    // Without this assertion a failed Python run would surface later as a refused receipt, which
    // says nothing of the cause.
    ASSERT_TRUE(QFile::exists(reversed)) << errors.toStdString();
    // Four runs, each in a fresh installation: the pack as written and the reversed one, both with
    // and without a checked column. The expected results are the same for all four.
    for (const QString &file : {pack, reversed})
        for (const bool checked : {false, true}) {
            const std::string what = file.toStdString() + (checked ? " checked" : "");
            PackWorld above;
            SetUpAbove(above);
            if (checked)
                above.session().BudgetDb->Exec("UPDATE ReportCol SET IsQuate=1 WHERE FName='xm'", {});
            const QStringList texts = Receive(above, file);
            EXPECT_EQ(texts.last(), QStringLiteral("数据导入结束!")) << what << texts.join("|").toStdString();
            // The inner query sorts by Id before the names are joined. 张三 was entered first below,
            // so he must come first here too; rows numbered in file order would give 李 before 张三
            // for the reversed pack.
            EXPECT_EQ(above
                          .value(above.session().BudgetDb,
                                 "SELECT group_concat(xm, '/') FROM (SELECT xm FROM ry2026 ORDER BY Id)")
                          .toString(),
                      QStringLiteral("张三/李,\"四\""))
                << what;
            // The typeof test tells a stored number from text that merely looks like one. It
            // covers both salaries, 12.34 and 100; if 100 were kept as text or as an integer, the
            // count would drop to 1.
            EXPECT_EQ(above.count(above.session().BudgetDb,
                                  "SELECT * FROM ry2026 r JOIN Unit u ON u.ID=r.UnitId AND "
                                  "u.UnitCode=r.UnitCode WHERE r.RecieveFlag=1 AND r.OutFlag=0 AND "
                                  "typeof(r.jbgz)='real'"),
                      2)
                << what;
            EXPECT_EQ(
                above.value(above.session().BudgetDb, "SELECT xm || '|' || je || '|' || RowNum FROM gz2026")
                    .toString(),
                QStringLiteral("工资|3.5|4"))
                << what;
            EXPECT_EQ(above.workTablesLeft(), 0) << what;
        }
}

// While the receipt's question is open, another program writes to the yearly
// file and to the system file: no lock stops it, and the receipt then
// completes around its rows. When that program changes a unit the receipt
// would replace, the answers no longer fit and the receipt changes nothing.
TEST(DataPack, AnOpenQuestionLocksNoFile)
{
    QTemporaryDir travel;
    const QString pack = WriteBelowPack(travel.path());
    PackWorld above;
    SetUpAbove(above);
    // The first receipt has to succeed, because the questions used below are asked just when the
    // units have been received before.
    ASSERT_EQ(Receive(above, pack).last(), QStringLiteral("数据导入结束!"));
    const QString yearFile = above.session().BudgetDb->FileName();
    const QString systemFile = above.session().SystemDb->FileName();

    QStringList writes;
    {
        // The lambda writes to both files while a question of the receipt is open. The answers for
        // that same receipt are queued after this object exists and before Receive is called.
        WhileAsked other(above.messages(), [&] {
            writes << WriteAsAnotherProgram(yearFile,
                                            "INSERT INTO ry2026 (UnitCode, OutFlag, RecieveFlag, xm) "
                                            "VALUES ('001', 0, 0, '另一用户')")
                   << WriteAsAnotherProgram(systemFile,
                                            "UPDATE Unit SET LinkPhone='999' WHERE UnitCode='001'");
        });
        above.messages().queueOverwrite(OverwriteYesToAll);
        above.messages().queueYesNo(true);
        const QStringList texts = Receive(above, pack);
        // Guards against an empty success: had no question come up, the outside writes would not
        // have happened and the rest would prove nothing.
        EXPECT_TRUE(other.ran());
        EXPECT_EQ(writes, QStringList({"", ""})) << "the other program waited on the receipt";
        EXPECT_EQ(texts.last(), QStringLiteral("数据导入结束!")) << texts.join("|").toStdString();
    }
    // The outside row belongs to 001, which lies above the replaced subtree 001001, so replacing
    // the received rows must leave it alone.
    EXPECT_EQ(above.value(above.session().BudgetDb, "SELECT xm FROM ry2026 WHERE UnitCode='001'").toString(),
              QStringLiteral("另一用户"));
    EXPECT_EQ(above.count(above.session().BudgetDb,
                          "SELECT * FROM ry2026 WHERE RecieveFlag=1 AND UnitCode LIKE '001001%'"),
              2);
    EXPECT_EQ(above.count(above.session().BudgetDb,
                          "SELECT * FROM gz2026 WHERE RecieveFlag=1 AND UnitCode='001001002'"),
              1);
    // The pack carries a line for 001 as well, yet the phone number written during the question
    // must still stand after the receipt.
    EXPECT_EQ(
        above.value(above.session().SystemDb, "SELECT LinkPhone FROM Unit WHERE UnitCode='001'").toString(),
        "999");
    EXPECT_EQ(above.workTablesLeft(), 0);

    // Asked about 处丙 and 处丁 as units received before; meanwhile 处丁 gets
    // a row typed here, which those answers never covered.
    writes.clear();
    // Taken inside the lambda, after the outside insert. A fingerprint from before the receipt
    // would differ by that very row and the comparison would fail although the receipt wrote
    // nothing.
    QByteArray before;
    {
        WhileAsked other(above.messages(), [&] {
            writes << WriteAsAnotherProgram(
                yearFile, "INSERT INTO gz2026 (UnitCode, OutFlag, RecieveFlag, xm, je, RowNum) "
                          "VALUES ('001001002', 0, 0, '本地', 7, 5)");
            before = above.fingerprint();
        });
        // Two single answers instead of OverwriteYesToAll: one for 处丙, one for 处丁. Every question
        // is thus agreed to, and the refusal can come just from the data having changed since the
        // asking.
        above.messages().queueOverwrite(OverwriteYes);
        above.messages().queueOverwrite(OverwriteYes);
        above.messages().queueYesNo(true);
        const QStringList texts = Receive(above, pack);
        EXPECT_EQ(writes, QStringList({""}));
        // The failure text is followed by its reason on a second line, so the user learns that the
        // answers are outdated and not that the pack is bad.
        EXPECT_EQ(texts.last(), kDataImportFailed + u'\n' + kReceiptOutdated)
            << texts.join("|").toStdString();
    }
    EXPECT_EQ(above.fingerprint(), before);
    EXPECT_EQ(above.workTablesLeft(), 0);
}

TEST(DataPack, UnitChecksAndHeadersRefuseWithTheirMessages)
{
    QTemporaryDir travel;
    const QString pack = WriteBelowPack(travel.path());
    // Same units and rows, but from an installation set to 2025. It needs its own file name, since
    // both packs lie in the same folder.
    const QString lastYear = WriteBelowPack(travel.path(), 2025, "2025.RAR");
    const struct {
        const char *what;
        // Units above, in addition to the department. An optional fourth value sets the unit type:
        // "02" appears in the expected message as 事业单位, while the packed unit counts as 行政单位.
        QList<UnitSpec> units;
        // The type of the installation above. The packs are written with 0, so the last case sets
        // 1 to make the two disagree.
        int budgetType;
        QString pack;
        QString message;
        bool leafData; // a row of 001001 in gz2026 above
    } cases[] = {
        {"same code, other name",
         {{"001001", "司乙", false}, {"001001001", "别名", true}},
         0,
         pack,
         "上报单位[处丙001001001]与接收单位[别名001001001]编码一样,但是名称不同,不允许导入数据,请核实!",
         false},
        {"other unit type",
         {{"001001", "司乙", false}, {"001001001", "处丙", true, "02"}},
         0,
         pack,
         "上报单位[处丙001001001(行政单位)]与接收单位[处丙001001001(事业单位)]单位性质不同!无法接收数据!",
         false},
        {"code conflict",
         {{"001001", "司乙", true}},
         0,
         pack,
         "上报单位[司乙001001]与接收单位[司乙001001]编码冲突,请调整!",
         true},
        {"wrong year", {}, 0, lastYear, "不是本年报来的数据,请重新指定文件!", false},
        {"wrong budget type", {}, 1, pack, "接收的报表数据是预算表,请重新设置!", false},
    };
    for (const auto &c : cases) {
        PackWorld above(c.budgetType);
        SetUpAbove(above, c.units);
        // In the conflict case 001001 is a leaf above with a row of its own, while the pack brings
        // child units for it.
        if (c.leafData)
            above.addRow(above.session().BudgetDb, "gz2026", "001001", {{"je", 5}});
        // Taken after the extra row is in, so that a difference can come just from the receipt.
        const QByteArray before = above.fingerprint();
        const QStringList texts = Receive(above, c.pack);
        EXPECT_TRUE(texts.contains(c.message)) << c.what << ": " << texts.join("|").toStdString();
        EXPECT_EQ(above.fingerprint(), before) << c.what;
        EXPECT_EQ(above.workTablesLeft(), 0) << c.what;
    }
}

// The receiving installation audits the received rows with its own checks:
// a column checked only above stops the receipt, names the finding in the
// listing it opens, and leaves units and rows as they were.
TEST(DataPack, ReceivedRowsFailingTheAuditAboveChangeNothing)
{
    QTemporaryDir travel;
    const QString pack = WriteBelowPack(travel.path());
    PackWorld above;
    NoShell shell;
    SetUpAbove(above);
    // The number of 张三 passes below, where the column is not checked. By the standard check digit
    // it is invalid: the weighted sum of the first 17 digits of 110101198001011234 is 120, the
    // remainder by 11 is 10, and that calls for a final 2 instead of 4.
    above.session().BudgetDb->Exec(
        "UPDATE ReportCol SET IsCheckOnce=1, Caption='身份证号' WHERE FName='sfzh'", {});
    const QByteArray before = above.fingerprint();
    const QStringList texts = Receive(above, pack);
    EXPECT_EQ(texts.last(), kDataImportFailed) << texts.join("|").toStdString();
    EXPECT_EQ(above.fingerprint(), before);
    EXPECT_EQ(above.workTablesLeft(), 0);
    // The listing is written and opened once although the receipt fails; it is the sole trace that
    // the run may leave for the user.
    ASSERT_EQ(shell.opened.size(), 1) << texts.join("|").toStdString();
    EXPECT_TRUE(shell.opened.first().endsWith(QStringLiteral("[001部委甲]错误的接收数据.txt")))
        << shell.opened.first().toStdString();
    QFile file(shell.opened.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The listing is GBK text, so it must be decoded before Chinese strings can be found in it.
    const QString findings = FromGbk(file.readAll());
    EXPECT_TRUE(findings.contains(QStringLiteral("处丙"))) << findings.toStdString();
    EXPECT_TRUE(findings.contains(QStringLiteral("身份证号码错误"))) << findings.toStdString();
}

TEST(DataPack, OtherKindsOfPackAndAnotherPasswordAreNotDataPacks)
{
    QTemporaryDir travel;
    const QString pack = WriteBelowPack(travel.path());
    PackWorld above;
    SetUpAbove(above);
    // An otherwise ordinary pack of the same year, but one that declares itself as templates. The
    // data window has to turn it away by its kind.
    TPackSection style;
    style.Type = "Style";
    style.Years = 2026;
    style.BudgetType = 1;
    const QString stylePack = travel.filePath("style.RAR");
    WritePack(stylePack, {{"ReportM", above.session().BudgetDb, "SELECT * FROM ReportM", {}, {}, {}}}, style,
              TPackKind::Style);
    const QByteArray before = above.fingerprint();
    EXPECT_TRUE(Receive(above, stylePack).contains(QStringLiteral("不是报表数据文件,请重新指定文件!")));
    // With another password set, a good data pack cannot be read, and the user gets the same
    // message as for a pack of the wrong kind.
    IniFile::Write(GetAppPath() + "Pellmarsh.ini", "Security", "PackPassword", "another");
    EXPECT_TRUE(Receive(above, pack).contains(QStringLiteral("不是报表数据文件,请重新指定文件!")));
    EXPECT_EQ(above.fingerprint(), before);
}

// Packs a peer made from a good one: each is refused and leaves the database,
// the work tables and the pack's folder as they were.
TEST(DataPack, HostilePacksChangeNothing)
{
    QTemporaryDir travel;
    const QString pack = WriteBelowPack(travel.path());
    QTemporaryDir corpus;
    QString errors;
    // Most variants change one thing in a good pack and encrypt it again with the right password,
    // so they get past the password and meet the later checks. replace() alters a single entry; ZZ
    // is not hexadecimal, and 002001 lies outside the packed subtree. For badcrc one byte in the
    // middle of the largest entry is flipped: an entry at offset 0 with a 10-letter name, no extra
    // field and 200 stored bytes gives 0+30+10+0+12+100 = 152.
    RunPython(R"PY(
src, out = sys.argv[1], sys.argv[2]
PW = b"WrenFoldMaskitOrbely"
z = zipfile.ZipFile(src)
entries = [(i.filename, z.read(i, pwd=PW)) for i in z.infolist()]
def lines(data): return [unscramble(l.decode()) for l in data.split(b"\r\n") if l]
def cipher(ls): return b"".join(scramble(l, 9) + b"\r\n" for l in ls)
def write(name, items, paths=False):
    d = os.path.join(out, name + ".d")
    files = []
    for n, data in items:
        p = os.path.join(d, n)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        open(p, "wb").write(data)
        files.append(n)
    subprocess.run(["zip", "-q", "-P", PW.decode()] + ([] if paths else ["-j"]) + [os.path.join(out, name + ".RAR")] + files, cwd=d, check=True)
def replace(name, fn):
    return [(n, fn(d) if n == name else d) for n, d in entries]
write("folder", [("sub/" + n if n == "Unit.TXT" else n, d) for n, d in entries], True)
write("unlisted", entries + [("Evil.TXT", cipher([b'"a"']))])
write("sqltable", replace("SCHEMA.INI", lambda d: d.replace(b"Table1=ry2026", b"Table1=ry2026;DROP TABLE Unit")))
write("sqlcolumn", replace("SCHEMA.INI", lambda d: d.replace(b"Col1=Id Integer", b'Col1="Id) ; DROP TABLE Unit;--" Integer', 1)))
write("badhex", replace("Unit.TXT", lambda d: d.replace(b"\r\n", b"\r\nZZ", 1)))
write("outsider", replace("Unit.TXT", lambda d: d + cipher([lines(d)[1].replace(b'"001001"', b'"002001"', 1)])))
write("shortline", replace("ry2026.TXT", lambda d: d + cipher([b'1,2']))) 
write("badrow", replace("ry2026.TXT", lambda d: d.replace(b"\r\n", b"\r\nZZ", 1)))
raw = open(src, "rb").read()
open(os.path.join(out, "truncated.RAR"), "wb").write(raw[: len(raw) // 2])
big = max(z.infolist(), key=lambda i: i.compress_size)
at = big.header_offset + 30 + len(big.filename.encode()) + len(big.extra) + 12 + big.compress_size // 2
open(os.path.join(out, "badcrc.RAR"), "wb").write(raw[:at] + bytes([raw[at] ^ 0xFF]) + raw[at + 1:])
)PY",
              {pack, corpus.path()}, &errors);
    const QStringList names{"folder",    "unlisted", "sqltable",  "sqlcolumn", "badhex",   "outsider",
                            "shortline", "badrow",   "truncated", "badcrc",    "oversized"};
    for (const QString &name : names) {
        if (name != "oversized") {
            // A variant that was not built would be refused as a missing file, and the loop below
            // would pass for the wrong reason.
            ASSERT_TRUE(QFile::exists(corpus.filePath(name + ".RAR")))
                << name.toStdString() << errors.toStdString();
        }
    }

    PackWorld above;
    SetUpAbove(above);
    const QByteArray before = above.fingerprint();
    for (const QString &name : names) {
        const QString file = name == "oversized" ? pack : corpus.filePath(name + ".RAR");
        // The limits are shared by later receipts, so they are saved here and put back right after
        // the run. The oversized case uses the good pack and lowers the entry limit to 64 instead
        // of building a huge file.
        const ArchiveLimits saved = PackArchiveLimits();
        if (name == "oversized")
            PackArchiveLimits().maxEntrySize = 64;
        // The listing includes folders, so anything unpacked beside the pack and left there shows
        // up in the comparison after the run.
        const QStringList folderBefore =
            QDir(QFileInfo(file).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QStringList texts = Receive(above, file);
        PackArchiveLimits() = saved;
        // The stage at which a pack is refused differs from case to case, so one of several
        // messages will do: failure with or without a reason on the next line, failed decryption,
        // or not a data pack.
        const bool refused = texts.contains(QStringLiteral("数据导入失败!")) ||
                             texts.contains(QStringLiteral("文件解密失败,请稍后再试!")) ||
                             texts.contains(QStringLiteral("不是报表数据文件,请重新指定文件!")) ||
                             std::any_of(texts.begin(), texts.end(), [](const QString &t) {
                                 return t.startsWith(QStringLiteral("数据导入失败!\n"));
                             });
        EXPECT_TRUE(refused) << name.toStdString() << ": " << texts.join("|").toStdString();
        EXPECT_FALSE(texts.contains(QStringLiteral("数据导入结束!"))) << name.toStdString();
        // All cases run against the same installation and the same fingerprint, so no refused pack
        // may leave a trace for the next one.
        EXPECT_EQ(above.fingerprint(), before) << name.toStdString();
        EXPECT_EQ(above.workTablesLeft(), 0) << name.toStdString();
        EXPECT_EQ(QDir(QFileInfo(file).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  folderBefore)
            << name.toStdString();
    }
    // The counter-check: the same installation, after all those refusals, still takes the
    // unaltered pack. This shows that the packs were at fault and that the lowered limit was put
    // back.
    EXPECT_TRUE(Receive(above, pack).contains(QStringLiteral("数据导入结束!")))
        << "the good pack still goes in";
}

} // namespace
