/*
 * Drives the main window through its commands, menu actions, tool buttons and simulated mouse
 * clicks, and checks which commands are offered, which child form is in front and what the status
 * panels say. The fixture logs in admin for 2026 and copies that session into the window; a test
 * adjusts the state, shows the window, runs a command and looks at the result. Questions are
 * answered from the queue in home.messages(), so an answer is queued before the step that asks.
 * Repeated logins go through the static TFrmMain::LoginRunner, set before MeuLogin runs.
 */
#include "ShellFixture.h"

#include "app/UntYear.h"
#include "core/Database.h"
#include "core/Public.h"
#include "core/UntParentshow.h"
#include "core/Years.h"
#include "exchange/UntPackData_Two.h"
#include "exchange/UntPackStyle.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace
{

// VisibleCommands() reports in this order and the results are compared as whole lists, so the
// expected lists in the profile test have to follow it. A command missing here would go unnoticed
// if a profile wrongly showed it.
const QStringList kCommands = {"MeuLogin",       "MeuChangePassword", "MeuExit",
                               "MeuPayItem",     "MeuYear",           "MeuDuty",
                               "MeuSet",         "MeuUnit",           "MeuReportTemplate",
                               "MeuBuildReport", "MeuSumReport",      "MeuQuery",
                               "MeuAnalyse",     "MeuPackStyle",      "MeuRecieveStyle",
                               "MeuPackData",    "MeuRecieveData",    "MeuFTP",
                               "MeuSmtp",        "MeuPackDatabase",   "MeuRecoverDatabase",
                               "MeuInitial",     "MnuHelp",           "MnuHelpAbout"};
const QStringList kToolButtons = {"tBtnRecieveStyle", "tBtnReportTemplate", "tBtnBuildReport", "tBtnPackData",
                                  "tBtnPackStyle",    "tBtnRecieveData",    "tBtnExit"};

QStringList VisibleCommands(TFrmMain &main)
{
    QStringList visible;
    for (const QString &name : kCommands)
        if (main.Action(name)->isVisible() && main.CommandAllowed(name))
            visible << name;
    return visible;
}

// Keeps the tool bar's own order, which the expected lists therefore follow. An action's object
// name is the button's name plus six characters, so chopped(6) gives back tBtnExit and the like;
// it needs names at least that long.
QStringList VisibleToolButtons(TFrmMain &main)
{
    QStringList visible;
    for (QAction *action : main.ToolBar1->actions())
        if (action->isVisible() && kToolButtons.contains(action->objectName().chopped(6)))
            visible << action->objectName().chopped(6);
    return visible;
}

// A feature form whose unsaved edits and packing state the test sets.
class EditingForm : public TFrmParentshow
{
public:
    explicit EditingForm(QWidget *parent) : TFrmParentshow(parent) { setWindowTitle("Edit"); }
    int EditState() const override { return FEditState; }
    bool Packing() const override { return FPacking; }
    int FEditState = 0;
    bool FPacking = false;
};

// Members are destroyed in reverse order, so main goes before home, whose databases its session
// points to. Keep home declared first.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home.createYear(2026);
        home.loginAs("admin");
        // This is a copy, so a later home.loginAs() reaches the window only when the session is
        // assigned again. The window picks its profile from FSession when shown, so tests change
        // the identity before that.
        main.FSession = home.session();
    }
    // Hiding asks nothing, whereas close() puts the question that ClosingAsksFirst checks and
    // would need a queued answer.
    void TearDown() override { main.hide(); }
    TestHome home;
    LoginRunnerReset reset;
    TFrmMain main;
};

// The tool bar's pictures are made when first drawn; they must be the
// style's own, at every size the style ships and in every mode.
TEST_F(MainWindowTest, ToolButtonsDrawTheStylesPictures)
{
    const struct {
        const char *button;
        QStyle::StandardPixmap picture;
    } cases[] = {
        {"tBtnRecieveStyle", QStyle::SP_DirHomeIcon},
        {"tBtnReportTemplate", QStyle::SP_FileDialogDetailedView},
        {"tBtnPackData", QStyle::SP_ArrowUp},
        {"tBtnExit", QStyle::SP_DialogCloseButton},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        const QIcon shown = main.ToolButton(c.button)->icon();
        const QIcon style = main.style()->standardIcon(c.picture);
        // Two null icons would agree in every comparison below, so an empty button is ruled out
        // first.
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.availableSizes(), style.availableSizes());
        for (const QSize size : {QSize(16, 16), QSize(20, 20), QSize(32, 32)})
            for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active})
                EXPECT_EQ(shown.pixmap(size, mode).toImage(), style.pixmap(size, mode).toImage());
    }
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // Drawn and measured on the screen as the style's own icon is.
    QToolButton *exit = main.ToolButton("tBtnExit");
    // Size and drawing are taken before the button's icon is replaced by the style's own. If
    // neither changes afterwards, the original icon is laid out and painted just like the style's.
    const QSize sizeShown = exit->sizeHint();
    const QImage drawn = exit->grab().toImage();
    exit->setIcon(main.style()->standardIcon(QStyle::SP_DialogCloseButton));
    EXPECT_EQ(exit->sizeHint(), sizeShown);
    EXPECT_EQ(exit->grab().toImage(), drawn);
}

