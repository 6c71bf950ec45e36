// Template packs: written at the top through 表样下发, received below through
// 表样接收 and at login, each template copied under new ids.

#include "tests/exchange/PackWorld.h"

#include "app/UntLogin.h"
#include "exchange/PackContainer.h"
#include "exchange/StylePack.h"
#include "exchange/UntPackShell.h"
#include "exchange/UntPackStyle.h"
#include "exchange/UntRecieveStyle.h"
#include "platform/sheet/TCell5.h"
#include "templates/Apply.h"
#include "templates/Render.h"
#include "tests/exchange/WindowDriver.h"
#include "tests/shell/ShellFixture.h"

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace
{

// Ids of the two applied templates as the top installation numbered them. WriteTopPack hands them
// out only when asked, so that a test can show the receiving side numbered its copies differently.
struct TopTemplates {
    fixture::FixedReport gz;
    fixture::FloatingReport ry;
};

// The top installation: two applied templates, a cell of gz summing a column
// of ry, an unapplied draft, an import setting; packed through 表样下发.
QString WriteTopPack(const QString &folder, int budgetType = 0, int year = 2026, TopTemplates *ids = nullptr)
{
    PackWorld top(budgetType, year);
    // Lives until the function returns, so it covers the export click: PackShellOpen only records
    // the path in opened and reports success. Its destructor sets PackShellOpen back to nullptr.
    NoShell shell;
    // Any budgetType other than 0 means final accounts. The choice decides the yearly database,
    // the stored type in ImportSet, the sheet file names and the ending of the pack's name.
    const TBudgetType type = budgetType == 0 ? TBudgetType::Budget : TBudgetType::FinalAccounts;
    const TConnection conn = top.session().YearDb(type);
    const int stored = StoredBudgetType(type);
    // Ids at the top differ from those the copies get below.
    for (int i = 0; i < 5; ++i)
        fixture::AddReport(top.session(), conn, QStringLiteral("draft"), "draft", 1, 3, 4, 6, 9);
    // Braced initialisation runs left to right, so gz is added before ry, and both come after the
    // five drafts.
    TopTemplates t{fixture::AddFixedReport(top.session(), conn),
                   fixture::AddFloatingReport(top.session(), conn)};
    // The one term that crosses templates: a cell of gz refers to ry by report id and column id.
    // Both ids mean nothing in another installation, so the receipt has to translate them, and the
    // first test checks that it did.
    fixture::AddCellTerm(conn, t.gz.id, t.gz.formCross, 1, t.ry.id, t.ry.colBase, 0, {}, "+");
    // ImportSet sits in the system database while the templates sit in the yearly one, so the pack
    // has to carry rows from both.
    top.session().SystemDb->Exec(
        "INSERT INTO ImportSet (AimYear, AimDataType, AimRepTab, AimColName) VALUES (?,?,?,?)",
        {year, stored, "gz2026", "je"});
    TCell5 cell;
    // Seven templates exist here, five drafts and these two. Applying only these two is what makes
    // the window below offer 2 and not 7. The window is built afterwards because its list is
    // already filled when the constructor returns.
    for (int id : {t.gz.id, t.ry.id}) {
        QString error;
        EXPECT_TRUE(ApplyReport(id, cell, ReportSheetFileName(year, type, id), conn, &error))
            << error.toStdString();
    }
    TfrmPackStyle window(top.session());
    EXPECT_EQ(window.chklstStyle->count(), 2) << "only applied templates are offered";
    window.mniSeleAll->trigger();
    window.tBtnExport->click();
    EXPECT_TRUE(top.messages().lastText().startsWith(QStringLiteral("表样信息打包成功!\n")))
        << top.messages().texts().join("|").toStdString();
    // The export marks what it packed at the top. The copies made below are expected to start
    // without that mark.
    EXPECT_EQ(top.count(conn, "SELECT Id FROM ReportM WHERE IsPack<>0"), 2);
    const QString pack = window.FPackPath;
    // The file name carries year and type: 2026 with type 0 ends in 2026年住房改革支出预算表样.RAR. Packs of
    // different years or types can therefore share one travel folder.
    EXPECT_TRUE(
        pack.endsWith(QString::number(year) + (type == TBudgetType::Budget ? "年住房改革支出预算表样.RAR"
                                                                           : "年住房改革支出决算表样.RAR")));
    // The copy goes to the caller's folder, which outlives this function, whereas top is destroyed
    // on return. QFile::copy refuses to overwrite, hence the removal first.
    const QString copy = folder + "/" + QFileInfo(pack).fileName();
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(pack, copy));
    if (ids)
        *ids = t;
    return copy;
}

