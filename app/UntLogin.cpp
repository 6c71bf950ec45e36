/*
 * Runs the login dialog, from opening the year's databases to a finished session. FormShow has to
 * run before the dialog is executed: it opens the databases, fills the user and year lists and
 * restores the last login's choices. BBtnOkClick then hands the fields to PerformLogin, which
 * calls back into AutoImportStyles while the login is still under way. FSession carries the
 * result, moving on when a year is opened or created and again when the login succeeds. The year
 * panel below the fields is a second path, which creates a year and reads the lists again.
 */
#include "app/UntLogin.h"

#include "app/MenuProfile.h"
#include "core/Login.h"
#include "core/Public.h"
#include "core/UntNotices.h"
#include "core/Years.h"
#include "exchange/UntRecieveStyle.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/UntMessageBoxes.h"
#include "platform/sheet/TCell5.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDate>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace
{
constexpr int kWidth = 392;
constexpr int kHeight = 190;
// Height with the year panel open: the 190 of Panel1 plus 148 for PnlModul below it.
constexpr int kPanelHeight = 338;

// The picture of the dialog, drawn in code, with the system's name on it.
class TLoginPicture : public QWidget
{
public:
    explicit TLoginPicture(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(110, 150);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(4, 10, 4, 10);
        layout->addWidget(Caption(QStringLiteral("lblBannerTitle"), QStringLiteral("住房改革支出"), 13, true),
                          1);
        layout->addWidget(Caption(QStringLiteral("lblBannerSub"), QStringLiteral("预算决算管理"), 10, false),
                          1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, QColor(0x1F, 0x5A, 0xA6));
        gradient.setColorAt(1, QColor(0x7F, 0xB2, 0xE5));
        painter.fillRect(rect(), gradient);
    }

private:
    // One line each: a name broken after "支" reads as nonsense, so the
    // font gives way until the line fits the picture.
    QLabel *Caption(const QString &name, const QString &text, int pointSize, bool bold)
    {
        auto *label = new QLabel(text, this);
        label->setObjectName(name);
        label->setAlignment(Qt::AlignCenter);
        QPalette look = label->palette();
        look.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(look);
        QFont font = label->font();
        font.setBold(bold);
        // The layout's margins take 4 pixels on either side and 2 are kept as slack: 110 - 8 - 2
        // leaves 100 for the text.
        const int room = width() - 8 - 2;
        // Tries one point size after another, from 13 down to 7 for the title. If none of them
        // fits, the loop ends at 6 and that size is used without being measured.
        for (font.setPointSize(pointSize); font.pointSize() > 6; font.setPointSize(font.pointSize() - 1))
            if (QFontMetrics(font).horizontalAdvance(text) <= room)
                break;
        label->setFont(font);
        return label;
    }
};
} // namespace

