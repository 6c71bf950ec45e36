/*
 * Builds the main window and runs its commands. Menu items and tool buttons all lead to
 * RunCommand, which checks the profile and then calls a command's own handler or OpenFeature. A
 * feature's form comes from a factory and is either run modally or embedded in pnlContainer;
 * gCurChildForm holds the one form in front and FCurFunction its number, by which
 * ConfirmSwitchForm decides whether it may be left. ShowLogin replaces FSession, and the next show
 * of the window applies that session's rights and status texts. Factories read FSession when they
 * run, so new forms follow the latest login and year.
 */
#include "app/UntMain.h"

#include "app/UntAbout.h"
#include "app/UntFeaturePlaceholder.h"
#include "app/UntLogin.h"
#include "app/UntYear.h"
#include "core/Public.h"
#include "core/Session.h"
#include "core/UntChangePW.h"
#include "core/UntDuty.h"
#include "core/UntInitial.h"
#include "core/UntNotices.h"
#include "core/UntPackDatabase.h"
#include "core/UntPayItem.h"
#include "core/UntSet.h"
#include "core/UntShowProgress.h"
#include "core/Years.h"
#include "entry/UntBuildReport.h"
#include "entry/UntImportData.h"
#include "exchange/UntFTP.h"
#include "exchange/UntPackData_Two.h"
#include "exchange/UntPackStyle.h"
#include "exchange/UntRecieveData_Two.h"
#include "exchange/UntRecieveStyle.h"
#include "exchange/UntSmtp.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/UntClickGuard.h"
#include "query/UntAnalyseM.h"
#include "query/UntQueryM.h"
#include "templates/Render.h"
#include "templates/UntReportTemplate.h"
#include "units/UnitStore.h"
#include "units/UntSelUnit.h"
#include "units/UntUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QIconEngine>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

// Set by the constructor and cleared by the destructor, so it is null while no main window exists.
TFrmMain *FrmMain = nullptr;
// When set, it takes the place of running the dialog in ShowLogin; its result says whether the
// login went through.
std::function<bool(TFrmLogin &)> TFrmMain::LoginRunner;

namespace
{
// A QPointer turns null by itself when the form is deleted elsewhere, so code that uses it tests
// for null first.
QPointer<QDialog> gCurChildForm;

// The background picture of the container, drawn in code.
class TBackground : public QWidget
{
public:
    explicit TBackground(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, QColor(0xE9, 0xF1, 0xFB));
        gradient.setColorAt(1, QColor(0xC4, 0xD8, 0xF0));
        painter.fillRect(rect(), gradient);
        painter.setPen(QColor(0x8F, 0xAE, 0xD6));
        QFont font = painter.font();
        font.setPointSize(26);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("住房改革支出预算决算管理"));
    }
};

// A style's standard icon that the style makes on its first use. The style
// decodes every size of the picture it ships when it makes the icon, and the
// tool bar is first drawn when the main window shows after the login: made
// up front, the pictures held up the login dialog of every start.
class TStyleIconEngine : public QIconEngine
{
public:
    TStyleIconEngine(QStyle *style, QStyle::StandardPixmap which) : FStyle(style), FWhich(which) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The size is multiplied by the device's pixel ratio so that the picture stays sharp on
        // dense screens. A painter without a device counts as 1.0.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // Asked for at ratio 1.0 because paint has already scaled the size: 20 x 20 on a screen of
        // ratio 2 arrives here as 40 x 40.
        return Icon().pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal) override
    {
        return pixmap(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().availableSizes(mode, state);
    }
    // The tool button's size asks this before anything is drawn; the styles
    // ship a picture for every standard icon the tool bar uses.
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("TStyleIconEngine"); }
    // The copy takes the icon along if it is already made; otherwise it makes its own on first
    // use.
    QIconEngine *clone() const override { return new TStyleIconEngine(*this); }

private:
    const QIcon &Icon()
    {
        // FMade records that the style was asked, so a style that returns an empty icon is not
        // asked again at every paint. If the style given at construction is gone, the
        // application's current one serves.
        if (!FMade) {
            QStyle *style = FStyle ? FStyle.data() : QApplication::style();
            FIcon = style->standardIcon(FWhich);
            FMade = true;
        }
        return FIcon;
    }

    QPointer<QStyle> FStyle;
    QStyle::StandardPixmap FWhich;
    QIcon FIcon;
    bool FMade = false;
};

const QString kFeature = QStringLiteral("当前功能:");
// Index of the budget type panel in FStatusPanels, counted from 0 and so the fifth.
const int kBudgetPanel = 4;

// The unit code rule as it stands after a window that may change it; the
// session keeps the rule it had when the rule cannot be read.
void RereadCodeRule(TSession &session)
{
    try {
        session.CodeLevels = ReadCodeRule(session.SystemDb);
    } catch (const AppError &error) {
        ShowSqlFailure(error);
    }
}
} // namespace

