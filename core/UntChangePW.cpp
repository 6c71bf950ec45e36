/*
 * Lets a user replace their password after proving the old one. The event filter leads Enter from
 * field to field and finally to the OK button, whose handler checks the old password, compares the
 * two new entries and only then writes. Wrong old passwords are counted for as long as the dialog
 * is shown, and every way of closing passes through done(), which also restores the main tool bar.
 */
#include "core/UntChangePW.h"
#include "core/UntNotices.h"

#include "core/Passwords.h"
#include "core/UntParentshow.h"
#include "platform/AppError.h"
#include "platform/Messages.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

TFrmChangePW::TFrmChangePW(TConnection db, const QString &userId, QWidget *parent)
    : QDialog(parent), FDb(db), FUserId(userId)
{
    setObjectName("FrmChangePW");
    setWindowTitle(QStringLiteral("修改口令"));
    auto *layout = new QFormLayout(this);
    auto makeEdit = [this](const char *name) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setEchoMode(QLineEdit::Password);
        edit->setMaxLength(20);
        edit->installEventFilter(this);
        return edit;
    };
    EdtOld = makeEdit("EdtOld");
    EdtNew = makeEdit("EdtNew");
    EdtSure = makeEdit("EdtSure");
    layout->addRow(QStringLiteral("原口令："), EdtOld);
    layout->addRow(QStringLiteral("新口令："), EdtNew);
    layout->addRow(QStringLiteral("确认新口令："), EdtSure);
    auto *buttons = new QHBoxLayout();
    BBtnOk = new QPushButton(QStringLiteral("确定"), this);
    BBtnOk->setObjectName("BBtnOk");
    BBtnCancel = new QPushButton(QStringLiteral("取消"), this);
    BBtnCancel->setObjectName("BBtnCancel");
    // With auto default on, QDialog would choose one of these buttons for Enter; the event filter
    // decides what Enter does in the fields.
    BBtnOk->setAutoDefault(false);
    BBtnCancel->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(BBtnOk);
    buttons->addWidget(BBtnCancel);
    layout->addRow(buttons);
    connect(BBtnOk, &QPushButton::clicked, this, &TFrmChangePW::BBtnOkClick);
    connect(BBtnCancel, &QPushButton::clicked, this, &TFrmChangePW::BBtnCancelClick);
}

void TFrmChangePW::showEvent(QShowEvent *event)
{
    // Reset at each showing, so a dialog object that is opened again starts with a full set of
    // tries.
    FWrongCount = 0;
    QDialog::showEvent(event);
}

bool TFrmChangePW::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
        if (enter && watched == EdtOld) {
            EdtNew->setFocus();
            // Returning true consumes the key, so neither the field nor the dialog handles it a
            // second time.
            return true;
        }
        if (enter && watched == EdtNew) {
            EdtSure->setFocus();
            return true;
        }
        if (enter && watched == EdtSure) {
            BBtnOk->click();
            return true;
        }
        if (key == Qt::Key_Escape && watched == EdtSure) {
            BBtnCancel->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFrmChangePW::BBtnOkClick()
{
    // Read before this try is counted: the first wrong password sees 0, the second 1, and the
    // third 2, which sets the flag and closes the dialog after the message.
    const bool closeAfter = FWrongCount > 1;
    int check = PasswordNoUser;
    try {
        check = CheckUserPassword(FDb, FUserId, EdtOld->text());
    } catch (const AppError &error) {
        ShowSqlFailure(error);
        // A failed statement says nothing about the password, so the dialog stays open and the
        // count is unchanged.
        return;
    }
    switch (check) {
    case PasswordOk:
        if (EdtNew->text() != EdtSure->text()) {
            ShowError(QStringLiteral("请重新确认新口令！"));
            EdtSure->setFocus();
            EdtSure->selectAll();
            break;
        }
        try {
            if (SetUserPassword(FDb, FUserId, EdtSure->text()))
                ShowInfo(QStringLiteral("口令修改成功！"));
            else
                ShowError(QStringLiteral("口令修改失败！"));
        } catch (const AppError &error) {
            ShowError(QStringLiteral("口令修改失败！"), error.message());
        }
        accept();
        // Leaves at once so that the reject() after the switch cannot follow accept().
        return;
    case PasswordWrong:
        ++FWrongCount;
        ShowError(QStringLiteral("口令错误，请重新输入！"));
        EdtOld->setFocus();
        EdtOld->selectAll();
        break;
    default:
        ShowError(QStringLiteral("没有此用户！"));
        break;
    }
    if (closeAfter)
        reject();
}

void TFrmChangePW::BBtnCancelClick()
{
    reject();
}

void TFrmChangePW::done(int result)
{
    if (auto *link = MainWindowLink())
        link->RestoreMainToolBar();
    QDialog::done(result);
}
