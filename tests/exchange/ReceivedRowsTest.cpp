// What a received data pack brings is checked as typed data is, numbered
// where the pack carries no row numbers, and listed when it fails: the
// receiving installation's own rows stay as they were.

#include "tests/exchange/PackWorld.h"

#include "core/FaultInjection.h"
#include "entry/AuditEngine.h"
#include "exchange/DataReceive.h"
#include "tests/exchange/WindowDriver.h"
#include "tests/support/FailureLoop.h"

namespace
{

// The rows of one unit in gz2026 as "caption RowNum", in the given order.
QString FixedRowsOf(PackWorld &world, const QString &code, const char *order)
{
    return world
        .value(world.session().BudgetDb,
               QStringLiteral("SELECT group_concat(xm || RowNum, '/') FROM (SELECT xm, RowNum FROM gz2026 "
                              "WHERE UnitCode=? ORDER BY %1)")
                   .arg(QString::fromLatin1(order)),
               {code})
        .toString();
}

// Below, a table of the fixed-row report that has no RowNum column (an
// installation of an older release): two units' rows entered in turns;
// with oneRowTooMany, 处丁 has four rows, the template three.
void WriteRowNumLessPack(const QString &pack, bool oneRowTooMany = false)
{
    PackWorld below;
    below.addUnits(kBelowUnits);
    below.addDataReports();
    below.session().BudgetDb->Exec("ALTER TABLE gz2026 DROP COLUMN RowNum", {});
    const struct {
        const char *code;
        const char *caption;
        int amount;
    } rows[] = {{"001001001", "工资", 1},
                {"001001002", "工资", 2},
                {"001001001", "津贴", 3},
                {"001001002", "津贴", 4},
                {"001001001", "合计", 4}};
    for (const auto &r : rows)
        below.addRow(below.session().BudgetDb, "gz2026", r.code,
                     {{"xm", QString::fromUtf8(r.caption)}, {"je", r.amount}});
    if (oneRowTooMany)
        for (const char *caption : {"合计", "其他"})
            below.addRow(below.session().BudgetDb, "gz2026", "001001002",
                         {{"xm", QString::fromUtf8(caption)}, {"je", 1}});
    below.packOffice(pack);
}

// Below, values that no one could type above, and rows of no packed unit.
const QString kLongName = QString(26, QChar(u'名'));
void WriteUntypeablePack(const QString &pack)
{
    PackWorld below;
    below.addUnits(kBelowUnits + QList<UnitSpec>{{"001001003", QString(101, QChar(u'处')), true}});
    below.addDataReports();
    below.session().SystemDb->Exec("UPDATE Unit SET Address=? WHERE UnitCode='001001002'",
                                   {QString(101, QChar(u'街'))});
    below.addRow(below.session().BudgetDb, "ry2026", "001001001", {{"xm", kLongName}, {"jbgz", 1}});
    below.addRow(below.session().BudgetDb, "ry2026", "001001001",
                 {{"xm", QStringLiteral("李四")}, {"jbgz", 1e308}});
    below.addRow(below.session().BudgetDb, "ry2026", "001001002",
                 {{"xm", QStringLiteral("王五")}, {"jbgz", 12.3456}});
    below.addRow(below.session().BudgetDb, "ry2026", "001001009",
                 {{"xm", QStringLiteral("无主")}, {"jbgz", 1}});
    below.addRow(below.session().BudgetDb, "gz2026", "001001001",
                 {{"xm", QStringLiteral("工资")}, {"je", 1}, {"RowNum", -1}});
    below.addRow(below.session().BudgetDb, "gz2026", "001001002",
                 {{"xm", QStringLiteral("工资")}, {"je", 1}, {"RowNum", 99}});
    below.addRow(below.session().BudgetDb, "gz2026", "001001002",
                 {{"xm", QStringLiteral("津贴")}, {"je", 1}, {"RowNum", 5}});
    below.addRow(below.session().BudgetDb, "gz2026", "001001002",
                 {{"xm", QStringLiteral("津贴")}, {"je", 2}, {"RowNum", 5}});
    below.session().SystemDb->Exec("INSERT INTO Duty (D_Name) VALUES (?)", {QString(11, QChar(u'职'))});
    below.packOffice(pack);
}

void SetUpReceiver(PackWorld &above)
{
    above.addUnits({{"001", "部委甲", false}});
    above.addDataReports();
    above.addFixedRows("gz2026");
    above.session().BudgetDb->Exec("UPDATE ReportCol SET Caption=? WHERE FName='xm'",
                                   {QStringLiteral("姓名")});
    above.session().BudgetDb->Exec("UPDATE ReportCol SET Caption=? WHERE FName='jbgz'",
                                   {QStringLiteral("基本工资")});
}

// Below, rows of both reports, one leaf each.
void WriteTwoReportPack(const QString &pack)
{
    PackWorld below;
    below.addUnits(kBelowUnits);
    below.addDataReports();
    below.addRow(below.session().BudgetDb, "ry2026", "001001001",
                 {{"xm", QStringLiteral("张三")}, {"jbgz", 12.34}});
    below.addRow(below.session().BudgetDb, "gz2026", "001001002",
                 {{"xm", QStringLiteral("工资")}, {"je", 3.5}, {"RowNum", 4}});
    below.packOffice(pack);
}

} // namespace

