/*
 * Builds and runs the modal dialog that edits "Config.dat". ShowDBConfig creates it, the first
 * show event loads the file into the fields, and the Test and OK buttons both pass through
 * CheckInput before EditedInfo collects the fields for a connection test or a save. The type box
 * also drives the layout: the server name band is visible for SQL Server and hidden for Oracle,
 * with the lower panel and the window height following it.
 */
#include "brindle/UntDBConfig.h"

#include "brindle/untConsts.h"
#include "platform/AppError.h"
#include "platform/Messages.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace
{
// The 220 pixels of height are 41 for the type band, 32 for the server band and 147 for the rest.
// With the server band hidden, 188 remain.
constexpr int kWidth = 322;
constexpr int kHeight = 220;
constexpr int kTypeBand = 41;
constexpr int kServerBand = 32;

// An error box under a caption of its own ("提示信息", "错误提示").
void ErrorBoxCaptioned(const QString &caption, const QString &text)
{
    // The caption goes to the user through an installed handler; without one, ShowError receives
    // the text alone.
    if (MessageHandler *handler = CurrentMessageHandler())
        handler->error(caption, text);
    else
        ShowError(text);
}

QLabel *AddLabel(QWidget *panel, const QString &text, int top)
{
    auto *label = new QLabel(text, panel);
    // A label of 14 pixels, set 3 lower, sits centred beside the 20 pixel field that starts at the
    // same top.
    label->setGeometry(24, top + 3, 78, 14);
    return label;
}

QLineEdit *AddEdit(QWidget *panel, const char *name, int top)
{
    auto *edit = new QLineEdit(panel);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(104, top, 193, 20);
    return edit;
}

QPushButton *AddButton(QWidget *panel, const char *name, const QString &text, int left)
{
    auto *button = new QPushButton(text, panel);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(left, 107, 75, 25);
    return button;
}

QFrame *AddPanel(QWidget *owner, const char *name, int top, int height)
{
    auto *panel = new QFrame(owner);
    panel->setObjectName(QLatin1String(name));
    panel->setGeometry(0, top, kWidth, height);
    return panel;
}

// Override cursors stack in Qt, so each one set must be restored once. The destructor does that on
// early returns and exceptions too.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};
} // namespace