TEST_F(MainWindowTest, ProfilesShowExactlyTheirCommandsAndButtons)
{
    const QStringList common = {"MeuLogin", "MeuChangePassword", "MeuExit", "MeuYear"};
    // The second case shows that blanks around the identity and its letter case do not matter. The
    // last matches neither ADMIN nor USER: it keeps the common commands, MeuSumReport, MeuQuery
    // and the help entries, with tBtnExit as its only button.
    const struct {
        QString identity;
        QStringList commands;
        QStringList buttons;
        bool unknown;
    } cases[] = {
        {"ADMIN",
         common + QStringList{"MeuSet", "MeuReportTemplate", "MeuSumReport", "MeuQuery", "MeuAnalyse",
                              "MeuPackStyle", "MnuHelp", "MnuHelpAbout"},
         {"tBtnReportTemplate", "tBtnPackStyle", "tBtnExit"},
         false},
        {" admin ",
         common + QStringList{"MeuSet", "MeuReportTemplate", "MeuSumReport", "MeuQuery", "MeuAnalyse",
                              "MeuPackStyle", "MnuHelp", "MnuHelpAbout"},
         {"tBtnReportTemplate", "tBtnPackStyle", "tBtnExit"},
         false},
        {"USER",
         common + QStringList{"MeuDuty", "MeuUnit", "MeuBuildReport", "MeuSumReport", "MeuQuery",
                              "MeuRecieveStyle", "MeuPackData", "MeuRecieveData", "MnuHelp", "MnuHelpAbout"},
         {"tBtnRecieveStyle", "tBtnBuildReport", "tBtnPackData", "tBtnRecieveData", "tBtnExit"},
         false},
        {"clerk",
         common + QStringList{"MeuSumReport", "MeuQuery", "MnuHelp", "MnuHelpAbout"},
         {"tBtnExit"},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.identity.toStdString());
        home.messages().clear();
        main.FSession.User.Identity = c.identity;
        main.show();
        EXPECT_EQ(VisibleCommands(main), c.commands);
        EXPECT_EQ(VisibleToolButtons(main), c.buttons);
        EXPECT_EQ(home.messages().contains(QStringLiteral("当前用户不存在,请重新选择!")), c.unknown);
        // show() does nothing on a window already visible, so without this the next identity would
        // not be applied.
        main.hide();
    }
}

TEST_F(MainWindowTest, HiddenCommandsAreRefusedByTheirHandlers)
{
    main.show();
    // MeuUnit belongs to the USER profile and MeuFTP to none of them, so admin may run neither.
    // RunCommand() goes past the hidden menu entries, which leaves the handlers to refuse.
    // MeuQuery below is the counter-check that an allowed command does open its form.
    main.RunCommand("MeuUnit");
    main.RunCommand("MeuFTP");
    EXPECT_EQ(CurrentChildForm(), nullptr);
    main.RunCommand("MeuQuery");
    ASSERT_NE(CurrentChildForm(), nullptr);
    EXPECT_EQ(CurrentChildForm()->windowTitle(), QStringLiteral("数据查询"));
    EXPECT_EQ(main.StatusText(3), QStringLiteral("当前功能:数据查询"));
    EXPECT_FALSE(main.CoolBar1->isVisible());
}

