// Boxes under a real window manager (openbox on Xvfb), driven by real input
// events (xdotool) and read back from the X server: each box provoked from
// the main window's pack window, from data entry's 清空数据 and 撤销 and from a
// modal dialog must stand on top, hold _NET_ACTIVE_WINDOW and close on Enter
// or Escape, also after the button that raised it is clicked a second time.
// The suite runs offscreen, so the checks run in a child of this program on
// its own display; without Xvfb, openbox, xdotool or xprop they are skipped.

#include "EntryFixture.h"

#include "app/UntLogin.h"
#include "app/UntMain.h"
#include "core/UntChangePW.h"
#include "exchange/UntPackData_Two.h"
#include "platform/Messages.h"
#include "platform/UntMessageBoxes.h"
#include "tests/support/TestDisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <functional>

namespace
{

bool InWindowManagerChild()
{
    return qEnvironmentVariableIsSet("PM_WM_CHILD");
}

QString RunTool(const QString &tool, const QStringList &args)
{
    QProcess process;
    process.start(tool, args);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// Window ids of a root property as xprop prints them ("... # 0x1, 0x2").
QList<WId> RootWindows(const char *property)
{
    const QString out = RunTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QLatin1String(property)});
    QList<WId> ids;
    const int hash = out.indexOf(QLatin1Char('#'));
    if (hash < 0)
        return ids;
    for (const QString &id : out.mid(hash + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        ids << id.trimmed().toULongLong(nullptr, 16);
    return ids;
}

QString Hex(WId id)
{
    return QStringLiteral("0x%1").arg(id, 0, 16);
}

void ClickOnScreen(const QWidget *widget)
{
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    RunTool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

void PressKey(const QString &key)
{
    RunTool(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
}

// The window functions a window asks of the manager (_MOTIF_WM_HINTS), or
// -1 when it names none.
long MotifFunctions(WId id)
{
    const QStringList hints =
        RunTool(QStringLiteral("xprop"), {QStringLiteral("-id"), Hex(id), QStringLiteral("_MOTIF_WM_HINTS")})
            .section(QLatin1Char('='), 1)
            .split(QLatin1Char(','));
    return hints.size() < 2 ? -1 : long(hints.value(1).trimmed().toUInt(nullptr, 16));
}
// Minimise, maximise, or all functions (MWM_FUNC_ALL).
constexpr long kMinMaxFunctions = 0x8 | 0x10 | 0x1;

// One box to provoke: the button that raises it, its text and the key that
// must close it.
struct BoxCase {
    QString where;
    std::function<QWidget *()> button;
    QString text;
    QString key;
};

// Runs the cases from a timer, so that it goes on inside the boxes' own
// event loops: click, wait for the box on top and active, click the button
// again, check once more, press the key, wait for the box to go.
class BoxDriver
{
public:
    explicit BoxDriver(QList<BoxCase> cases) : FCases(std::move(cases))
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this] { tick(); });
    }
    void run()
    {
        FTimer.start(50);
        if (!QTest::qWaitFor([this] { return FCase >= FCases.size(); }, 120000))
            failures << QStringLiteral("the boxes did not all come and go");
        FTimer.stop();
    }
    QStringList failures;
    QStringList seen;

private:
    enum Stage { Raise, Click, FirstShow, SecondClick, SecondCheck, Key, Gone };

    QMessageBox *shownBox() const
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        return box && box->isVisible() && box->text().contains(FCases[FCase].text) ? box : nullptr;
    }
    // What the X server says of the box: empty when it is on top and active.
    QString serverSays(QMessageBox *box) const
    {
        const WId id = box->winId();
        const QList<WId> active = RootWindows("_NET_ACTIVE_WINDOW");
        const QList<WId> stacking = RootWindows("_NET_CLIENT_LIST_STACKING");
        QString problem;
        if (active.value(0) != id)
            problem += QStringLiteral(" active %1, not the box %2;").arg(Hex(active.value(0)), Hex(id));
        if (stacking.isEmpty() || stacking.last() != id)
            problem +=
                QStringLiteral(" on top %1, not the box;").arg(Hex(stacking.value(stacking.size() - 1)));
        return problem;
    }
    // With PM_WM_SHOTS set to a folder, the screen as each check saw it is
    // kept there, for a person to look at.
    void shoot(const char *moment) const
    {
        const QString folder = qEnvironmentVariable("PM_WM_SHOTS");
        if (folder.isEmpty())
            return;
        QString name = FCases[FCase].where + QLatin1Char('-') + QLatin1String(moment);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        QGuiApplication::primaryScreen()->grabWindow(0).save(folder + QLatin1Char('/') + name +
                                                             QStringLiteral(".png"));
    }
    void next(Stage stage)
    {
        FStage = stage;
        FSince.restart();
    }
    void fail(const QString &what) { failures << FCases[FCase].where + QStringLiteral(": ") + what; }
    void tick()
    {
        if (FCase >= FCases.size() || FBusy)
            return;
        FBusy = true;
        step();
        FBusy = false;
    }
    void step()
    {
        const BoxCase &c = FCases[FCase];
        switch (FStage) {
        case Raise:
            // The window of the button comes to the front as a user's click on it would bring it.
            RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                                QString::number(c.button()->window()->winId())});
            next(Click);
            return;
        case Click:
            if (FSince.elapsed() < 300)
                return;
            ClickOnScreen(c.button());
            next(FirstShow);
            return;
        case FirstShow: {
            QMessageBox *box = shownBox();
            const QString problem = box ? serverSays(box) : QStringLiteral(" no box");
            if (problem.isEmpty() || FSince.elapsed() > 5000)
                shoot("shown");
            if (problem.isEmpty()) {
                FBox = box;
                seen << box->text().trimmed();
                // A box is answered, not put aside: it asks for no minimise
                // or maximise function (openbox draws its buttons all the same).
                const long functions = MotifFunctions(box->winId());
                if (functions < 0 || (functions & kMinMaxFunctions))
                    fail(QStringLiteral("box functions %1").arg(functions, 0, 16));
                next(SecondClick);
            } else if (FSince.elapsed() > 5000) {
                fail(QStringLiteral("shown:") + problem);
                FBox = box;
                next(box ? SecondClick : Gone);
            }
            return;
        }
        case SecondClick:
            // Past the double-click interval: a new click, not the end of the first.
            if (FSince.elapsed() < 600)
                return;
            ClickOnScreen(c.button());
            next(SecondCheck);
            return;
        case SecondCheck: {
            if (FSince.elapsed() < 500)
                return;
            const QString problem = FBox ? serverSays(FBox) : QStringLiteral(" box gone");
            if (problem.isEmpty() || FSince.elapsed() > 3000) {
                shoot("second-click");
                if (!problem.isEmpty())
                    fail(QStringLiteral("after a second click:") + problem);
                next(Key);
            }
            return;
        }
        case Key:
            PressKey(c.key);
            next(Gone);
            return;
        case Gone:
            if (FBox && FBox->isVisible() && FSince.elapsed() < 3000)
                return;
            if (FBox && FBox->isVisible()) {
                fail(c.key + QStringLiteral(" left the box open"));
                FBox->buttons().last()->click();
                return;
            }
            // Any other box (one this case did not expect) is answered, so
            // that the run goes on.
            if (auto *other = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                fail(QStringLiteral("another box: ") + other->text().trimmed());
                other->buttons().last()->click();
                return;
            }
            ++FCase;
            next(Raise);
            return;
        }
    }

    QList<BoxCase> FCases;
    qsizetype FCase = 0;
    Stage FStage = Raise;
    QPointer<QMessageBox> FBox;
    QElapsedTimer FSince;
    QTimer FTimer;
    bool FBusy = false;
};