// Whether a report's rows go from memory or from the audit's work table
// into their table, a failing insert ends the receipt as failed, never as
// ended, and nothing is merged.
TEST(ReceivedRows, AFailingInsertOfReceivedRowsFailsTheReceipt)
{
    QTemporaryDir travel;
    const QString pack = travel.filePath(QStringLiteral("two.RAR"));
    WriteTwoReportPack(pack);
    for (const bool audited : {false, true})
        for (const char *table : {"ry2026", "gz2026"}) {
            SCOPED_TRACE(std::string(table) + (audited ? " audited" : " from memory"));
            PackWorld above;
            above.addUnits({{"001", "部委甲", false}});
            above.addDataReports();
            if (audited)
                above.session().BudgetDb->Exec("UPDATE ReportCol SET IsQuate=1 WHERE FName='xm'", {});
            const QByteArray before = above.fingerprint();
            QStringList texts;
            {
                const TStatementFault fault(1, {}, QStringLiteral("INSERT INTO \"%1\"").arg(table));
                texts = ReceiveThroughWindow(above.session(), above.messages(), pack);
                EXPECT_TRUE(fault.Fired());
            }
            ASSERT_FALSE(texts.isEmpty());
            EXPECT_TRUE(texts.last().startsWith(kDataImportFailed)) << texts.join("|").toStdString();
            EXPECT_FALSE(texts.contains(QStringLiteral("数据导入结束!"))) << texts.join("|").toStdString();
            EXPECT_EQ(above.fingerprint(), before);
        }
}