TEST_F(MainWindowTest, SwitchCheckAsksForUnsavedChangesAndRefusesWhilePacking)
{
    EditingForm *designer = nullptr;
    main.SetFormFactory("MeuReportTemplate",
                        [&](QWidget *owner) { return designer = new EditingForm(owner); });
    main.show();
    main.RunCommand("MeuReportTemplate");
    ASSERT_EQ(CurrentChildForm(), designer);
    EXPECT_EQ(main.CurrentFunction(), 1);

    // Re-clicking the feature in front does nothing.
    main.RunCommand("MeuReportTemplate");
    EXPECT_EQ(CurrentChildForm(), designer);

    designer->FEditState = 1;
    // Answering no calls the switch off: form and function number stay as they were, and
    // FEditState is still 1 for the second attempt.
    home.messages().queueYesNo(false);
    main.RunCommand("MeuQuery");
    EXPECT_TRUE(home.messages().contains(QStringLiteral("数据可能未保存！是否切换窗体？")));
    EXPECT_EQ(CurrentChildForm(), designer);
    EXPECT_EQ(main.CurrentFunction(), 1);

    home.messages().queueYesNo(true);
    main.RunCommand("MeuQuery");
    EXPECT_EQ(CurrentChildForm()->windowTitle(), QStringLiteral("数据查询"));
    EXPECT_EQ(main.CurrentFunction(), 0);

    // MeuPackData is a USER command, and the new identity takes effect at the next show, hence the
    // hide and show.
    main.FSession.User.Identity = "USER";
    main.hide();
    main.show();
    EditingForm *packer = nullptr;
    main.SetFormFactory("MeuPackData", [&](QWidget *owner) { return packer = new EditingForm(owner); });
    main.RunCommand("MeuPackData");
    ASSERT_EQ(CurrentChildForm(), packer);
    packer->FPacking = true;
    // The question from the earlier switch would still be in the list, and the check below needs
    // it empty: packing refuses without asking, unlike unsaved edits.
    home.messages().clear();
    main.RunCommand("MeuSumReport");
    EXPECT_EQ(CurrentChildForm(), packer);
    EXPECT_TRUE(home.messages().messages().isEmpty());
}

TEST_F(MainWindowTest, CloseButtonOfAnEmbeddedFeatureBringsBackTheToolBar)
{
    main.SetFormFactory("MeuReportTemplate", [](QWidget *owner) { return new EditingForm(owner); });
    main.show();
    main.RunCommand("MeuReportTemplate");
    auto *form = qobject_cast<TFrmParentshow *>(CurrentChildForm());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(main.CurrentFunction(), 1);
    // The form is read again after the click, so closing it must not delete it at once.
    QTest::mouseClick(form->tBtnClose, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(main.CurrentFunction(), 0);
    EXPECT_TRUE(main.CoolBar1->isVisible());
    EXPECT_EQ(main.StatusText(3), QStringLiteral("当前功能:"));
}

TEST_F(MainWindowTest, CancelledReloginKeepsTheLogin)
{
    main.FLoggedIn = 1;
    main.FLoginTime = QDateTime(QDate(2026, 12, 18), QTime(8, 30, 5));
    main.show();
    EXPECT_EQ(main.StatusText(1), QStringLiteral("登陆时间：2026-12-18 08:30:05"));
    main.RunCommand("MeuQuery");
    QString caption;
    // Starts as true, the opposite of what is expected, so the check also fails if the runner is
    // never called.
    bool setEnabled = true;
    TFrmMain::LoginRunner = [&](TFrmLogin &dialog) {
        caption = dialog.windowTitle();
        setEnabled = dialog.BBtnSet->isEnabled();
        // Another user is picked before cancelling, to show that the choice in the dialog does not
        // leak into FSession.
        dialog.cmbUser->setCurrentIndex(dialog.cmbUser->findText("user"));
        QTest::mouseClick(dialog.BBtnCancel, Qt::LeftButton);
        EXPECT_FALSE(dialog.TerminateRequested());
        return dialog.result() == QDialog::Accepted;
    };
    // 重新登录 chosen from the menu, as the user does.
    main.Action("MeuLogin")->trigger();
    EXPECT_EQ(caption, QStringLiteral("重新登录"));
    EXPECT_FALSE(setEnabled);
    EXPECT_EQ(main.FSession.User.Name, "admin");
    EXPECT_EQ(main.FSession.User.Identity, "ADMIN");
    EXPECT_EQ(main.StatusText(1), QStringLiteral("登陆时间：2026-12-18 08:30:05")) << "nobody logged in";
    // The query form opened earlier is closed even though the login was cancelled; the main window
    // itself stays, with the ADMIN commands.
    EXPECT_EQ(CurrentChildForm(), nullptr);
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(main.Action("MeuReportTemplate")->isVisible());
}

TEST_F(MainWindowTest, ReloginAsAnotherUserSwitchesTheProfile)
{
    main.FLoggedIn = 1;
    main.FLoginTime = QDateTime(QDate(2026, 12, 18), QTime(8, 30, 5));
    main.show();
    TFrmMain::LoginRunner = [](TFrmLogin &dialog) { return LogIn(dialog, "user", "2026"); };
    main.RunCommand("MeuLogin");
    EXPECT_EQ(main.FSession.User.Name, "user");
    EXPECT_NE(main.StatusText(1), QStringLiteral("登陆时间：2026-12-18 08:30:05")) << "the new login's time";
    // MeuUnit is shown to USER alone and MeuReportTemplate to ADMIN alone, so the pair proves both
    // halves of the change.
    EXPECT_TRUE(main.Action("MeuUnit")->isVisible());
    EXPECT_FALSE(main.Action("MeuReportTemplate")->isVisible());
    EXPECT_EQ(main.StatusText(0), QStringLiteral("当前用户: user"));
}

TEST_F(MainWindowTest, ReloginRefreshesUserFeatureAndBudgetType)
{
    main.FLoggedIn = 1;
    main.show();
    EXPECT_EQ(main.StatusText(4), QStringLiteral("业务类型:[预算]"));
    main.RunCommand("MeuQuery");
    EXPECT_TRUE(main.StatusText(3).startsWith(QStringLiteral("当前功能:数据查询")));
    TFrmMain::LoginRunner = [](TFrmLogin &dialog) {
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // The second click lands on a radio button already chosen and must leave it chosen, so the
        // budget type ends as FinalAccounts.
        QTest::mouseClick(dialog.rbnJue, Qt::LeftButton);
        QTest::mouseClick(dialog.rbnJue, Qt::LeftButton);
        return LogIn(dialog, "user", "2026");
    };
    main.RunCommand("MeuLogin");
    EXPECT_EQ(main.StatusText(0), QStringLiteral("当前用户: user"));
    EXPECT_EQ(main.StatusText(3), QStringLiteral("当前功能:"));
    EXPECT_EQ(main.StatusText(4), QStringLiteral("业务类型:[决算]"));
    // The windows opened afterwards work for the new login.
    EXPECT_EQ(main.FSession.User.Name, "user");
    EXPECT_EQ(main.FSession.Year, 2026);
    EXPECT_EQ(main.FSession.BudgetType, TBudgetType::FinalAccounts);
    main.RunCommand("MeuPackData");
    auto *pack = qobject_cast<TfrmPackData_two *>(CurrentChildForm());
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->FSession.BudgetType, TBudgetType::FinalAccounts);
    EXPECT_EQ(pack->FSession.User.Name, "user");
}