// Looks a copy up by caption, which survives the transfer; the id does not. It reads the budget
// database, so it serves only budget packs.
int NewId(PackWorld &w, const QString &caption)
{
    return w.value(w.session().BudgetDb, "SELECT Id FROM ReportM WHERE Caption=?", {caption}).toInt();
}

// Finds a column by report and field name. The report has to be part of the search because the
// column's own id is new in each copy.
int ColumnId(PackWorld &w, int report, const QString &field)
{
    return w
        .value(w.session().BudgetDb, "SELECT Id FROM ReportCol WHERE ReportId=? AND FName=?", {report, field})
        .toInt();
}

// Two receipts of one pack. The first replaces an unapplied draft and is checked table by table
// for translated ids; the second replaces the first copies and must leave the same counts, not
// doubled ones.
TEST(StylePack, ReceivedTemplatesAreCopiedUnderNewIdsAndApplied)
{
    QTemporaryDir travel;
    TopTemplates top;
    const QString pack = WriteTopPack(travel.path(), 0, 2026, &top);

    PackWorld below;
    const int draft = fixture::AddReport(below.session(), below.session().BudgetDb, QStringLiteral("old"),
                                         "old", 1, 3, 4, 6, 9);
    TfrmRecieveStyle window(below.session());
    // Without a pack the command says so and opens the file dialog.
    AcceptFileDialogLater(window.dlgOpen1, pack);
    window.tBtnImport->click();
    EXPECT_EQ(below.messages().lastText(), QStringLiteral("表样文件没找到,请先指定文件!"));
    ASSERT_EQ(window.FPackPath, pack);
    window.tBtnImport->click();
    EXPECT_EQ(below.messages().lastText(), QStringLiteral("表样信息导入成功!"))
        << below.messages().texts().join("|").toStdString();
    EXPECT_EQ(below.messages().unscriptedQuestions(), 0)
        << "an unapplied draft is replaced without a question";

    const int gz = NewId(below, "gz");
    const int ry = NewId(below, "ry");
    EXPECT_EQ(below.count(below.session().BudgetDb, "SELECT Id FROM ReportM WHERE Caption='old'"), 0);
    // The year's templates are deleted first; numbering restarts after the largest id left.
    EXPECT_EQ(QList<int>({gz, ry}), QList<int>({draft, draft + 1}));
    // Differs because five drafts precede gz at the top, while a single draft was here. Equal ids
    // would let an untranslated reference pass the checks below.
    EXPECT_NE(gz, top.gz.id);
    EXPECT_EQ(below.count(below.session().BudgetDb,
                          "SELECT Id FROM ReportM WHERE IsApply<>0 AND IsPack=0 AND YearId=?",
                          {below.session().YearId}),
              2);
    // Each copy needs its sheet file under the new id, as the file name is built from year, type
    // and id.
    for (int id : {gz, ry})
        EXPECT_TRUE(QFile::exists(ReportSheetFileName(2026, TBudgetType::Budget, id))) << id;
    EXPECT_TRUE(below.session().BudgetDb->HasTable("gz2026"));
    EXPECT_TRUE(below.session().BudgetDb->HasTable("ry2026"));
    EXPECT_EQ(below.count(below.session().BudgetDb, "SELECT * FROM ReportForm WHERE ReportId=?", {gz}), 9);
    EXPECT_EQ(below.count(below.session().BudgetDb, "SELECT * FROM ReportFiexedRow WHERE ReportId=?", {gz}),
              3);
    // Same-template terms point at the copy's column and fixed rows.
    const int je = ColumnId(below, gz, "je");
    // The join proves the row ids were translated: a row id left over from the top would find no
    // row, or one that does not belong to gz's copy. RowNum is the row's place in the template, so
    // it stays 4 and 5.
    EXPECT_EQ(below.count(below.session().BudgetDb,
                          "SELECT * FROM FormCanculate f JOIN ReportFiexedRow r ON r.RowId=f.QuateRowId "
                          "WHERE f.CurReportId=? AND f.QuateColId=? AND r.ReportId=? AND r.RowNum IN (4,5)",
                          {gz, je, gz}),
              2);
    // The cross-template term points at ry's copy and its column of the same field.
    EXPECT_EQ(
        below.count(below.session().BudgetDb,
                    "SELECT * FROM FormCanculate WHERE CurReportId=? AND QuateReportId=? AND QuateColId=?",
                    {gz, ry, ColumnId(below, ry, "jbgz")}),
        1);
    // In ry the column hj is computed from jbgz. Both ends of the rule have to be column ids of
    // the new copy.
    EXPECT_EQ(below.count(below.session().BudgetDb,
                          "SELECT * FROM ColCanculate WHERE ReportId=? AND ColId=? AND ChoiceCol=?",
                          {ry, ColumnId(below, ry, "hj"), ColumnId(below, ry, "jbgz")}),
              1);
    EXPECT_EQ(below.count(below.session().SystemDb,
                          "SELECT * FROM ImportSet WHERE AimYear=2026 AND AimRepTab='gz2026'"),
              1);
    EXPECT_EQ(below.workTablesLeft(), 0);

    // A second receipt asks, then replaces the first copies.
    below.messages().queueYesNo(true);
    window.tBtnImport->click();
    EXPECT_TRUE(below.messages().contains(QStringLiteral("本年已经有表样,是否删除原有表样及报表?")));
    EXPECT_EQ(below.messages().lastText(), QStringLiteral("表样信息导入成功!"));
    // Replaced, not added: 2 templates and not 4, 9 form cells and not 18, one import setting and
    // not two. gz even gets its former id back, because the old copies are gone before numbering
    // restarts.
    EXPECT_EQ(below.count(below.session().BudgetDb, "SELECT Id FROM ReportM"), 2);
    EXPECT_EQ(NewId(below, "gz"), gz);
    EXPECT_EQ(below.count(below.session().BudgetDb, "SELECT * FROM ReportForm"), 9);
    EXPECT_EQ(below.count(below.session().SystemDb, "SELECT * FROM ImportSet WHERE AimYear=2026"), 1);
}

