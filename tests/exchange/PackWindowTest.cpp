// The pack windows as a user works them: choosing where a pack goes with the
// browse button, and a unit whose data fail the audit.

#include "tests/exchange/PackWorld.h"

#include "core/FaultInjection.h"
#include "core/Public.h"
#include "core/UntSelFileDir.h"
#include "exchange/UntPackData_Two.h"
#include "exchange/UntPackStyle.h"
#include "platform/sheet/TCell5.h"
#include "templates/Apply.h"
#include "templates/Render.h"
#include "tests/exchange/WindowDriver.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <functional>

namespace
{

const QList<UnitSpec> kUnits{
    {"001", "部委甲", false}, {"001001", "司乙", false}, {"001001001", "处丙", true}};

// What the chooser showed when it opened.
struct ChooserSeen {
    bool opened = false;
    QString folder;
    QString name;
};

// Clicks button; when the folder chooser opens, notes what it shows and lets
// act work it (an act that leaves it open cancels it).
ChooserSeen ClickWithChooser(QAbstractButton *button, const std::function<void(TFrmSelFile *)> &act)
{
    ChooserSeen seen;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (!FrmSelFile || !FrmSelFile->isVisible())
            return;
        guard.stop();
        seen.opened = true;
        seen.folder = FrmSelFile->SelectedFolder();
        seen.name = FrmSelFile->edtFName->text();
        act(FrmSelFile);
        if (FrmSelFile && FrmSelFile->isVisible())
            QTest::mouseClick(FrmSelFile->btnCancle, Qt::LeftButton);
    });
    guard.start(5);
    QTest::mouseClick(button, Qt::LeftButton);
    return seen;
}

// Picks folder in the chooser's tree, types name and clicks 确定.
std::function<void(TFrmSelFile *)> Choose(const QString &folder, const QString &name)
{
    return [folder, name](TFrmSelFile *dialog) {
        dialog->SetPath(folder + u'/');
        dialog->edtFName->setText(name);
        QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    };
}

QString Canonical(const QString &folder)
{
    return QDir(folder).canonicalPath();
}

TEST(PackWindows, DataPackBrowseChoosesTheFolderAndNameOfThePack)
{
    PackWorld world;
    NoShell shell;
    world.addUnits(kUnits);
    world.addDataReports();
    world.addRow(world.session().BudgetDb, "ry2026", "001001001",
                 {{"xm", QStringLiteral("张三")}, {"jbgz", 10}});
    QTemporaryDir target;

    TfrmPackData_two window(world.session());
    window.show();
    const ChooserSeen onRoot = ClickWithChooser(window.btnBrows, [](TFrmSelFile *) {});
    EXPECT_FALSE(onRoot.opened) << "the root is no unit to pack";
    EXPECT_EQ(world.messages().lastText(), QStringLiteral("请先勾选需要上报的单位!"));

    ASSERT_TRUE(ClickNode(window.tvPackData, "001001"));
    const QString defaultName = QStringLiteral("2026住房改革支出预算报表[001001 司乙].RAR");
    const QString shownBefore = window.edtZipPath->text();

    // Cancelling leaves everything as it was.
    const ChooserSeen cancelled = ClickWithChooser(window.btnBrows, [](TFrmSelFile *) {});
    EXPECT_TRUE(cancelled.opened);
    EXPECT_EQ(cancelled.name, defaultName);
    EXPECT_EQ(Canonical(cancelled.folder), Canonical(window.FWorkFolder));
    EXPECT_EQ(window.edtZipPath->text(), shownBefore);

    // A name without the extension gets ".RAR"; the chosen folder becomes
    // the working folder, and the pack is written there.
    const ChooserSeen chosen = ClickWithChooser(window.btnBrows, Choose(target.path(), "上报"));
    EXPECT_TRUE(chosen.opened);
    const QString expected = Canonical(target.path()) + QStringLiteral("/上报.RAR");
    EXPECT_EQ(window.FPackPath, expected);
    EXPECT_EQ(window.edtZipPath->text(), QDir::toNativeSeparators(expected));
    EXPECT_EQ(Canonical(window.FWorkFolder), Canonical(target.path()));

    world.messages().clear();
    QTest::mouseClick(window.tBtnExport, Qt::LeftButton);
    EXPECT_TRUE(world.messages().lastText().startsWith(QStringLiteral("上报信息打包完毕!\n")))
        << world.messages().texts().join("|").toStdString();
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files), QStringList{QStringLiteral("上报.RAR")});
    EXPECT_EQ(shell.opened, QStringList{window.FWorkFolder});

    // A double click on the path box opens the same chooser.
    bool opened = false;
    QTimer::singleShot(0, [&] {
        opened = FrmSelFile && FrmSelFile->isVisible();
        if (FrmSelFile)
            QTest::mouseClick(FrmSelFile->btnCancle, Qt::LeftButton);
    });
    QTest::mouseDClick(window.edtZipPath, Qt::LeftButton);
    EXPECT_TRUE(opened);
}