QString BudgetTypeStatusText(TBudgetType budgetType)
{
    return QStringLiteral("业务类型:[") +
           (budgetType == TBudgetType::Budget ? QStringLiteral("预算") : QStringLiteral("决算")) +
           QStringLiteral("]");
}

QDialog *CurrentChildForm()
{
    return gCurChildForm.data();
}

// Some steps depend on each other: BuildToolBar makes CoolBar1 before the layout takes it, and the
// minimum width can be asked for only when tool bar and status bar are filled. The factories set
// up here only capture this window; they read FSession when a command runs.
TFrmMain::TFrmMain(const TSession &session, QWidget *parent) : QMainWindow(parent), FSession(session)
{
    FrmMain = this;
    InstallClickGuard();
    setObjectName("FrmMain");
    setWindowTitle("Pellmarsh");
    resize(1024, 720);

    // Each entry holds the caption, whether the form runs modally, the number FCurFunction takes
    // while it is in front, and whether a repeated call is ignored then. MeuUnit, for example, is
    // embedded, has number 3 and does nothing when chosen again while 3 is in front. The number 0
    // stands for features that are left without a question.
    FCommands = {
        {"MeuChangePassword", {QStringLiteral("修改口令"), true, 0, false}},
        {"MeuPayItem", {QStringLiteral("支出项目"), false, 0, false}},
        {"MeuYear", {QStringLiteral("年度管理"), true, 0, false}},
        {"MeuDuty", {QStringLiteral("职务"), false, 0, false}},
        {"MeuSet", {QStringLiteral("设置"), false, 0, false}},
        {"MeuUnit", {QStringLiteral("预算单位"), false, 3, true}},
        {"MeuReportTemplate", {QStringLiteral("报表定制"), false, 1, true}},
        {"MeuBuildReport", {QStringLiteral("数据录入"), false, 2, true}},
        {"MeuSumReport", {QStringLiteral("数据汇总"), false, 0, false}},
        {"MeuQuery", {QStringLiteral("数据查询"), false, 0, false}},
        {"MeuAnalyse", {QStringLiteral("汇总分析"), false, 0, false}},
        {"MeuPackStyle", {QStringLiteral("表样下发"), false, 0, false}},
        {"MeuRecieveStyle", {QStringLiteral("表样接收"), true, 0, false}},
        {"MeuPackData", {QStringLiteral("数据上报"), false, 4, true}},
        {"MeuRecieveData", {QStringLiteral("数据接收"), true, 0, false}},
        {"MeuFTP", {QStringLiteral("FTP传输"), false, 0, false}},
        {"MeuSmtp", {QStringLiteral("邮件传输"), false, 0, false}},
        {"MeuPackDatabase", {QStringLiteral("备份"), true, 0, false}},
        {"MeuRecoverDatabase", {QStringLiteral("还原"), true, 0, false}},
        {"MeuInitial", {QStringLiteral("系统初始化"), true, 0, false}},
        {"MnuHelpAbout", {QStringLiteral("关于"), true, 0, false}},
    };
    FFactories["MeuYear"] = [this](QWidget *owner) {
        auto *form = new TfrmYear(FSession, owner);
        // Windows opened later are built from FSession, so they work in the year this form
        // reports.
        connect(form, &TfrmYear::YearOpened, this, [this](const TSession &session) {
            FSession = session;
            SetStatusPanel(2, YearStatusText(session.Year));
        });
        return form;
    };
    FFactories["MeuChangePassword"] = [this](QWidget *owner) {
        return new TFrmChangePW(FSession.SystemDb, FSession.User.Id, owner);
    };
    FFactories["MnuHelpAbout"] = [](QWidget *owner) { return new TFrmAbout(owner); };
    FFactories["MeuUnit"] = [this](QWidget *owner) { return new TfrmUnit(FSession, owner); };
    FFactories["MeuPackStyle"] = [this](QWidget *owner) { return new TfrmPackStyle(FSession, owner); };
    FFactories["MeuRecieveStyle"] = [this](QWidget *owner) { return new TfrmRecieveStyle(FSession, owner); };
    FFactories["MeuPackData"] = [this](QWidget *owner) { return new TfrmPackData_two(FSession, owner); };
    FFactories["MeuRecieveData"] = [this](QWidget *owner) {
        return new TfrmRecieveData_two(FSession, owner);
    };
    FFactories["MeuFTP"] = [this](QWidget *owner) { return new TfrmFTP(FSession, owner); };
    FFactories["MeuSmtp"] = [this](QWidget *owner) { return new TfrmSmtp(FSession, owner); };
    FFactories["MeuDuty"] = [this](QWidget *owner) { return new TfrmDuty(FSession, owner); };
    FFactories["MeuQuery"] = [this](QWidget *owner) { return new TFrmQueryM(FSession, owner); };
    FFactories["MeuSet"] = [this](QWidget *owner) {
        auto *form = new TfrmSet(FSession, owner);
        // The unit code rule may be changed there: the windows opened after it
        // work with the rule as it then stands.
        connect(form, &QObject::destroyed, this, [this] { RereadCodeRule(FSession); });
        return form;
    };
    FFactories["MeuPayItem"] = [](QWidget *owner) { return new TfrmPayItem(owner); };
    FFactories["MeuPackDatabase"] = [this](QWidget *owner) { return new TfrmPackDatabase(FSession, owner); };
    FFactories["MeuRecoverDatabase"] = [this](QWidget *owner) {
        auto *form = new TfrmRecoverDatabase(FSession, owner);
        // A restored system database may hold another code rule.
        connect(form, &QObject::destroyed, this, [this] { RereadCodeRule(FSession); });
        return form;
    };
    FFactories["MeuInitial"] = [this](QWidget *owner) { return new TFrmInitial(FSession, owner); };
    FFactories["MeuReportTemplate"] = [this](QWidget *owner) {
        FCurFunction = 1;
        return new TfrmReportTemplate(FSession, owner);
    };
    FFactories["MeuAnalyse"] = [this](QWidget *owner) { return new TFrmAnalyseM(FSession, owner); };
    // The designer edits a template's import settings through data entry's
    // dialog, which it cannot include itself.
    SetShowImportDataHook(
        [this](int budgetType, int moneyUnit, const QString &reportId, const QString &tableName) {
            return ShowImportData(FSession, budgetType, moneyUnit, reportId, tableName);
        });
    FFactories["MeuBuildReport"] = [this](QWidget *owner) {
        // The last argument tells the two uses of this form apart: 0 for entry here, 1 for the
        // summary below.
        auto *form = new TfrmBuildReport(FSession, owner, 0);
        // Set by MeuBuildReportClick when it took the unit from the unit window; its fields must
        // be filled in before this factory runs.
        if (FUnitPicked)
            form->FPickedUnit = TEntryUnit{FUnitId, FUnitCode, FUnitName, FUnitTypeCode, FUnitAtBJ};
        form->FChosenUnits = FChosenUnits;
        return form;
    };
    FFactories["MeuSumReport"] = [this](QWidget *owner) {
        auto *form = new TfrmBuildReport(FSession, owner, 1);
        form->FChosenUnits = FChosenUnits;
        return form;
    };
    // The summary picks any number of units from the whole range, entry a single one among the
    // leaves and with its unit information checked. chooseUnits calls this and also copes with an
    // empty function.
    PickUnits = [this](bool summary) {
        return RunUnitPicker(FSession,
                             {.SelectScope = summary ? QStringLiteral("All") : QStringLiteral("Leaf"),
                              .SingleSelect = summary ? 0 : 1,
                              .TreeKind = 1,
                              .CheckUnitInfo = summary ? 0 : 1});
    };

    BuildMenus();

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pnlTitle = new QFrame(central);
    pnlTitle->setObjectName("pnlTitle");
    pnlTitle->setFixedHeight(40);
    pnlTitle->hide();
    layout->addWidget(pnlTitle);
    BuildToolBar();
    layout->addWidget(CoolBar1);
    pnlBackground = new QWidget(central);
    pnlBackground->setObjectName("pnlBackground");
    auto *backgroundLayout = new QVBoxLayout(pnlBackground);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);
    pnlContainer = new TBackground(pnlBackground);
    pnlContainer->setObjectName("pnlContainer");
    auto *containerLayout = new QVBoxLayout(pnlContainer);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    backgroundLayout->addWidget(pnlContainer);
    layout->addWidget(pnlBackground, 1);
    setCentralWidget(central);
    BuildStatusBar();
    // Narrower than the tool bar with every button or than the four status
    // panels, the window would cut them and lay one over the other.
    setMinimumWidth(std::max(CoolBar1->sizeHint().width(), statusBar()->sizeHint().width()));

    // Registered at the end, because calls through the link, such as RestoreMainToolBar, use
    // widgets that are made above.
    SetMainWindowLink(this);
}

