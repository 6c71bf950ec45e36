#pragma once

#include "core/Database.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

// The change-password dialog of the logged-in user (userId: users.id, as
// text; users on db, the system database). The third wrong old password
// closes it after its message.
class TFrmChangePW : public QDialog
{
    Q_OBJECT
public:
    TFrmChangePW(TConnection db, const QString &userId, QWidget *parent = nullptr);

    QLineEdit *EdtOld = nullptr;
    QLineEdit *EdtNew = nullptr;
    QLineEdit *EdtSure = nullptr;
    QPushButton *BBtnOk = nullptr;
    QPushButton *BBtnCancel = nullptr;

public slots:
    void BBtnOkClick();
    void BBtnCancelClick();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TConnection FDb;
    QString FUserId;
    int FWrongCount = 0;
};
