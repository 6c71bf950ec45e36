#pragma once

#include "core/Duty.h"
#include "core/Session.h"
#include "core/UntParentshow.h"

class QLineEdit;
class QTableWidget;
class QToolButton;

// 职务(职称): the duty list, added to, renamed, deleted and printed.
class TfrmDuty : public TFrmParentshow
{
    Q_OBJECT
public:
    explicit TfrmDuty(const TSession &session, QWidget *parent = nullptr);

    QToolButton *tBtnAdd;
    QToolButton *tBtnModify;
    QToolButton *tBtnDelete;
    QToolButton *tBtnPrint;
    QLineEdit *edtName;
    QTableWidget *DBGridEh1;

    void tBtnAddClick();
    void tBtnModifyClick();
    void tBtnDeleteClick();
    void tBtnPrintClick();

private:
    void Reload(const QString &locate = QString());
    void SetButtons();
    QString TrimmedName();
    QList<duty::DutyRow> rows;
    TSession FSession; // the login the window works for
};