TFrmMain::~TFrmMain()
{
    // Closed with the program, the feature in front tells this window nothing.
    if (QDialog *form = gCurChildForm.data())
        disconnect(form, nullptr, this, nullptr);
    // Done while the members still exist, since closing the child uses CoolBar1 and FSavedParent.
    CloseCurrentChild();
    // Cleared only if it still points here, so a main window registered since then keeps its link.
    // The same holds for FrmMain below.
    if (MainWindowLink() == this)
        SetMainWindowLink(nullptr);
    // The hook captures this window and must not outlive it.
    SetShowImportDataHook(nullptr);
    if (FrmMain == this)
        FrmMain = nullptr;
}

// The name is the key for everything that follows: RunCommand, FCommands, the factories and the
// hidden sets in MenuProfile.cpp use the same spelling. A new item needs a matching name there, or
// its command does nothing.
QAction *TFrmMain::AddItem(QMenu *menu, const QString &name, const QString &caption)
{
    QAction *action = menu->addAction(caption);
    action->setObjectName(name);
    FActions[name] = action;
    return action;
}

// Separators are registered by name as well, so that a profile can hide them with the items they
// divide, as it does with N2, N3, N4 and N12.
QAction *TFrmMain::AddSeparator(QMenu *menu, const QString &name)
{
    QAction *action = menu->addSeparator();
    action->setObjectName(name);
    FActions[name] = action;
    return action;
}