// Each pack is wrong in one respect for a 2026 budget installation: type, year or file format. The
// refusal comes back as text in the header, not as an exception.
TEST(StylePack, HeaderRefusals)
{
    QTemporaryDir travel;
    const QString finalPack = WriteTopPack(travel.path(), 1);
    const QString lastYear = WriteTopPack(travel.path(), 0, 2025);
    PackWorld below;
    const QString notZip = travel.filePath("plain.RAR");
    QFile file(notZip);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a zip");
    file.close();
    const struct {
        QString pack;
        QString message;
    } cases[] = {
        {finalPack, "接收的表样是决算表,请重新设置!"},
        {lastYear, "非本年下发的表样,请重新指定文件!"},
        {notZip, "不是表样文件,请重新指定文件!"},
    };
    // Taken once before the loop and compared once after it, so it shows that none of the three
    // header reads wrote anything.
    const QByteArray before = below.fingerprint();
    for (const auto &c : cases)
        EXPECT_EQ(ReadStyleHeader(c.pack, below.session()).Refusal, c.message);
    EXPECT_EQ(below.fingerprint(), before);
}

// The header of this pack is in order and its contents are not, so the failure comes in the middle
// of the import. Databases, sheet files and work tables must then be as before.
TEST(StylePack, HostileTemplateNamesChangeNothing)
{
    QTemporaryDir travel;
    const QString pack = WriteTopPack(travel.path());
    PackWorld below;
    fixture::AddFixedReport(below.session(), "keep");
    TCell5 cell;
    QString error;
    // The literal 1 is the id of the template just added, the first in a new world. Applying it
    // gives the import an existing template and sheet that it must not lose.
    ASSERT_TRUE(ApplyReport(1, cell, ReportSheetFileName(2026, TBudgetType::Budget, 1),
                            below.session().BudgetDb, &error));
    const QByteArray before = below.fingerprint();
    const QStringList sheetsBefore = QDir(ReportSheetFolder(2026)).entryList(QDir::Files);

    // The peer rewrites ReportM so that a template's data table would be Unit.
    QString errors;
    const QString hostile = travel.filePath("hostile.RAR");
    // Unpacks each entry and changes only the last line of ReportM.TXT, the row of ry: its table
    // name becomes Unit and its caption Un. The lines are then scrambled again, so they still
    // decipher, and -j stores the files without folders, under the entry names they had.
    RunPython(
        "src, dst = sys.argv[1], sys.argv[2]\n"
        "z = zipfile.ZipFile(src)\n"
        "d = os.path.dirname(dst) + '/h'\n"
        "os.makedirs(d, exist_ok=True)\n"
        "for i in z.infolist():\n"
        "    data = z.read(i, pwd=b'WrenFoldMaskitOrbely')\n"
        "    if i.filename == 'ReportM.TXT':\n"
        "        lines = [unscramble(l.decode()) for l in data.split(b'\\r\\n') if l]\n"
        "        lines[-1] = lines[-1].replace(b'\"ry2026\"', b'\"Unit\"').replace(b'\"ry\"', b'\"Un\"')\n"
        "        data = b''.join(scramble(l, 7) + b'\\r\\n' for l in lines)\n"
        "    open(d + '/' + i.filename, 'wb').write(data)\n"
        "names = [d + '/' + i.filename for i in z.infolist()]\n"
        "subprocess.run(['zip', '-q', '-j', '-P', 'WrenFoldMaskitOrbely', dst] + names, check=True)\n",
        {pack, hostile}, &errors);
    ASSERT_TRUE(QFile::exists(hostile)) << errors.toStdString();
    const TStyleHeader header = ReadStyleHeader(hostile, below.session());
    // The header must pass here. Otherwise the throw expected next would say nothing about the
    // check on the template rows.
    ASSERT_TRUE(header.Refusal.isEmpty());
    EXPECT_THROW(ImportStyles(hostile, header, below.session(), cell), AppError);
    EXPECT_EQ(below.fingerprint(), before);
    EXPECT_EQ(QDir(ReportSheetFolder(2026)).entryList(QDir::Files), sheetsBefore);
    EXPECT_EQ(below.workTablesLeft(), 0);
}

