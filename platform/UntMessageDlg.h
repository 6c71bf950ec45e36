#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

// The four-button overwrite question. It can be left only through one of
// its buttons: no close box, Escape does nothing.
class TFrmMessageDlg : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmMessageDlg(QWidget *parent = nullptr);
    void setText(const QString &text);

    QPlainTextEdit *Memo1;
    QPushButton *BtnYes;
    QPushButton *BtnYesToAll;
    QPushButton *BtnNo;
    QPushButton *BtnNoToAll;

protected:
    void reject() override {}
};