void TFrmMain::BuildMenus()
{
    MeuMain = menuBar();
    MeuMain->setObjectName("MeuMain");
    auto addMenu = [this](const QString &name, const QString &caption) {
        QMenu *menu = MeuMain->addMenu(caption);
        menu->setObjectName(name);
        // The menu's own action carries the name too. Hiding it takes the whole menu off the bar,
        // which is how the set entry MeuDatabase works.
        menu->menuAction()->setObjectName(name);
        FMenus[name] = menu;
        FActions[name] = menu->menuAction();
        return menu;
    };
    QMenu *system = addMenu("MeuSystem", QStringLiteral("系统管理(&A)"));
    AddItem(system, "MeuLogin", QStringLiteral("重新登录(&L)"));
    AddItem(system, "MeuChangePassword", QStringLiteral("修改口令(&P)"));
    AddSeparator(system, "N1");
    AddItem(system, "MeuExit", QStringLiteral("退出(&E)"));

    QMenu *basic = addMenu("MeuBasic", QStringLiteral("基础信息(&B)"));
    AddItem(basic, "MeuPayItem", QStringLiteral("支出项目(&P)"));
    AddItem(basic, "MeuYear", QStringLiteral("年度(&Y)"));
    AddSeparator(basic, "N5");
    AddItem(basic, "MeuDuty", QStringLiteral("职务(&D)"));
    AddItem(basic, "MeuSet", QStringLiteral("设置...(&S)"));
    AddSeparator(basic, "N12");
    AddItem(basic, "MeuUnit", QStringLiteral("预算单位(&U)"));

    QMenu *reports = addMenu("MeuReport", QStringLiteral("报表管理(&M)"));
    AddItem(reports, "MeuReportTemplate", QStringLiteral("报表定制(&T)"));
    AddItem(reports, "MeuBuildReport", QStringLiteral("数据录入(&R)"));
    AddItem(reports, "MeuSumReport", QStringLiteral("数据汇总(&S)"));
    AddSeparator(reports, "N7");
    AddItem(reports, "MeuQuery", QStringLiteral("数据查询(&Q)"));
    AddSeparator(reports, "N10");
    AddItem(reports, "MeuAnalyse", QStringLiteral("数据分析(&A)"))->setVisible(false);

    QMenu *transfer = addMenu("MeuTransfer", QStringLiteral("数据传输(&T)"));
    AddItem(transfer, "MeuPackStyle", QStringLiteral("表样下发(&S)"));
    AddItem(transfer, "MeuRecieveStyle", QStringLiteral("表样接收(&I)"));
    AddItem(transfer, "MeuPackData", QStringLiteral("数据上报(&U)"));
    AddSeparator(transfer, "N3");
    AddItem(transfer, "MeuRecieveData", QStringLiteral("数据接收(&R)"));
    AddSeparator(transfer, "N2");
    AddItem(transfer, "MeuFTP", QStringLiteral("FTP传输(&F)"));
    AddItem(transfer, "MeuSmtp", QStringLiteral("邮件传输(&M)"));

    QMenu *database = addMenu("MeuDatabase", QStringLiteral("数据维护(&D)"));
    AddItem(database, "MeuPackDatabase", QStringLiteral("备份(&P)"));
    AddItem(database, "MeuRecoverDatabase", QStringLiteral("还原(&R)"));
    AddSeparator(database, "N4");
    AddItem(database, "MeuInitial", QStringLiteral("系统初始化(&I)"));

    QMenu *help = addMenu("MeuHelp", QStringLiteral("帮助(&H)"));
    AddItem(help, "MnuHelp", QStringLiteral("用户手册"));
    AddItem(help, "MnuHelpAbout", QStringLiteral("联系我们(&C)..."));

    // Separators and the menus themselves carry no command and are skipped. The name is captured
    // by value, because the iterator is gone by the time an item is clicked.
    for (auto it = FActions.cbegin(); it != FActions.cend(); ++it) {
        QAction *action = it.value();
        if (action->isSeparator() || FMenus.contains(it.key()))
            continue;
        const QString name = it.key();
        connect(action, &QAction::triggered, this, [this, name] { RunCommand(name); });
    }
}