// Whichever statement of a receipt fails, once or from there on, the
// receipt ends with its failure and never says it ended: no statement runs
// after its commit, and no read passes a failure off as no data.
TEST(ReceivedRows, NoFailedStatementEndsInTheReceiptsSuccess)
{
    QTemporaryDir travel;
    const QString pack = travel.filePath(QStringLiteral("two.RAR"));
    WriteTwoReportPack(pack);
    for (const TStatementFault::Mode mode : {TStatementFault::Once, TStatementFault::Persistent}) {
        PackWorld above;
        above.addUnits({{"001", "部委甲", false}});
        above.addDataReports();
        const auto before = failureloop::Snapshot(above.home.path());
        // A disk that stays broken leaves a database whose rollback failed
        // closed; it is opened again once the disk works.
        QList<QPair<TConnection, QString>> files;
        for (const TConnection db :
             {above.session().SystemDb, above.session().BudgetDb, above.session().FinalDb})
            if (db->Connected())
                files.append({db, db->FileName()});
        for (int n = 1;; ++n) {
            QStringList texts;
            bool fired = false;
            {
                const TStatementFault fault(n, {}, QString(), mode);
                texts = ReceiveThroughWindow(above.session(), above.messages(), pack);
                fired = fault.Fired();
            }
            for (const auto &[db, file] : std::as_const(files)) {
                if (!db->Connected()) {
                    ASSERT_TRUE(db->Open(file));
                }
            }
            const std::string seen = texts.join("|").toStdString();
            if (!fired) {
                EXPECT_EQ(texts.last(), QStringLiteral("数据导入结束!")) << seen;
                EXPECT_GT(n, 20);
                break;
            }
            ASSERT_FALSE(texts.isEmpty()) << "statement " << n;
            EXPECT_TRUE(texts.last().startsWith(kDataImportFailed)) << "statement " << n << ": " << seen;
            EXPECT_FALSE(texts.contains(QStringLiteral("数据导入结束!")))
                << "statement " << n << ": " << seen;
            for (const QString &text : std::as_const(texts))
                EXPECT_FALSE(text.startsWith(QStringLiteral("sql执行失败！")))
                    << "statement " << n << ": " << seen;
            const QStringList changed =
                failureloop::Differences(before, failureloop::Snapshot(above.home.path()));
            ASSERT_TRUE(changed.isEmpty())
                << "statement " << n << " mode " << mode << ": " << changed.join("\n").toStdString();
        }
    }
}