// A damaged pack fails before the user is asked to give up the year's
// templates, at the window and at login; a sound one is asked about with no
// lock held, so another program writes to the yearly file meanwhile.
TEST(StylePack, ThePackIsReadBeforeTheQuestionWhichLocksNoFile)
{
    QTemporaryDir travel;
    const QString pack = WriteTopPack(travel.path());
    const QString damaged = travel.filePath("damaged.RAR");
    QString errors;
    // Adds one line to ReportCol.TXT that cannot be deciphered and repacks the other entries with
    // unchanged contents. The damage shows only when the template rows are read, not in the
    // header.
    RunPython("src, dst = sys.argv[1], sys.argv[2]\n"
              "z = zipfile.ZipFile(src)\n"
              "d = os.path.dirname(dst) + '/d'\n"
              "os.makedirs(d, exist_ok=True)\n"
              "for i in z.infolist():\n"
              "    data = z.read(i, pwd=b'WrenFoldMaskitOrbely')\n"
              "    if i.filename == 'ReportCol.TXT':\n"
              "        data += b'NOT-A-CIPHER-LINE\\r\\n'\n"
              "    open(d + '/' + i.filename, 'wb').write(data)\n"
              "names = [d + '/' + i.filename for i in z.infolist()]\n"
              "subprocess.run(['zip', '-q', '-j', '-P', 'WrenFoldMaskitOrbely', dst] + names, check=True)\n",
              {pack, damaged}, &errors);
    ASSERT_TRUE(QFile::exists(damaged)) << errors.toStdString();
    const QString decipherFailed = QStringLiteral("文件解密失败,请稍后再试!");

    {
        // An applied template makes the question due, so its absence shows that the damaged pack
        // failed earlier.
        PackWorld below;
        const fixture::FixedReport keep = fixture::AddFixedReport(below.session(), QStringLiteral("keep"));
        TCell5 cell;
        QString error;
        ASSERT_TRUE(ApplyReport(keep.id, cell, ReportSheetFileName(2026, TBudgetType::Budget, keep.id),
                                below.session().BudgetDb, &error));
        const QByteArray before = below.fingerprint();
        // Chooses path in a new window and then imports it. Messages are cleared between the two
        // clicks, so what remains afterwards belongs to the import alone. A failed ASSERT leaves
        // only this lambda, not the test.
        const auto receive = [&](const QString &path) {
            TfrmRecieveStyle window(below.session());
            AcceptFileDialogLater(window.dlgOpen1, path);
            window.btnBrows->click();
            ASSERT_EQ(window.FPackPath, path);
            below.messages().clear();
            window.tBtnImport->click();
        };
        receive(damaged);
        EXPECT_EQ(below.messages().texts(MessageKind::Question), QStringList());
        EXPECT_TRUE(below.messages().contains(decipherFailed))
            << below.messages().texts().join("|").toStdString();
        EXPECT_EQ(below.fingerprint(), before);
        EXPECT_EQ(below.workTablesLeft(), 0);

        // Starts as a text that is not empty, so the later comparison with "" also fails if the
        // callback never ran.
        QString write = QStringLiteral("not run");
        const QString yearFile = below.session().BudgetDb->FileName();
        // Has to exist before receive(pack), because the write must happen while the question is
        // open. The queued yes then lets the receipt go on.
        WhileAsked other(below.messages(),
                         [&] { write = WriteAsAnotherProgram(yearFile, "CREATE TABLE OtherProgram (x)"); });
        below.messages().queueYesNo(true);
        receive(pack);
        EXPECT_EQ(below.messages().texts(MessageKind::Question),
                  QStringList{QStringLiteral("本年已经有表样,是否删除原有表样及报表?")});
        EXPECT_EQ(write, "") << "the other program waited on the receipt";
        EXPECT_EQ(below.messages().lastText(), QStringLiteral("表样信息导入成功!"))
            << below.messages().texts().join("|").toStdString();
        // 2 and not 3: keep was applied too, and went with the year's old templates.
        EXPECT_EQ(CountAppliedStyles(below.session()), 2);
        // The other program's table outlives the receipt, which replaces templates within the
        // yearly file and not the file itself.
        EXPECT_TRUE(below.session().BudgetDb->HasTable("OtherProgram"));
        EXPECT_EQ(below.workTablesLeft(), 0);
    }

    // At login: an unapplied draft would be deleted, but the damaged pack
    // fails before anyone is asked.
    PackWorld below;
    // Unapplied on purpose: login ignores the pack once applied templates exist, so an applied one
    // would keep it from being read at all.
    fixture::AddReport(below.session(), below.session().BudgetDb, QStringLiteral("draft"), "draft", 1, 3, 4,
                       6, 9);
    QDir().mkpath(GetAppPath() + "2026");
    // The damaged file takes the regular pack's name, under which login looks for it in the year's
    // folder.
    ASSERT_TRUE(QFile::copy(damaged, GetAppPath() + "2026/" + QFileInfo(pack).fileName()));
    below.messages().clear();
    TFrmLogin login(below.session(), true);
    ASSERT_TRUE(login.FormShow());
    ASSERT_TRUE(LogIn(login, "user", "2026"));
    EXPECT_EQ(below.messages().texts(MessageKind::Question), QStringList());
    EXPECT_TRUE(below.messages().contains(decipherFailed))
        << below.messages().texts().join("|").toStdString();
    EXPECT_EQ(CountAppliedStyles(below.session()), 0);
    EXPECT_EQ(below.count(below.session().BudgetDb, "SELECT Id FROM ReportM WHERE Caption='draft'"), 1);
}

