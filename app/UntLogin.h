#pragma once

#include "core/Session.h"

#include <QDialog>

#include <functional>
#include <memory>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QPushButton;
class QSpinBox;
class QFrame;
class QLabel;
class QFileDialog;
class TCell5;

// The modal dialog through which a user enters the program and later changes
// user, year or budget type.
class TFrmLogin : public QDialog
{
    Q_OBJECT
public:
    // current: the login in force (an empty session before the first login
    // of a run). relogin: captioned "重新登录", 设置>> disabled, 退出 only
    // closes.
    TFrmLogin(const TSession &current, bool relogin, QWidget *parent = nullptr);
    ~TFrmLogin() override;

    // The session the dialog leaves: the login's once it went through, else
    // the one it was given, moved onto any year the dialog opened meanwhile
    // (that year stays open without a login as well).
    const TSession &Session() const { return FSession; }
    // The menu style chosen: 0 tool-bar menu, 1 list menu.
    int MenuStyle() const { return FMenuStyle; }

    // Runs the opening steps. False when the program must end (the ini file
    // is missing; the message was shown).
    bool FormShow();
    // True after 退出 at the first login, or when FormShow failed.
    bool TerminateRequested() const { return FTerminate; }
    bool YearPanelOpen() const;

    // The template import of a budget login (exchange/UntRecieveStyle.h), for
    // the login's session as it stands.
    void AutoImportStyles(const TSession &session);
    int FStyleKind = 0;

    QFrame *Panel1 = nullptr;
    QComboBox *cmbUser = nullptr;
    QLineEdit *edtPW = nullptr;
    QComboBox *CBYear = nullptr;
    QRadioButton *rbnYu = nullptr;
    QRadioButton *rbnJue = nullptr;
    QButtonGroup *BudgetGroup = nullptr;
    QRadioButton *rbnDefault = nullptr;
    QRadioButton *rbnList = nullptr;
    QPushButton *BBtnSet = nullptr;
    QPushButton *BBtnOk = nullptr;
    QPushButton *BBtnCancel = nullptr;
    QFrame *PnlModul = nullptr;
    QSpinBox *edtYear = nullptr;
    QPushButton *tBtnYearCreate = nullptr;
    QPushButton *tbtnYearCancel = nullptr;
    QFileDialog *dlgOpen1 = nullptr; // made when the style pack is first asked for
    // Invisible sheet that the login-time template import renders into.
    std::unique_ptr<TCell5> cl51;

public slots:
    void BBtnOkClick();
    void BBtnCancelClick();
    void BBtnSetClick();
    void BBtnSetCancleClick();
    void tBtnYearCreateClick();
    void rbnDefaultClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void reject() override;

private:
    void FillLists();
    void SetPanelOpen(bool open);
    bool FRelogin;
    bool FTerminate = false;
    TSession FSession;
    int FMenuStyle = 0;
};