void TFrmMain::BuildToolBar()
{
    // The constructor calls this before it sets the central widget, so the frame starts out under
    // the window itself and moves to the central widget when the layout takes it.
    CoolBar1 = new QFrame(centralWidget() ? centralWidget() : this);
    CoolBar1->setObjectName("CoolBar1");
    CoolBar1->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QHBoxLayout(CoolBar1);
    layout->setContentsMargins(2, 1, 2, 1);
    ToolBar1 = new QToolBar(CoolBar1);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ToolBar1->setIconSize(QSize(20, 20));
    layout->addWidget(ToolBar1);
    layout->addStretch();

    // A row with an empty caption makes a separator. The button names must match those in
    // ToolButtonMenuItems, through which ApplyUserRights hides them; tBtnExit is not listed there
    // and stays visible for every profile.
    const struct {
        const char *name;
        QString caption;
        QString command;
        QStyle::StandardPixmap icon;
    } buttons[] = {
        {"tBtnRecieveStyle", QStringLiteral("预算单位"), "MeuUnit", QStyle::SP_DirHomeIcon},
        {"tBtnReportTemplate", QStringLiteral("报表定制"), "MeuReportTemplate",
         QStyle::SP_FileDialogDetailedView},
        {"tBtnBuildReport", QStringLiteral("数据录入"), "MeuBuildReport", QStyle::SP_FileDialogContentsView},
        {"tBtnPackData", QStringLiteral("数据上报"), "MeuPackData", QStyle::SP_ArrowUp},
        {"", QString(), QString(), QStyle::SP_CustomBase},
        {"tBtnPackStyle", QStringLiteral("表样下发"), "MeuPackStyle", QStyle::SP_DriveNetIcon},
        {"tBtnRecieveData", QStringLiteral("数据接收"), "MeuRecieveData", QStyle::SP_ArrowDown},
        {"", QString(), QString(), QStyle::SP_CustomBase},
        {"tBtnExit", QStringLiteral("退出"), "MeuExit", QStyle::SP_DialogCloseButton},
    };
    int separator = 0;
    for (const auto &spec : buttons) {
        if (spec.caption.isEmpty()) {
            ToolBar1->addSeparator()->setObjectName(QStringLiteral("ToolSeparator%1").arg(++separator));
            continue;
        }
        auto *button = new QToolButton(ToolBar1);
        button->setObjectName(spec.name);
        button->setText(spec.caption);
        // The icon takes ownership of the engine, so nothing here deletes it.
        button->setIcon(QIcon(new TStyleIconEngine(style(), spec.icon)));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setMinimumSize(55, 35);
        button->setAutoRaise(true);
        // Without focus of its own, a click on the button leaves the cursor in the field being
        // edited.
        button->setFocusPolicy(Qt::NoFocus);
        const QString command = spec.command;
        connect(button, &QToolButton::clicked, this, [this, command] { RunCommand(command); });
        // A widget in a tool bar is shown and hidden through its action.
        QAction *action = ToolBar1->addWidget(button);
        // ApplyUserRights finds the button again by this name, the button's own with "Action"
        // added.
        action->setObjectName(QString(spec.name) + "Action");
        FToolButtons[spec.name] = button;
    }
}

void TFrmMain::BuildStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName("SBNow");
    // The panels keep their widths as the least and grow with their text (a
    // long unit name after 当前功能), the whole text also shown on hover.
    // The fifth says which side of the year the login works on.
    for (int width : {150, 220, 140, 150, 110}) {
        auto *panel = new QLabel(bar);
        panel->setMinimumWidth(width);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        bar->addWidget(panel);
        // The position in the list is the panel number: 0 user, 1 login time, 2 year, 3 current
        // feature, 4 budget type.
        FStatusPanels << panel;
    }
}

// Expects a panel from 0 to 4 and does not check it.
void TFrmMain::SetStatusPanel(int panel, const QString &text)
{
    FStatusPanels[panel]->setText(text);
    FStatusPanels[panel]->setToolTip(text);
}

QString TFrmMain::StatusText(int panel) const
{
    // value() gives null for an index outside the list, so an unknown panel reads as an empty
    // text.
    return FStatusPanels.value(panel) ? FStatusPanels[panel]->text() : QString();
}

void TFrmMain::SetFeatureStatus(const QString &text)
{
    SetStatusPanel(3, text);
}

// Shows one of the two strips: the tool bar for menu style 0, the title strip for the list menu.
void TFrmMain::RestoreMainToolBar()
{
    CoolBar1->setVisible(FMenuStyle == 0);
    pnlTitle->setVisible(FMenuStyle != 0);
}