// Only builds and connects the widgets; the lists stay empty until FormShow. The session passed in
// must carry its Databases, which FormShow, the login and the year creation dereference.
TFrmLogin::TFrmLogin(const TSession &current, bool relogin, QWidget *parent)
    : QDialog(parent), FRelogin(relogin), FSession(current)
{
    setObjectName("FrmLogin");
    setWindowTitle(relogin ? QStringLiteral("重新登录") : QStringLiteral("用户登录"));
    setFixedSize(kWidth, kHeight);
    RemoveMinMaxButtons(*this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedHeight(kHeight);
    auto *top = new QHBoxLayout(Panel1);
    top->setContentsMargins(8, 8, 8, 8);
    top->addWidget(new TLoginPicture(Panel1));

    auto *grid = new QGridLayout();
    grid->setVerticalSpacing(6);
    cmbUser = new QComboBox(Panel1);
    cmbUser->setObjectName("cmbUser");
    edtPW = new QLineEdit(Panel1);
    edtPW->setObjectName("edtPW");
    edtPW->setEchoMode(QLineEdit::Password);
    CBYear = new QComboBox(Panel1);
    CBYear->setObjectName("CBYear");
    grid->addWidget(new QLabel(QStringLiteral("用户名："), Panel1), 0, 0);
    grid->addWidget(cmbUser, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("口  令："), Panel1), 1, 0);
    grid->addWidget(edtPW, 1, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("年  度："), Panel1), 2, 0);
    grid->addWidget(CBYear, 2, 1, 1, 2);
    rbnYu = new QRadioButton(QStringLiteral("预算"), Panel1);
    rbnYu->setObjectName("rbnYu");
    rbnYu->setChecked(true);
    rbnJue = new QRadioButton(QStringLiteral("决算"), Panel1);
    rbnJue->setObjectName("rbnJue");
    grid->addWidget(rbnYu, 3, 1);
    grid->addWidget(rbnJue, 3, 2);
    // One group of their own: left to the panel's automatic exclusivity, the
    // hidden menu-style radios of the same panel counted as the checked one
    // and a click on the checked side emptied both.
    BudgetGroup = new QButtonGroup(this);
    BudgetGroup->addButton(rbnYu, 0);
    BudgetGroup->addButton(rbnJue, 1);
    // The menu-style choice exists but is never offered.
    auto *styleBox = new QWidget(Panel1);
    auto *styleLayout = new QHBoxLayout(styleBox);
    rbnDefault = new QRadioButton(QStringLiteral("普通菜单"), styleBox);
    rbnDefault->setObjectName("rbnDefault");
    rbnDefault->setChecked(true);
    rbnList = new QRadioButton(QStringLiteral("列表菜单"), styleBox);
    rbnList->setObjectName("rbnList");
    styleLayout->addWidget(rbnDefault);
    styleLayout->addWidget(rbnList);
    styleBox->hide();
    // toggled also fires when code changes the radio, so FormShow checking rbnList sets FMenuStyle
    // to 1 without a click.
    connect(rbnDefault, &QRadioButton::toggled, this, &TFrmLogin::rbnDefaultClick);

    auto *buttons = new QHBoxLayout();
    BBtnSet = new QPushButton(QStringLiteral("设置>>"), Panel1);
    BBtnSet->setObjectName("BBtnSet");
    BBtnOk = new QPushButton(QStringLiteral("登录"), Panel1);
    BBtnOk->setObjectName("BBtnOk");
    BBtnCancel = new QPushButton(QStringLiteral("退出"), Panel1);
    BBtnCancel->setObjectName("BBtnCancel");
    // Keeps Enter in a field from pressing one of these buttons as the dialog's default: in edtPW
    // it moves on to CBYear, and in CBYear the event filter starts the login.
    for (QPushButton *button : {BBtnSet, BBtnOk, BBtnCancel}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    auto *right = new QVBoxLayout();
    right->addLayout(grid);
    right->addStretch();
    right->addLayout(buttons);
    top->addLayout(right, 1);
    outer->addWidget(Panel1);

    PnlModul = new QFrame(this);
    PnlModul->setObjectName("PnlModul");
    // A child widget does not fill its own background by default; without this the colour set
    // below would not show.
    PnlModul->setAutoFillBackground(true);
    QPalette sky = PnlModul->palette();
    sky.setColor(QPalette::Window, QColor(0xA6, 0xCA, 0xF0));
    PnlModul->setPalette(sky);
    auto *panelLayout = new QHBoxLayout(PnlModul);
    panelLayout->addWidget(new QLabel(QStringLiteral("创建年度"), PnlModul));
    edtYear = new QSpinBox(PnlModul);
    edtYear->setObjectName("edtYear");
    edtYear->setRange(1900, 2999);
    edtYear->installEventFilter(this);
    panelLayout->addWidget(edtYear);
    tBtnYearCreate = new QPushButton(QStringLiteral("创建"), PnlModul);
    tBtnYearCreate->setObjectName("tBtnYearCreate");
    tbtnYearCancel = new QPushButton(QStringLiteral("取消"), PnlModul);
    tbtnYearCancel->setObjectName("tbtnYearCancel");
    panelLayout->addWidget(tBtnYearCreate);
    panelLayout->addWidget(tbtnYearCancel);
    PnlModul->hide();
    outer->addWidget(PnlModul, 1);

    cl51 = std::make_unique<TCell5>();

    connect(BBtnOk, &QPushButton::clicked, this, &TFrmLogin::BBtnOkClick);
    connect(BBtnCancel, &QPushButton::clicked, this, &TFrmLogin::BBtnCancelClick);
    connect(BBtnSet, &QPushButton::clicked, this, &TFrmLogin::BBtnSetClick);
    connect(tbtnYearCancel, &QPushButton::clicked, this, &TFrmLogin::BBtnSetCancleClick);
    connect(tBtnYearCreate, &QPushButton::clicked, this, &TFrmLogin::tBtnYearCreateClick);
    // activated comes only from the user's own choice, so filling the list or restoring the
    // remembered user does not move the focus.
    connect(cmbUser, QOverload<int>::of(&QComboBox::activated), this, [this] { edtPW->setFocus(); });
    connect(edtPW, &QLineEdit::returnPressed, this, [this] { CBYear->setFocus(); });
    CBYear->installEventFilter(this);
    cmbUser->installEventFilter(this);

    // Tab follows the fields top to bottom, then the buttons left to right.
    QWidget *order[] = {cmbUser, edtPW,      CBYear,  rbnYu,          rbnJue,        BBtnSet,
                        BBtnOk,  BBtnCancel, edtYear, tBtnYearCreate, tbtnYearCancel};
    // setTabOrder links two widgets at a time, so the chain is built from neighbouring pairs, in
    // array order.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    if (relogin)
        BBtnSet->setEnabled(false);
}