TEST(PackWindows, StylePackBrowseKeepsALowerCaseExtension)
{
    PackWorld world;
    NoShell shell;
    const fixture::FixedReport gz = fixture::AddFixedReport(world.session());
    TCell5 cell;
    QString error;
    ASSERT_TRUE(ApplyReport(gz.id, cell, ReportSheetFileName(2026, TBudgetType::Budget, gz.id),
                            world.session().BudgetDb, &error))
        << error.toStdString();
    QTemporaryDir target;

    TfrmPackStyle window(world.session());
    window.show();
    ASSERT_EQ(window.chklstStyle->count(), 1);
    const ChooserSeen chosen = ClickWithChooser(window.btnBrows, Choose(target.path(), "styles.rar"));
    EXPECT_TRUE(chosen.opened);
    EXPECT_EQ(chosen.name, QStringLiteral("2026年住房改革支出预算表样.RAR"));
    const QString expected = Canonical(target.path()) + QStringLiteral("/styles.rar");
    EXPECT_EQ(window.FPackPath, expected);
    EXPECT_EQ(window.edtZipPath->text(), QDir::toNativeSeparators(expected));
    EXPECT_EQ(window.edtZipPath->toolTip(), QDir::toNativeSeparators(expected));
    // The path takes no typing and looks so: the window's colour behind it,
    // not an editable field's.
    QTest::keyClicks(window.edtZipPath, QStringLiteral("typed"));
    EXPECT_EQ(window.edtZipPath->text(), QDir::toNativeSeparators(expected));
    EXPECT_EQ(window.edtZipPath->palette().color(QPalette::Base),
              QApplication::palette(window.edtZipPath).color(QPalette::Window));
    EXPECT_NE(window.edtZipPath->palette().color(QPalette::Base),
              QLineEdit().palette().color(QPalette::Base));

    window.mniSeleAll->trigger();
    QTest::mouseClick(window.tBtnExport, Qt::LeftButton);
    // The message names the file written, as the field showed it.
    EXPECT_EQ(world.messages().lastText(),
              QStringLiteral("表样信息打包成功!\n") + QDir::toNativeSeparators(expected))
        << world.messages().texts().join("|").toStdString();
    EXPECT_EQ(QDir(target.path()).entryList(QDir::Files), QStringList{QStringLiteral("styles.rar")});
    EXPECT_EQ(shell.opened, QStringList{window.FWorkFolder});
}

// Unread, whether the templates were packed before is no "no": packing stops
// with the failure before its question, and no pack is written.
TEST(PackWindows, AnUnreadPackMarkStopsTheStylePack)
{
    PackWorld world;
    NoShell shell;
    const fixture::FixedReport gz = fixture::AddFixedReport(world.session());
    TCell5 cell;
    QString error;
    ASSERT_TRUE(ApplyReport(gz.id, cell, ReportSheetFileName(2026, TBudgetType::Budget, gz.id),
                            world.session().BudgetDb, &error))
        << error.toStdString();
    TfrmPackStyle window(world.session());
    window.show();
    window.mniSeleAll->trigger();
    world.messages().clear();
    {
        const TStatementFault fault(1, {}, QStringLiteral("SELECT MAX(IsPack)"));
        QTest::mouseClick(window.tBtnExport, Qt::LeftButton);
        ASSERT_TRUE(fault.Fired());
    }
    ASSERT_EQ(world.messages().messages().size(), 1) << world.messages().texts().join("|").toStdString();
    const ScriptedAnswerer::Message &shown = world.messages().messages().first();
    EXPECT_EQ(shown.kind, MessageKind::Error);
    EXPECT_EQ(shown.text, QStringLiteral("sql执行失败！"));
    EXPECT_EQ(shown.reason, TStatementFault::ErrorText(1));
    EXPECT_FALSE(QFileInfo::exists(window.FPackPath));
}

