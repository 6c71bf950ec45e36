/*
 * Asks for one recipient, a name and an e-mail address, in a modal dialog. ShowAddEmail fills the
 * two fields, runs the dialog and copies the result back after OK. The OK click checks the fields
 * first and keeps the dialog open, with the focus on the field to correct, until both pass.
 */
#include "exchange/UntAddEmail.h"

#include "exchange/AddressBook.h"
#include "platform/Messages.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TfrmAddEmail::TfrmAddEmail(QWidget *parent) : QDialog(parent)
{
    setObjectName("frmAddEmail");
    setWindowTitle(QStringLiteral("添加收件人邮箱"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(342, 143);
    edtName = new QLineEdit(this);
    edtName->setObjectName("edtName");
    edtMail = new QLineEdit(this);
    edtMail->setObjectName("edtMail");
    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName("btnCancel");
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("姓名"), this), 0, 0);
    grid->addWidget(edtName, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Email"), this), 1, 0);
    grid->addWidget(edtMail, 1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    grid->addLayout(buttons, 2, 0, 1, 2);
    connect(btnOK, &QPushButton::clicked, this, &TfrmAddEmail::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The trimmed texts go into FName and FMail before accept() ends exec(), because ShowAddEmail
// reads them as soon as exec() returns.
void TfrmAddEmail::btnOKClick()
{
    if (!edtName->text().trimmed().isEmpty() && CheckEmail(edtMail->text())) {
        FName = edtName->text().trimmed();
        FMail = edtMail->text().trimmed();
        accept();
        return;
    }
    // A name that is present means the address failed the check. With a blank name the address is
    // not mentioned, whatever it holds, so the name is corrected first.
    if (!edtName->text().trimmed().isEmpty()) {
        ShowInfo(QStringLiteral("Email地址不合法，请修改！"));
        edtMail->setFocus();
    } else {
        ShowInfo(QStringLiteral("姓名为空，请修改！"));
        edtName->setFocus();
    }
}

bool ShowAddEmail(QWidget *parent, QString &name, QString &mail)
{
    TfrmAddEmail dialog(parent);
    dialog.edtName->setText(name);
    dialog.edtMail->setText(mail);
    // Cancel leaves name and mail as the caller passed them.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    name = dialog.FName;
    mail = dialog.FMail;
    return true;
}