// Clicks a control on the screen to set the scene, and waits for what it opens.
bool OpenByClick(QWidget *control, const std::function<bool()> &opened)
{
    ClickOnScreen(control);
    return QTest::qWaitFor(opened, 10000);
}

TEST(WindowManagerChild, BoxesStayOnTopAndTakeTheKeyboard)
{
    if (!InWindowManagerChild())
        GTEST_SKIP() << "runs in the child under openbox";
    EntryWorld world;
    world.home.loginAs("user");
    QtMessageBoxes boxes;
    MessageHandler *previous = SetMessageHandler(&boxes);

    TFrmMain main(world.home.session());
    main.PickUnits = [&](bool) {
        const TEntryUnit unit = world.unit(world.inside);
        return std::optional<TUnitChoices>(
            {{unit.Id.toInt(), unit.Code, unit.Name, unit.TypeCode, unit.AtBJ}});
    };
    main.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QTest::qWait(300);

    // The main window itself, and the pack window embedded in it.
    BoxDriver fromMain({{QStringLiteral("main window 退出"), [&] { return main.ToolButton("tBtnExit"); },
                         QStringLiteral("确定要退出系统吗？"), QStringLiteral("Escape")}});
    fromMain.run();
    ASSERT_TRUE(main.isVisible()) << "Escape answers No";
    ASSERT_TRUE(OpenByClick(main.ToolButton("tBtnPackData"),
                            [] { return qobject_cast<TfrmPackData_two *>(CurrentChildForm()) != nullptr; }));
    auto *pack = qobject_cast<TfrmPackData_two *>(CurrentChildForm());
    QTest::qWait(300);
    BoxDriver fromPack({{QStringLiteral("pack window 数据上报"), [&] { return pack->tBtnExport; },
                         QStringLiteral("请先选择需要上报数据的单位!"), QStringLiteral("Return")}});
    fromPack.run();
    main.CloseCurrentChild();

    // Data entry embedded in the main window, on the fixed report.
    QTest::qWait(300);
    ASSERT_TRUE(OpenByClick(main.ToolButton("tBtnBuildReport"),
                            [] { return qobject_cast<TfrmBuildReport *>(CurrentChildForm()) != nullptr; }));
    auto *entry = qobject_cast<TfrmBuildReport *>(CurrentChildForm());
    QTest::qWait(300);
    QTreeWidgetItem *root = entry->tvReport->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    for (int i = 0; i < root->childCount(); ++i)
        if (NodeData(root->child(i))->Value(kRepNodeCaption) == QStringLiteral("gz"))
            entry->tvReport->setCurrentItem(root->child(i));
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry->tbClear->isEnabled(); }, 5000));
    BoxDriver clearing({{QStringLiteral("data entry 清空数据"), [&] { return entry->tbClear; },
                         QStringLiteral("清空的数据将不可恢复"), QStringLiteral("Escape")}});
    clearing.run();
    ASSERT_TRUE(OpenByClick(entry->tbEdit, [&] { return entry->tbCancel->isEnabled(); }));
    QTest::qWait(300);
    BoxDriver undoing({{QStringLiteral("data entry 撤销"), [&] { return entry->tbCancel; },
                        QStringLiteral("确定要取消当前操作吗"), QStringLiteral("Escape")}});
    undoing.run();

    // A modal dialog in front of the main window refuses a new password
    // that was not typed the same twice.
    TFrmChangePW password(world.home.session().SystemDb, world.home.session().User.Id, &main);
    password.setWindowModality(Qt::WindowModal);
    password.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&password));
    password.EdtNew->setText(QStringLiteral("甲"));
    password.EdtSure->setText(QStringLiteral("乙"));
    BoxDriver refusing({{QStringLiteral("modal dialog 修改口令"), [&] { return password.BBtnOk; },
                         QStringLiteral("请重新确认新口令！"), QStringLiteral("Return")}});
    refusing.run();

    QStringList failures, seen;
    for (const BoxDriver *driver : {&fromMain, &fromPack, &clearing, &undoing, &refusing}) {
        failures += driver->failures;
        seen += driver->seen;
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(seen.size(), 5) << seen.join(QLatin1Char('|')).toStdString();
    password.close();

    // The login dialog asks for no minimise or maximise either.
    TFrmLogin login(world.home.session(), true);
    login.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
    const long loginFunctions = MotifFunctions(login.winId());
    EXPECT_TRUE(loginFunctions >= 0 && !(loginFunctions & kMinMaxFunctions)) << loginFunctions;
    login.hide();
    SetMessageHandler(previous);
    world.home.messages().queueYesNo(true);
    main.CloseCurrentChild();
    main.hide();
}