// Data that fail the audit are refused with "数据上报失败！": the listing of
// findings is opened, no pack is written and no row is marked reported.
TEST(PackWindows, DataFailingTheAuditAreNotPacked)
{
    PackWorld world;
    NoShell shell;
    world.addUnits(kUnits);
    world.addDataReports();
    world.session().BudgetDb->Exec(
        "UPDATE ReportCol SET IsCheckOnce=1, Caption='身份证号' WHERE FName='sfzh'", {});
    world.addRow(world.session().BudgetDb, "ry2026", "001001001",
                 {{"xm", QStringLiteral("张三")}, {"sfzh", "110101198001011232"}});
    world.addRow(world.session().BudgetDb, "ry2026", "001001001",
                 {{"xm", QStringLiteral("李四")}, {"sfzh", "12345"}});
    world.addRow(world.session().BudgetDb, "gz2026", "001001001",
                 {{"xm", QStringLiteral("工资")}, {"je", 3.5}});
    const QByteArray before = world.fingerprint();

    TfrmPackData_two window(world.session());
    window.show();
    ASSERT_TRUE(ClickNode(window.tvPackData, "001001"));
    const QStringList folderBefore = QDir(window.FWorkFolder).entryList(QDir::Files);
    QTest::mouseClick(window.tBtnExport, Qt::LeftButton);

    EXPECT_EQ(world.messages().texts(MessageKind::Error), QStringList{QStringLiteral("数据上报失败！")})
        << world.messages().texts().join("|").toStdString();
    EXPECT_FALSE(world.messages().contains(QStringLiteral("上报信息打包完毕!")));
    EXPECT_FALSE(QFileInfo::exists(window.FPackPath));
    EXPECT_EQ(QDir(window.FWorkFolder).entryList(QDir::Files), folderBefore);
    EXPECT_FALSE(window.FPacking);
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(world.count(world.session().BudgetDb, "SELECT * FROM ry2026 WHERE OutFlag<>0"), 0);
    EXPECT_EQ(world.count(world.session().BudgetDb, "SELECT * FROM gz2026 WHERE OutFlag<>0"), 0);
    EXPECT_EQ(world.fingerprint(), before);

    // The listing names the unit and the bad number, and is what was opened.
    ASSERT_EQ(shell.opened.size(), 1);
    const QString listing = shell.opened.first();
    EXPECT_TRUE(listing.endsWith(QStringLiteral("[001001司乙]错误的上报数据.txt"))) << listing.toStdString();
    QFile file(listing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString findings = FromGbk(file.readAll());
    EXPECT_TRUE(findings.contains(QStringLiteral("身份证号码错误"))) << findings.toStdString();
    EXPECT_TRUE(findings.contains(QStringLiteral("处丙"))) << findings.toStdString();

    // Mended, the same unit packs and the old listing goes.
    world.session().BudgetDb->Exec("UPDATE ry2026 SET sfzh='110101198001011259' WHERE sfzh='12345'", {});
    world.messages().clear();
    QTest::mouseClick(window.tBtnExport, Qt::LeftButton);
    EXPECT_TRUE(world.messages().lastText().startsWith(QStringLiteral("上报信息打包完毕!\n")))
        << world.messages().texts().join("|").toStdString();
    EXPECT_TRUE(QFileInfo::exists(window.FPackPath));
    EXPECT_FALSE(QFileInfo::exists(listing));
}

} // namespace

// A unit's code and name show whole in the tree of 数据上报: the tree
// widens with the names, and scrolls beyond that, instead of "107002 第二…".
TEST(PackWindows, UnitNamesShowWholeInTheTree)
{
    PackWorld world;
    NoShell shell;
    world.addUnits({{"107", QStringLiteral("住房和城乡建设部"), false},
                    {"107002", QStringLiteral("第二住房公积金管理中心"), false},
                    {"107002001", QStringLiteral("住房公积金归集管理处综合科"), true}});
    TfrmPackData_two window(world.session());
    window.resize(738, 489);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.tvPackData->expandAll();
    QApplication::processEvents();
    for (QTreeWidgetItemIterator it(window.tvPackData); *it; ++it) {
        const QString text = (*it)->text(0);
        const QRect shown = window.tvPackData->visualItemRect(*it);
        const int needed = window.tvPackData->fontMetrics().horizontalAdvance(text);
        // The column holds the text, and the first unit's line is on screen
        // without scrolling.
        EXPECT_GE(shown.width(), needed) << text.toStdString();
        if (text.startsWith(QStringLiteral("107002 "))) {
            EXPECT_LE(shown.left() + needed, window.tvPackData->viewport()->width()) << text.toStdString();
        }
    }
}