// With 0, ConfirmSwitchForm asks nothing more and the same guarded feature can be opened again.
void TFrmMain::FeatureClosed()
{
    FCurFunction = 0;
}

// Replaces the factory that FactoryFor hands out from the next opening on; a form already open is
// not touched.
void TFrmMain::SetFormFactory(const QString &command, TFormFactory factory)
{
    FFactories[command] = std::move(factory);
}

bool TFrmMain::FormCreate()
{
    // Cached sheets of the years the cache format was used for are rebuilt
    // from their templates, so they are dropped at every start; deleting
    // thousands of files one by one is left to the background.
    DropCachedSheets(2006, 2015);
    // Runs before the login, because the template import during a login already renders sheets.
    RemoveInterruptedSheetWrites(GetAppPath());
    return ShowLogin();
}

bool TFrmMain::ShowLogin()
{
    // Once a login has succeeded in this run, the dialog opens as a relogin, which can be
    // cancelled without ending the program.
    TFrmLogin dialog(FSession, FLoggedIn == 1, nullptr);
    bool loggedIn = false;
    // When the opening steps fail, the dialog is not run at all and the result stays false.
    if (dialog.FormShow())
        loggedIn = LoginRunner ? LoginRunner(dialog) : dialog.exec() == QDialog::Accepted;
    FMenuStyle = dialog.MenuStyle();
    // A year the dialog opened is kept even when it closed without a login.
    FSession = dialog.Session();
    if (loggedIn) {
        FLoggedIn = 1;
        FLoginTime = QDateTime::currentDateTime();
    }
    return loggedIn;
}

void TFrmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Spontaneous events come from the window system, for example when the window is restored from
    // the task bar. Only a show made by the program refreshes the status texts and rights.
    if (!event->spontaneous())
        FormShow();
}

// Brings the status panels, the title and the menus in line with FSession. It runs after each show
// made by the program, and so after every relogin.
void TFrmMain::FormShow()
{
    FUnitPicked = false;
    SetStatusPanel(0, QStringLiteral("当前用户: ") + FSession.User.Name);
    // The time of the last login that succeeded: a cancelled 重新登录
    // logged nobody in.
    if (!FLoginTime.isValid())
        FLoginTime = QDateTime::currentDateTime();
    SetStatusPanel(1,
                   QStringLiteral("登陆时间：") + FLoginTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    // Year 0 means that no year is open; the panel then keeps the text it had.
    if (FSession.Year != 0)
        SetStatusPanel(2, YearStatusText(FSession.Year));
    SetStatusPanel(kBudgetPanel, BudgetTypeStatusText(FSession.BudgetType));
    setWindowTitle("Pellmarsh");
    ApplyUserRights(FSession.User.Identity);
}

void TFrmMain::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    // Minimising arrives as a spontaneous hide and must not close the feature; a hide made by the
    // program, as before a relogin, does.
    if (!event->spontaneous())
        CloseCurrentChild();
}

void TFrmMain::closeEvent(QCloseEvent *event)
{
    // Unsaved entries of the feature in front are never dropped unasked.
    if (!ConfirmSwitchForm()) {
        event->ignore();
        return;
    }
    // Asked after the check on the open feature, so leaving with unsaved entries can bring two
    // questions, and a no to either keeps the window open.
    if (AskYesNo(QStringLiteral("确定要退出系统吗？"), kInfoCaption))
        event->accept();
    else
        event->ignore();
}

void TFrmMain::ApplyUserRights(const QString &identity)
{
    FProfile = MenuProfileFor(identity);
    // Until this is set, CommandAllowed refuses every command.
    FProfileApplied = true;
    if (FProfile.UnknownIdentity)
        ShowInfo(QStringLiteral("当前用户不存在,请重新选择!"));
    // Sets the visibility both ways, so items hidden for the previous login come back when the
    // next profile allows them.
    for (auto it = FActions.cbegin(); it != FActions.cend(); ++it)
        it.value()->setVisible(!FProfile.Hidden.contains(it.key()));
    for (QAction *action : ToolBar1->actions()) {
        // For tBtnPackDataAction the pair with tBtnPackData matches, so the button follows
        // MeuPackData. An action without a pair, such as a separator, keeps its visibility.
        const QString name = action->objectName();
        for (const auto &[button, item] : ToolButtonMenuItems())
            if (name == button + "Action")
                action->setVisible(!FProfile.Hidden.contains(item));
    }
    RestoreMainToolBar();
}