// Starts a server and the window manager, then the child on that display.
TEST(WindowManager, BoxesKeepTheKeyboardUnderOpenbox)
{
    if (InWindowManagerChild())
        GTEST_SKIP() << "the child itself";
    for (const char *tool : {"Xvfb", "openbox", "xdotool", "xprop"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    QProcess server;
    const QString display = StartXvfb(server);
    if (display.isEmpty())
        GTEST_SKIP() << "Xvfb did not start";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);

    QProcess manager;
    manager.setProcessEnvironment(env);
    manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(manager.waitForStarted(5000));
    // The manager is up once it names itself on the root window.
    bool managed = false;
    for (int i = 0; i < 100 && !managed; ++i) {
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral("xprop"),
                    {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        probe.waitForFinished(5000);
        managed = probe.readAllStandardOutput().contains("window id");
        if (!managed)
            QTest::qWait(50);
    }

    QProcess child;
    child.setProcessEnvironment(XcbChildEnvironment(env, display, QStringLiteral("PM_WM_CHILD")));
    child.setProcessChannelMode(QProcess::MergedChannels);
    if (managed) {
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=WindowManagerChild.*")});
        child.waitForStarted(5000);
    }
    const bool finished = managed && child.waitForFinished(150000);
    const QByteArray output = child.readAll();
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
    }
    manager.terminate();
    manager.waitForFinished(5000);
    server.terminate();
    server.waitForFinished(5000);
    ASSERT_TRUE(managed) << "openbox did not start";
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