TFrmDBConfig::TFrmDBConfig(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FrmDBConfig"));
    setWindowTitle(QStringLiteral("数据库连接信息设置"));
    // Qt::CustomizeWindowHint turns off the default title bar controls, so just the ones named
    // here are asked for.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);
    setFixedSize(kWidth, kHeight);

    pnlDBType = AddPanel(this, "pnlDBType", 0, kTypeBand);
    lblDBType = AddLabel(pnlDBType, QStringLiteral("数据库类型:"), 10);
    cbDBType = new QComboBox(pnlDBType);
    cbDBType->setObjectName(QStringLiteral("cbDBType"));
    cbDBType->setGeometry(104, 10, 193, 20);
    // Index 0 is Oracle and 1 is SQL Server, the reverse of kOracle and kSqlServer. The index must
    // not be stored as DBType; OracleSelected() and EditedInfo() translate it.
    cbDBType->addItems({QStringLiteral("ORACLE"), QStringLiteral("SQL SERVER")});

    pnlServerName = AddPanel(this, "pnlServerName", kTypeBand, kServerBand);
    lblServerName = AddLabel(pnlServerName, QStringLiteral("服务器名称:"), 5);
    edtServerName = AddEdit(pnlServerName, "edtServerName", 5);

    pnlMain = AddPanel(this, "pnlMain", kTypeBand + kServerBand, kHeight - kTypeBand - kServerBand);
    lblDBName = AddLabel(pnlMain, QStringLiteral("数据库名称:"), 5);
    edtDBName = AddEdit(pnlMain, "edtDBName", 5);
    lblUserName = AddLabel(pnlMain, QStringLiteral("用户名:"), 35);
    edtUserName = AddEdit(pnlMain, "edtUserName", 35);
    lblPassword = AddLabel(pnlMain, QStringLiteral("密码:"), 65);
    edtPassword = AddEdit(pnlMain, "edtPassword", 65);
    edtPassword->setEchoMode(QLineEdit::Password);
    btnTest = AddButton(pnlMain, "btnTest", QStringLiteral("测试(&T)"), 24);
    btnOk = AddButton(pnlMain, "btnOk", QStringLiteral("确定(&O)"), 123);
    btnCancel = AddButton(pnlMain, "btnCancel", QStringLiteral("取消(&C)"), 222);
    btnOk->setDefault(true);

    // activated fires on the user's choice and not on setCurrentIndex(), which is why FormShow
    // moves the server band itself.
    connect(cbDBType, &QComboBox::activated, this, &TFrmDBConfig::cbDBTypeChange);
    connect(btnTest, &QPushButton::clicked, this, &TFrmDBConfig::btnTestClick);
    connect(btnOk, &QPushButton::clicked, this, &TFrmDBConfig::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmDBConfig::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog can get further show events, for example when it is hidden and shown again. Loading
    // once keeps those from overwriting what the user has typed.
    if (!shownOnce) {
        shownOnce = true;
        FormShow();
    }
}

// accept(), reject() and the window's close button all end here, so the loaded settings are
// dropped on every way out.
void TFrmDBConfig::done(int result)
{
    // The password read from the file is kept no longer than the dialog is open.
    loaded.reset();
    QDialog::done(result);
}

void TFrmDBConfig::FormShow()
{
    // The form starts as Oracle with the band hidden and keeps that state, with empty fields, when
    // no usable file is found. A loaded type other than SQL Server also stays on Oracle.
    cbDBType->setCurrentIndex(0);
    SetServerBandShown(false);
    edtDBName->setFocus();
    if (!LoadConfig())
        return;
    if (loaded->DBType == brindle::kSqlServer) {
        cbDBType->setCurrentIndex(1);
        SetServerBandShown(true);
    }
    edtServerName->setText(loaded->ServerName);
    edtDBName->setText(loaded->DBName);
    edtUserName->setText(loaded->UserName);
    edtPassword->setText(loaded->Password);
}

void TFrmDBConfig::SetServerBandShown(bool shown)
{
    // The height below changes relative to the current one, so a repeated call with the same value
    // would shrink or grow the window twice.
    if (shown == serverBandShown)
        return;
    serverBandShown = shown;
    pnlServerName->setVisible(shown);
    // Hiding the band moves the lower panel from 73 up to 41 and takes the window from 220 to 188;
    // showing it reverses both.
    pnlMain->move(0, kTypeBand + (shown ? kServerBand : 0));
    setFixedSize(kWidth, height() + (shown ? kServerBand : -kServerBand));
}

bool TFrmDBConfig::OracleSelected() const
{
    return cbDBType->currentIndex() == 0;
}

void TFrmDBConfig::cbDBTypeChange()
{
    SetServerBandShown(!OracleSelected());
}

bool TFrmDBConfig::CheckInput()
{
    // Shows the message, puts the cursor into the field at fault and returns false, so the checks
    // stop at the first problem.
    const auto refuse = [](QLineEdit *edit, const QString &text) {
        ShowInfo(text);
        edit->setFocus();
        return false;
    };
    // The server name is required for SQL Server alone, as its field is hidden for Oracle. The
    // password may be empty.
    if (!OracleSelected() && edtServerName->text().trimmed().isEmpty())
        return refuse(edtServerName, QStringLiteral("SQLSERVER数据库连接必须指定服务器名称"));
    if (edtDBName->text().trimmed().isEmpty())
        return refuse(edtDBName, QStringLiteral("请输入正确的数据库名称"));
    if (edtUserName->text().trimmed().isEmpty())
        return refuse(edtUserName, QStringLiteral("请输入正确的用户名称"));
    return true;
}

TDBCntInfo TFrmDBConfig::EditedInfo() const
{
    TDBCntInfo info;
    // The texts are taken as typed, blanks included; trimming in CheckInput serves only the test
    // for emptiness. A server name hidden under Oracle is still passed on, so it survives a save
    // and a later load.
    info.ServerName = edtServerName->text();
    info.DBName = edtDBName->text();
    info.UserName = edtUserName->text();
    info.Password = edtPassword->text();
    info.DBType = OracleSelected() ? brindle::kOracle : brindle::kSqlServer;
    return info;
}

void TFrmDBConfig::btnTestClick()
{
    WaitCursor wait;
    if (!CheckInput())
        return;
    try {
        if (TestDBCntInfo(EditedInfo()))
            ShowInfo(QStringLiteral("数据库连接成功！"));
        else
            ErrorBoxCaptioned(kInfoCaption, QStringLiteral("数据库连接失败，请检查所指定的连接参数是否正确"));
    } catch (const std::exception &) {
        // Exceptions must not leave a slot called by Qt, so they end here in a message of their
        // own.
        ErrorBoxCaptioned(kErrorCaption,
                          QStringLiteral("数据库连接测试过程调用失败，请检查所指定的连接参数是否正确"));
    }
}

void TFrmDBConfig::btnOkClick()
{
    if (!CheckInput())
        return;
    if (!AskYesNo(QStringLiteral("确定要保存当前设定吗？"), QStringLiteral("确认信息")))
        return;
    // The fields are copied before accept() closes the dialog. The result box thus appears after
    // the dialog is gone, and a failed save does not bring it back.
    const TDBCntInfo info = EditedInfo();
    accept();
    if (SaveConfig(info))
        ShowInfo(QStringLiteral("配置文件保存成功!"));
    else
        ErrorBoxCaptioned(QStringLiteral("错误提示"),
                          QStringLiteral("配置保存失败，请重新设置数据库连接参数"));
}

bool TFrmDBConfig::LoadConfig()
{
    loaded = LoadConfigFile(brindle::ConfigFilePath());
    return loaded.has_value();
}

bool TFrmDBConfig::SaveConfig(const TDBCntInfo &info)
{
    // AppError from the save becomes false for the caller's error box; its text is not shown.
    try {
        SaveConfigFile(brindle::ConfigFilePath(), info);
        return true;
    } catch (const AppError &) {
        return false;
    }
}

void ShowDBConfig(QWidget *owner)
{
    // The dialog lives on the stack and exec() returns when it closes. The owner must outlive that
    // call, since a Qt parent deletes its children.
    TFrmDBConfig dialog(owner);
    dialog.exec();
}