// Asks the profile and not the visibility of the menu items, so the tool buttons, which call
// RunCommand directly, are held to the same rule.
bool TFrmMain::CommandAllowed(const QString &name) const
{
    if (!FProfileApplied)
        return false;
    if (FProfile.Hidden.contains(name))
        return false;
    // Items of the data-maintenance menu go with their menu.
    for (auto it = FMenus.cbegin(); it != FMenus.cend(); ++it)
        if (FProfile.Hidden.contains(it.key()) && FActions.value(name) &&
            it.value()->actions().contains(FActions.value(name)))
            return false;
    return true;
}

// Answers whether the feature in front may be left, by its number in FCurFunction. Callers must
// ask before they change that number or close the form.
bool TFrmMain::ConfirmSwitchForm()
{
    // Forms not derived from TFrmParentshow are asked through the dynamic properties FEditState
    // and FPacking instead. A property that is not set reads as 0 or false, so such a form can be
    // left freely.
    auto *form = qobject_cast<TFrmParentshow *>(CurrentChildForm());
    auto editState = [&] {
        if (form)
            return form->EditState();
        return CurrentChildForm() ? CurrentChildForm()->property("FEditState").toInt() : 0;
    };
    switch (FCurFunction) {
    case 0:
        return true;
    case 4: {
        // While data is being packed, the switch is refused without a question.
        const bool packing = form ? form->Packing()
                                  : (CurrentChildForm() && CurrentChildForm()->property("FPacking").toBool());
        return !packing;
    }
    case 1:
    case 2:
    case 3:
        if (editState() == 0)
            return true;
        return AskYesNo(QStringLiteral("数据可能未保存！是否切换窗体？"), QStringLiteral("提示"));
    default:
        return true;
    }
}

// Takes the form in front out of the container and deletes it. With no form open it only forgets
// the saved parent and, in the tool-bar style, shows the bar again.
void TFrmMain::CloseCurrentChild()
{
    if (QDialog *form = gCurChildForm.data()) {
        form->hide();
        // Undoes the embedding of OpenChildForm: the form becomes a dialog under its first parent
        // again before it is deleted.
        if (FSavedParent && form->parentWidget() != FSavedParent)
            form->setParent(FSavedParent, Qt::Dialog);
        // Cleared before the delete, so whatever the form's destruction sets off finds no current
        // child.
        gCurChildForm = nullptr;
        // Deletes the form at the end of this block, not later from the event loop. Slots on its
        // destroyed signal, such as RereadCodeRule, have therefore run before OpenFeature makes
        // the next form.
        std::unique_ptr<QDialog> release(form);
    }
    FSavedParent = nullptr;
    if (FMenuStyle == 0)
        CoolBar1->show();
}

// A command without a factory gets an empty form with its caption from FCommands; for a name not
// listed there the caption is empty.
TFormFactory TFrmMain::FactoryFor(const QString &name) const
{
    if (FFactories.contains(name))
        return FFactories.value(name);
    const QString caption = FCommands.value(name).Caption;
    return [caption](QWidget *owner) { return new TFrmFeaturePlaceholder(caption, owner); };
}

void TFrmMain::OpenChildForm(const TFormFactory &factory, bool modal)
{
    // The former form is released here too, because not every caller closes it first:
    // MeuBuildReportClick keeps the unit window open when it takes the unit from there.
    if (QDialog *old = gCurChildForm.data()) {
        old->hide();
        if (FSavedParent && old->parentWidget() != FSavedParent)
            old->setParent(FSavedParent, Qt::Dialog);
        gCurChildForm = nullptr;
        std::unique_ptr<QDialog> release(old);
    }
    // If the factory throws an AppError, no form is current at this point, and RunCommand shows
    // the message.
    QDialog *form = factory(this);
    gCurChildForm = form;
    CoolBar1->show();
    SetFeatureStatus(kFeature + form->windowTitle());
    if (modal) {
        // Returns when the dialog closes. Unless it deletes itself, the form stays the current
        // child until the next close or opening releases it.
        form->exec();
        SetFeatureStatus(kFeature);
        return;
    }
    CoolBar1->hide();
    // Has to be read before setParent below changes it; CloseCurrentChild needs it to put the form
    // back.
    FSavedParent = form->parentWidget();
    // Qt::Widget turns the dialog from a window of its own into a plain child that the container's
    // layout can size. setParent also hides it, so show() has to come afterwards.
    form->setParent(pnlContainer, Qt::Widget);
    pnlContainer->layout()->addWidget(form);
    form->setWindowState(Qt::WindowMaximized);
    form->show();
}

void TFrmMain::OpenFeature(const QString &name)
{
    const TCommandSpec spec = FCommands.value(name);
    // Choosing the guarded feature already in front changes nothing and asks nothing.
    if (spec.Guarded && FCurFunction == spec.Function && spec.Function != 0)
        return;
    if (!ConfirmSwitchForm())
        return;
    // Changed only after ConfirmSwitchForm, which judges the old form by the old number.
    FCurFunction = spec.Function;
    CloseCurrentChild();
    OpenChildForm(FactoryFor(name), spec.Modal);
}

