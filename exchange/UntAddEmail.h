#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// 添加收件人邮箱: one address-book entry, a name and a checked address.
class TfrmAddEmail : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAddEmail(QWidget *parent = nullptr);

    QLineEdit *edtName = nullptr;
    QLineEdit *edtMail = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;

    // Set when the dialog closes with OK.
    QString FName;
    QString FMail;

public slots:
    void btnOKClick();
};

// Shows the dialog filled with name and mail; on OK they take the entered
// texts and the result is true.
bool ShowAddEmail(QWidget *parent, QString &name, QString &mail);