TEST_F(MainWindowTest, TheLoginDialogsMenuStyleDecidesOverTheToolBar)
{
    main.FLoggedIn = 1;
    main.show();
    TFrmMain::LoginRunner = [](TFrmLogin &dialog) { return LogIn(dialog, "user", "2026"); };
    // The list style is remembered from an older version; every login then
    // records the tool-bar style again.
    ASSERT_TRUE(WriteIniString("LastLoadMess", "LastMenu", "1"));
    main.RunCommand("MeuLogin");
    EXPECT_FALSE(main.CoolBar1->isVisible());
    EXPECT_TRUE(main.pnlTitle->isVisible());
    // The test writes nothing to the ini file in between; the tool bar returns because the first
    // login has stored its style.
    main.RunCommand("MeuLogin");
    EXPECT_TRUE(main.CoolBar1->isVisible());
    EXPECT_FALSE(main.pnlTitle->isVisible());
}

TEST_F(MainWindowTest, ChangeOfYearMovesTheLoginOntoTheNewYear)
{
    home.createYear(2027);
    ASSERT_TRUE(OpenYearDatabases(home.databases(), 2026));
    main.show();
    EXPECT_EQ(main.StatusText(2), YearStatusText(2026));
    QString shownMeanwhile;
    // MeuYear does not return until the year window is closed, so the steps are posted beforehand
    // and run inside that window's event loop.
    QTimer::singleShot(0, [&] {
        auto *year = qobject_cast<TfrmYear *>(CurrentChildForm());
        ASSERT_NE(year, nullptr);
        year->cbChangeYear->setCurrentIndex(year->cbChangeYear->findText(QStringLiteral("2027年")));
        home.messages().queueYesNo(true);
        QTest::mouseClick(year->tbChangeYear, Qt::LeftButton);
        shownMeanwhile = main.StatusText(2);
        year->close();
    });
    main.RunCommand("MeuYear");
    EXPECT_EQ(shownMeanwhile, YearStatusText(2027));
    EXPECT_EQ(main.FSession.Year, 2027);
    EXPECT_EQ(main.FSession.FinalDbPath, "2027J_Querrin.mdb");
    EXPECT_EQ(main.FSession.User.Name, "admin");
    // The windows opened afterwards work on the new year.
    main.RunCommand("MeuPackStyle");
    auto *pack = qobject_cast<TfrmPackStyle *>(CurrentChildForm());
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->FSession.Year, 2027);
}

