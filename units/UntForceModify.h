#pragma once

#include "units/UnitMaintenance.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QWidget;

// 强制修改: gives a unit a new code, possibly under another parent, another
// department or at another level, and moves its subtree and report rows
// with it.
class TfrmForceModify : public QDialog
{
    Q_OBJECT
public:
    // codeRule: the code rule the registry works with.
    TfrmForceModify(const TSession &session, const QString &codeRule, QWidget *parent = nullptr);

    TSession FSession; // the login the registry works for

    // Handed over by the registry before the dialog is shown.
    QString OldCode;
    QString OldName;
    QString OldParenCode;
    QString ParentFullName;
    bool IsDept = false;
    QString ProName;
    bool IsAtBJ = false;

    QTabWidget *pcMain;
    QLabel *lblCode;
    QLineEdit *edtUpUnit;
    QLineEdit *edtDeptCode;
    QLineEdit *edtUnitCode;
    QLineEdit *edtUnitName;
    QComboBox *cbUnitType;
    QCheckBox *cbIsCapital;
    QComboBox *cbProv;
    QLineEdit *edtAllName;
    QLineEdit *edtPrincipal;
    QLineEdit *edtPersonnel;
    QLineEdit *edtHndlePrincipal;
    QLineEdit *edtLinkPerson;
    QLineEdit *edtLinkPhone;
    QLineEdit *edtAddress;
    QPlainTextEdit *mmUnit;
    QPushButton *btnOk;
    QPushButton *btnCancel;

    void FormShow();
    void btnOkClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    units::ForceModifyEntry CurrentEntry() const;
    const QString rule;
    units::ForceModifyUnit unit;
    bool shown = false;
    bool provinceRow = false;
    QList<QWidget *> unitTypeRow, capitalRow, provinceRowWidgets, fullNameRow;
};