// The department's own rows above lie in another order by Id than by row
// (合计 was entered first); the pack's rows are numbered within their unit.
// Both when the audit reads the rows from a work table and when they go
// from memory straight into the table.
TEST(ReceivedRows, APackWithoutRowNumbersNumbersOnlyTheRowsItBrings)
{
    QTemporaryDir travel;
    const QString pack = travel.filePath(QStringLiteral("rownumless.RAR"));
    WriteRowNumLessPack(pack);
    for (const bool audited : {false, true}) {
        PackWorld above;
        SetUpReceiver(above);
        if (audited)
            above.session().BudgetDb->Exec("UPDATE ReportCol SET IsQuate=1 WHERE FName='xm'", {});
        above.addRow(above.session().BudgetDb, "gz2026", "001",
                     {{"xm", QStringLiteral("合计")}, {"je", 9}, {"RowNum", 6}});
        above.addRow(above.session().BudgetDb, "gz2026", "001",
                     {{"xm", QStringLiteral("工资")}, {"je", 4}, {"RowNum", 4}});
        above.addRow(above.session().BudgetDb, "gz2026", "001",
                     {{"xm", QStringLiteral("津贴")}, {"je", 5}, {"RowNum", 5}});
        const QStringList texts = ReceiveThroughWindow(above.session(), above.messages(), pack);
        ASSERT_EQ(texts.last(), QStringLiteral("数据导入结束!")) << audited << texts.join("|").toStdString();
        EXPECT_EQ(FixedRowsOf(above, "001", "Id"), QStringLiteral("合计6/工资4/津贴5")) << audited;
        EXPECT_EQ(FixedRowsOf(above, "001001001", "RowNum"), QStringLiteral("工资4/津贴5/合计6")) << audited;
        EXPECT_EQ(FixedRowsOf(above, "001001002", "RowNum"), QStringLiteral("工资4/津贴5")) << audited;
    }

    // Numbered so, a fourth row would lie beyond the template's rows.
    const QString tooMany = travel.filePath(QStringLiteral("toomany.RAR"));
    WriteRowNumLessPack(tooMany, true);
    PackWorld above;
    NoShell shell;
    SetUpReceiver(above);
    const QByteArray before = above.fingerprint();
    const QStringList texts = ReceiveThroughWindow(above.session(), above.messages(), tooMany);
    EXPECT_EQ(texts.last(), kDataImportFailed) << texts.join("|").toStdString();
    EXPECT_EQ(above.fingerprint(), before);
    ASSERT_EQ(shell.opened.size(), 1);
    QFile file(shell.opened.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString findings = FromGbk(file.readAll());
    EXPECT_TRUE(
        findings.contains(QStringLiteral("★预算单位【001001002 处丁】,在报表【1 gz2026】中错误信息如下:\r\n"
                                         "第4行数据超出了报表的固定行!")))
        << findings.toStdString();
}

// Too long, too large, too precise, off the template's rows, twice on one
// row, of a unit the pack does not bring: each is named in the receipt's
// listing, and nothing is received.
TEST(ReceivedRows, WhatTypingWouldRefuseIsListedAndNothingIsReceived)
{
    QTemporaryDir travel;
    const QString pack = travel.filePath(QStringLiteral("untypeable.RAR"));
    WriteUntypeablePack(pack);
    PackWorld above;
    NoShell shell;
    SetUpReceiver(above);
    const QByteArray before = above.fingerprint();
    const QStringList texts = ReceiveThroughWindow(above.session(), above.messages(), pack);
    EXPECT_EQ(texts.last(), kDataImportFailed) << texts.join("|").toStdString();
    EXPECT_EQ(above.fingerprint(), before);
    EXPECT_EQ(above.workTablesLeft(), 0);
    ASSERT_EQ(shell.opened.size(), 1) << texts.join("|").toStdString();
    QFile file(shell.opened.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString findings = FromGbk(file.readAll());
    for (const QString &expected : {
             QStringLiteral("★预算单位【001001001 处丙】,在报表【1 ry2026】中错误信息如下:"),
             QStringLiteral("第【姓名】列第1行：数据长度不能超过50位！"),
             QStringLiteral("第【基本工资】列第2行：数据整数位长度不能超过14位！"),
             QStringLiteral("第【基本工资】列第1行：数据小数位不能超过2位！"),
             QStringLiteral("行号为-1的数据不是报表的固定行!"),
             QStringLiteral("行号为99的数据不是报表的固定行!"),
             QStringLiteral("行号为5的数据重复!"),
             QStringLiteral("★报表【1 ry2026】中有1行数据的单位[001001009]不是上报的单位,无法接收!"),
             QStringLiteral("单位名称长度不能超过100个字，请修改！"),
             QStringLiteral("地址不能超过100个字（200个字节）！"),
             QStringLiteral("★职务名称[") + QString(11, QChar(u'职')) + QStringLiteral("]不能超过20个字节!"),
         })
        EXPECT_TRUE(findings.contains(expected)) << expected.toStdString() << "\n" << findings.toStdString();
}

// The listing is made aside and appears whole once the audit is done: a
// run killed while it audits leaves no listing, and one that a kill left
// before is gone while the new one is made.
TEST(ReceivedRows, TheReceiptsListingAppearsOnlyWhole)
{
    QTemporaryDir travel;
    const QString pack = travel.filePath(QStringLiteral("untypeable.RAR"));
    WriteUntypeablePack(pack);
    PackWorld above;
    SetUpReceiver(above);
    const QString listing = ErrorListingPath(QStringLiteral("[001部委甲]错误的接收数据.txt"));
    QDir().mkpath(QFileInfo(listing).path());
    {
        QFile stale(listing);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("cut short");
    }
    const TDataHeader header = ReadDataHeader(pack, above.session());
    ASSERT_TRUE(header.Refusal.isEmpty());
    TDataReceiveRun run(pack, header, above.session());
    run.Load();
    const std::optional<QStringList> kept = DecideUnits(run.CheckUnits(), YesToEveryQuestion());
    ASSERT_TRUE(kept.has_value());
    int steps = 0;
    QStringList seen;
    const TReceiveAudit audit = run.Audit(*kept, [&](const QString &step) {
        ++steps;
        if (QFile::exists(listing))
            seen << step;
    });
    EXPECT_GT(steps, 0);
    EXPECT_TRUE(seen.isEmpty()) << "a listing stood under its name during " << seen.join("|").toStdString();
    EXPECT_TRUE(audit.Failed);
    EXPECT_EQ(audit.Listing, listing);
    QFile file(listing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(FromGbk(file.readAll()).contains(QStringLiteral("行号为99的数据不是报表的固定行!")));
}