// Defined here, where TCell5 is a complete type: the header only declares its name, and deleting
// cl51 needs the full type.
TFrmLogin::~TFrmLogin() = default;

// Sees the keys of cmbUser, CBYear and edtYear before these widgets do. Returning true ends the
// event there; other events go on as usual.
bool TFrmLogin::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Every key press but Up, Down and Tab stops here, so Enter and Escape in the year field
        // do not reach the dialog either.
        if (watched == edtYear) {
            // Only the arrows change the year.
            return key->key() != Qt::Key_Up && key->key() != Qt::Key_Down && key->key() != Qt::Key_Tab;
        }
        if (enter && watched == cmbUser) {
            edtPW->setFocus();
            return true;
        }
        if (enter && watched == CBYear) {
            BBtnOkClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The request to end the program is made only at a first login. A cancelled relogin leaves the
// user in the session that was already in force.
void TFrmLogin::reject()
{
    // Escape and the close box act like 退出.
    if (!FRelogin)
        FTerminate = true;
    QDialog::reject();
}

bool TFrmLogin::YearPanelOpen() const
{
    // isHidden asks for the panel's own state, so the answer also holds while the dialog itself is
    // not on screen; isVisible would be false then.
    return !PnlModul->isHidden();
}

// Keeps the panel, the dialog's height and the buttons in step. While the panel is open, 登录 and
// 设置>> are disabled; after it closes, 设置>> comes back only if this is not a relogin.
void TFrmLogin::SetPanelOpen(bool open)
{
    PnlModul->setVisible(open);
    setFixedSize(kWidth, open ? kPanelHeight : kHeight);
    BBtnSet->setEnabled(!open && !FRelogin);
    BBtnOk->setEnabled(!open);
    BBtnCancel->setEnabled(true);
}

// Returns true after a database error too, once it has been shown, so the dialog still appears and
// the user can go on from there. Only the missing ini file gives false.
bool TFrmLogin::FormShow()
{
    FMenuStyle = 0;
    if (!IniFilePresent()) {
        ShowInfo(QStringLiteral("界面风格配置文件不存在，请检查系统安装是否完整！"));
        FTerminate = true;
        return false;
    }
    try {
        // The session moves onto the opened year only when ShowNotices returns true; otherwise it
        // stays as the constructor received it.
        const TOpenedYear opened = CreateYearDatabases(*FSession.Databases, FSession.Year);
        if (ShowNotices(opened))
            FSession = opened.AppliedTo(FSession);
    } catch (const AppError &error) {
        ShowError(error.message());
        // Set one by one and not through SetPanelOpen, which would disable 登录: here it stays
        // enabled while the panel is open.
        PnlModul->setVisible(true);
        setFixedSize(kWidth, kPanelHeight);
        BBtnSet->setEnabled(!FRelogin);
        BBtnOk->setEnabled(true);
        BBtnCancel->setEnabled(true);
        return true;
    }
    try {
        // With no year to choose from, the creation panel opens on the current year. The lists
        // stay empty until tBtnYearCreateClick fills them.
        if (LoginYears(FSession.SystemDb).isEmpty()) {
            SetPanelOpen(true);
            edtYear->setValue(QDate::currentDate().year());
            edtYear->setFocus();
            return true;
        }
        FillLists();
    } catch (const AppError &error) {
        // A list that could not be read is not an empty one: no year is
        // offered for creation on its account.
        ShowSqlFailure(error);
        return true;
    }
    const TLastLogin last = ReadLastLogin();
    // findText gives -1 for a name that is no longer listed, which leaves nothing selected and
    // sends the focus to the user list further down.
    cmbUser->setCurrentIndex(cmbUser->findText(last.User));
    CBYear->setCurrentIndex(CBYear->findText(last.Year));
    if (last.Menu == QLatin1String("1"))
        rbnList->setChecked(true);
    // With any other stored value neither side is checked, and the login
    // then counts as final accounts.
    BudgetGroup->setExclusive(false);
    // An exclusive group does not let its checked button be cleared, so exclusivity is off for
    // these two calls. Otherwise 预算, checked by the constructor, would stay checked for a stored
    // value that is neither "0" nor "1".
    rbnYu->setChecked(last.Budget == QLatin1String("0"));
    rbnJue->setChecked(last.Budget == QLatin1String("1"));
    BudgetGroup->setExclusive(true);
    // The first empty field takes the keys: the user list when no user is
    // remembered, else the password (never remembered).
    (cmbUser->currentIndex() < 0 ? static_cast<QWidget *>(cmbUser) : edtPW)->setFocus();
    return true;
}

// Reads through FSession.SystemDb, so the session must already stand on the right databases. An
// AppError from either read passes to the caller, and both callers catch it.
void TFrmLogin::FillLists()
{
    cmbUser->clear();
    cmbUser->addItems(LoginUserNames(FSession.SystemDb));
    // Adding items to an empty combo box selects the first one. Going back to -1 keeps a user, and
    // below a year, from looking chosen when nobody chose it.
    cmbUser->setCurrentIndex(-1);
    CBYear->clear();
    CBYear->addItems(LoginYears(FSession.SystemDb));
    CBYear->setCurrentIndex(-1);
}

void TFrmLogin::rbnDefaultClick()
{
    FMenuStyle = rbnDefault->isChecked() ? 0 : 1;
}

// Called back from PerformLogin with the session as it stands at that moment. The administrator
// set holds MeuRecieveStyle and an unknown identity gets that set as well, so of the profiles only
// USER reaches the import.
void TFrmLogin::AutoImportStyles(const TSession &session)
{
    // 1 stands for 预算; 2 covers 决算 and also the case where neither side is checked.
    FStyleKind = rbnYu->isChecked() ? 1 : 2;
    // Only a login whose menus offer 表样接收 may replace the year's templates.
    if (!MenuProfileFor(session.User.Identity).Hidden.contains(QStringLiteral("MeuRecieveStyle"))) {
        // Made when first needed: building a file dialog costs the start
        // more than the rest of this dialog together.
        if (!dlgOpen1) {
            dlgOpen1 = new QFileDialog(this);
            dlgOpen1->setObjectName("dlgOpen1");
        }
        // The year is open but the login not settled yet: the import works
        // on the budget type the dialog chose.
        AutoImportStylesAtLogin(dlgOpen1, *cl51, session.WithBudgetType(BudgetTypeFromStored(FStyleKind)));
    }
}

void TFrmLogin::BBtnOkClick()
{
    TLoginRequest request;
    request.UserName = cmbUser->currentText();
    request.Password = edtPW->text();
    request.YearText = CBYear->currentText();
    request.Budget = rbnYu->isChecked();
    TLoginOutcome outcome;
    try {
        // An AppError leaves the dialog open with FSession unchanged, so the user can try again.
        outcome = PerformLogin(*FSession.Databases, request,
                               [this](const TSession &session) { AutoImportStyles(session); });
    } catch (const AppError &error) {
        ShowSqlFailure(error);
        return;
    }
    // The return value is not needed here: outcome.result alone decides what happens next.
    ShowNotices(outcome);
    switch (outcome.result) {
    case TLoginResult::Ok:
        // Stored before accept, so that Session() already gives the new login when exec returns to
        // the caller.
        FSession = outcome.Session;
        accept();
        return;
    case TLoginResult::NoUserName:
        // A result that points at one field puts the focus there, and the dialog stays open for
        // another attempt.
        cmbUser->setFocus();
        return;
    case TLoginResult::NoYear:
    case TLoginResult::YearTooSmall:
        CBYear->setFocus();
        return;
    case TLoginResult::WrongPassword:
        edtPW->setFocus();
        return;
    // No single field is to blame here, so the focus stays where it is.
    case TLoginResult::YearNotOpened:
    case TLoginResult::Failed:
        return;
    }
}

void TFrmLogin::BBtnCancelClick()
{
    reject();
}

void TFrmLogin::BBtnSetClick()
{
    SetPanelOpen(true);
    // Offers the year after the current one, whereas FormShow offers the current year when none
    // exists yet.
    edtYear->setValue(QDate::currentDate().year() + 1);
}

void TFrmLogin::BBtnSetCancleClick()
{
    SetPanelOpen(false);
}

// On failure the panel stays open with the focus on the year, so another value can be tried at
// once.
void TFrmLogin::tBtnYearCreateClick()
{
    TOpenedYear created;
    try {
        created = CreateYearFromPanel(*FSession.Databases, edtYear->text());
    } catch (const AppError &error) {
        ShowSqlFailure(error);
        edtYear->setFocus();
        return;
    }
    if (!ShowNotices(created)) {
        edtYear->setFocus();
        return;
    }
    // Has to come before FillLists, which reads the users and years through this session.
    FSession = created.AppliedTo(FSession);
    try {
        FillLists();
    } catch (const AppError &error) {
        ShowSqlFailure(error);
    }
    // FillLists leaves no year selected. This picks the remembered one again, or none if it is not
    // in the list.
    CBYear->setCurrentIndex(CBYear->findText(ReadLastLogin().Year));
    SetPanelOpen(false);
}