void TFrmMain::RunCommand(const QString &name)
{
    ArmClickGuard();
    // A command that the profile hides is refused, however it was reached.
    if (!CommandAllowed(name))
        return;
    // A window that cannot be opened for a failed statement says why.
    try {
        // Names that need steps of their own come first. MeuBuildReport and MeuSumReport are in
        // FCommands as well, but have to settle the units before their form is made, so they must
        // not fall through to OpenFeature. A name found nowhere does nothing.
        if (name == "MeuLogin")
            MeuLoginClick();
        else if (name == "MeuExit")
            MeuExitClick();
        else if (name == "MeuBuildReport")
            MeuBuildReportClick();
        else if (name == "MeuSumReport")
            MeuSumReportClick();
        else if (name == "MnuHelp")
            MnuHelpClick();
        else if (FCommands.contains(name))
            OpenFeature(name);
    } catch (const AppError &error) {
        ShowError(error.message());
    }
}

void TFrmMain::MeuLoginClick()
{
    if (!ConfirmSwitchForm())
        return;
    FCurFunction = 0;
    CloseCurrentChild();
    SetFeatureStatus(kFeature);
    // Hiding and showing the window is what applies the new login: show leads through showEvent to
    // FormShow, which sets the status texts and rights from FSession. After a cancelled relogin
    // they are set again from the session still held.
    hide();
    ShowLogin();
    show();
}

void TFrmMain::MeuExitClick()
{
    // Goes through closeEvent, so the questions about unsaved entries and about leaving are asked
    // there.
    close();
}

void TFrmMain::MeuBuildReportClick()
{
    if (FCurFunction == 2 || !ConfirmSwitchForm())
        return;
    FSumMode = 0;
    FUnitPicked = false;
    // Only fetched here; it runs inside OpenChildForm and reads the FUnit fields then, so they can
    // still be filled in below.
    const TFormFactory factory = FactoryFor("MeuBuildReport");
    auto *registry = qobject_cast<TFrmParentshow *>(CurrentChildForm());
    const QStringList unit = registry ? registry->SelectedUnitValues() : QStringList();
    // Goes straight to entry when the unit window is in front with a leaf selected whose value 10
    // is above 1: with 2 the unit is taken over, with 1 the picker opens. A list too short gives
    // an empty text, which counts as 0 and also leads to the picker.
    if (FCurFunction == 3 && registry && registry->SelectedUnitIsLeaf() && unit.value(10).toInt() > 1) {
        // Departments sit at the first level; this unit lies below it.
        if (!ShowNotices(units::CheckUnitReadyForEntry(FSession.SystemDb, FSession.BudgetType,
                                                       unit.value(0).toInt(), false)))
            return;
        FUnitPicked = true;
        FUnitId = unit.value(0);
        FUnitCode = unit.value(3);
        FUnitTypeCode = unit.value(2);
        FUnitName = unit.value(4);
        FUnitAtBJ = unit.value(11);
        OpenChildForm(factory, false);
        // Set after the form is open, so an error while it is being made does not mark data entry
        // as running.
        FCurFunction = 2;
        return;
    }
    CloseCurrentChild();
    // When the picker is cancelled the former form is already closed, so the number goes back to 0
    // for no feature.
    if (!chooseUnits(false)) {
        FCurFunction = 0;
        return;
    }
    // Lives until the method ends and so covers the making of the form.
    TProgressGuard progress(QStringLiteral("正在初始化报表......"));
    OpenChildForm(factory, false);
    FCurFunction = 2;
}

// False means that the user left the picker without a choice. The former choice is cleared first,
// so it does not carry over; without a picker the method goes on with an empty one.
bool TFrmMain::chooseUnits(bool summary)
{
    FChosenUnits.clear();
    if (!PickUnits)
        return true;
    std::optional<TUnitChoices> chosen = PickUnits(summary);
    if (!chosen)
        return false;
    FChosenUnits = std::move(*chosen);
    return true;
}

void TFrmMain::MeuSumReportClick()
{
    if (!ConfirmSwitchForm())
        return;
    // Stays 0 while the summary is open, so ConfirmSwitchForm lets it go without a question.
    FCurFunction = 0;
    CloseCurrentChild();
    FSumMode = 1;
    if (!chooseUnits(true))
        return;
    OpenChildForm(FactoryFor("MeuSumReport"), false);
}

void TFrmMain::MnuHelpClick()
{
    const QString help = ResolvePath(GetAppPath() + QStringLiteral("帮助.chm"));
    // Without the manual beside the program, the command does nothing.
    if (QFileInfo::exists(help))
        QDesktopServices::openUrl(QUrl::fromLocalFile(help));
}