TEST_F(MainWindowTest, WindowsOpenedAfterTheSystemOptionsGetTheCodeRuleAsItThenStands)
{
    main.show();
    main.RunCommand("MeuSet");
    ASSERT_NE(CurrentChildForm(), nullptr);
    // Changed directly in the table while the options form is open. The value has to be read again
    // on the way to the next form, or both the main window and that form would keep the old rule.
    main.FSession.SystemDb->Exec("update Options set Sys_Value='2233' where Sys_Code='01'");
    main.RunCommand("MeuPackStyle");
    EXPECT_EQ(main.FSession.CodeLevels, "2233");
    auto *pack = qobject_cast<TfrmPackStyle *>(CurrentChildForm());
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->FSession.CodeLevels, "2233");
}

// Sends one mouse event with the time stamp a real pointer would give it.
void SendMouse(QWidget *widget, QEvent::Type type, int at)
{
    const QPoint centre = widget->rect().center();
    // The buttons argument is the state after the event: at a release none is held, at a press or
    // double click the left one is.
    QMouseEvent event(type, centre, widget->mapToGlobal(centre), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    event.setTimestamp(at);
    QApplication::sendEvent(widget, &event);
}

TEST_F(MainWindowTest, TheRestOfADoubleClickDoesNotReachTheWindowItOpened)
{
    home.loginAs("user");
    main.FSession = home.session();
    main.show();
    const int at = QTest::lastMouseTimestamp + 1000;
    QToolButton *units = main.ToolButton("tBtnRecieveStyle");
    ASSERT_TRUE(units->isVisible());
    SendMouse(units, QEvent::MouseButtonPress, at);
    SendMouse(units, QEvent::MouseButtonRelease, at + 60);
    QDialog *registry = CurrentChildForm();
    ASSERT_NE(registry, nullptr);
    // The second half of the double click comes down on the registry's 关闭.
    auto *close = registry->findChild<QWidget *>("tBtnClose");
    ASSERT_NE(close, nullptr);
    // The second press comes 150 ms after the first, within the usual double-click time, but on
    // the form that the first click opened. Press, double click and release must all be without
    // effect there.
    SendMouse(close, QEvent::MouseButtonPress, at + 150);
    SendMouse(close, QEvent::MouseButtonDblClick, at + 150);
    SendMouse(close, QEvent::MouseButtonRelease, at + 210);
    EXPECT_EQ(CurrentChildForm(), registry);
    EXPECT_TRUE(registry->isVisible());

    // A click of its own, later, closes it.
    QTest::lastMouseTimestamp = at + 5000;
    // QTest stamps its click from the counter just set, close to at + 5000. That is about 4.8
    // seconds after the last release, far too late to belong to the double click.
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(registry->isVisible());
}

TEST_F(MainWindowTest, ClosingAsksFirst)
{
    main.show();
    home.messages().queueYesNo(false);
    main.close();
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(home.messages().contains(QStringLiteral("确定要退出系统吗？")));
    home.messages().queueYesNo(true);
    main.close();
    EXPECT_FALSE(main.isVisible());
}

} // namespace

TEST_F(MainWindowTest, NarrowedWindowKeepsEveryToolButtonAndStatusPanelWhole)
{
    main.show();
    // The window may stop at a larger minimum width, so the checks below measure main.rect() and
    // report main.width() and do not rely on 120.
    main.resize(120, 400);
    QApplication::processEvents();
    const QRect window = main.rect();
    // Moves the widget's rectangle into window coordinates and asks that all of it fits. In a
    // window 120 wide, a button 30 wide at x = 100 would end at 129 and fail, since the last
    // column is 119.
    auto inside = [&](QWidget *w) {
        return window.contains(QRect(w->mapTo(&main, QPoint(0, 0)), w->size()));
    };
    for (QAction *action : main.ToolBar1->actions()) {
        if (QWidget *button = main.ToolBar1->widgetForAction(action); button && action->isVisible()) {
            EXPECT_TRUE(inside(button)) << action->objectName().toStdString() << " at width " << main.width();
        }
    }
    QStatusBar *bar = main.statusBar();
    for (QLabel *panel : bar->findChildren<QLabel *>()) {
        if (panel->isVisible()) {
            EXPECT_TRUE(inside(panel)) << "status panel at width " << main.width();
        }
    }
    const QRect tools(main.CoolBar1->mapTo(&main, QPoint(0, 0)), main.CoolBar1->size());
    EXPECT_FALSE(tools.intersects(QRect(bar->mapTo(&main, QPoint(0, 0)), bar->size())));
}