// Three logins against one world with the pack in place throughout: admin imports nothing, the
// first user login imports both templates, and the second finds them applied and stays silent.
TEST(StylePack, UserLoginImportsTheYearFoldersPackOnce)
{
    QTemporaryDir travel;
    const QString pack = WriteTopPack(travel.path());
    PackWorld below;
    const QString target = GetAppPath() + "2026/" + QFileInfo(pack).fileName();
    QDir().mkpath(GetAppPath() + "2026");
    ASSERT_TRUE(QFile::copy(pack, target));

    {
        TFrmLogin admin(below.session(), true);
        ASSERT_TRUE(admin.FormShow());
        ASSERT_TRUE(LogIn(admin, "admin", "2026"));
        EXPECT_EQ(CountAppliedStyles(below.session()), 0)
            << "a login that may not change templates imports nothing";
    }
    TFrmLogin login(below.session(), true);
    ASSERT_TRUE(login.FormShow());
    ASSERT_TRUE(LogIn(login, "user", "2026"));
    EXPECT_TRUE(below.messages().contains(QStringLiteral("2026年预算表样信息导入成功,可直接录入数据!")))
        << below.messages().texts().join("|").toStdString();
    EXPECT_EQ(CountAppliedStyles(below.session()), 2);
    EXPECT_EQ(ReadIniString("LastLoadMess", "LastBudget"), QStringLiteral("0"));

    // Cleared so that the emptiness check covers the third login alone.
    below.messages().clear();
    TFrmLogin again(below.session(), true);
    ASSERT_TRUE(again.FormShow());
    ASSERT_TRUE(LogIn(again, "user", "2026"));
    EXPECT_TRUE(below.messages().texts().isEmpty()) << "with applied templates the pack is ignored";
    EXPECT_EQ(CountAppliedStyles(below.session()), 2);
}

} // namespace
