/*
 * Declares the dialog that edits one design tag, together with the function that runs it for a
 * caller. The tag text, the field list and the number of the page to work on go in through the
 * constructor. The dialog keeps its own copies of them, and the edited values are read back
 * through Attr() and Fields(). ShowDataSel wraps that exchange, so its caller deals with two
 * in-out arguments and a 1 or 0 result.
 */
#pragma once

#include "core/Reference.h"
#include "core/Session.h"

#include <QDialog>

// The class holds pointers to these widgets only, so naming them is enough here; code that calls
// into one must include its Qt header.
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

// Properties of a head or tail cell, a column, an enumeration, a calculated
// column or a data cell ("数据选择"). Edits the design tag only.
class TFrmDataSel : public QDialog
{
    Q_OBJECT
public:
    TFrmDataSel(const TSession &session, int repType, int page, const QString &colText,
                const QString &rowText, const QString &attr, const FieldList &fields,
                const QString &rangeText, TBudgetType budgetType, QWidget *parent = nullptr);

    QString Attr() const { return FAttr; }
    // Refers to the dialog's own list, so copy it before the dialog is destroyed. Attr() returns a
    // string of its own and has no such limit.
    const FieldList &Fields() const { return FFields; }

    QStackedWidget *Notebook = nullptr;
    QPushButton *BtnOk = nullptr, *BtnCancel = nullptr;
    // page 0
    QRadioButton *RbHead = nullptr, *RbTail = nullptr, *RbFixedText = nullptr, *RbVarText = nullptr;
    QCheckBox *ChkShowTitle = nullptr;
    QComboBox *CmbInfo = nullptr;
    QGroupBox *GrpSet = nullptr;
    // page 1
    QLineEdit *EditFName = nullptr, *EditCaption = nullptr, *EditSize = nullptr;
    QComboBox *CmbType = nullptr, *CmbDateStyle = nullptr;
    QCheckBox *ChkIdCard = nullptr, *ChkEditable = nullptr, *ChkFixed = nullptr;
    // page 2
    QCheckBox *ChkQuate = nullptr;
    QComboBox *CmbQuateTable = nullptr, *CmbQuateField = nullptr;
    // page 3
    QCheckBox *ChkCanculate = nullptr;
    QPlainTextEdit *MFormula = nullptr;
    QListWidget *LstOperands = nullptr;
    QPushButton *BtnAdd = nullptr, *BtnPlus = nullptr, *BtnMinus = nullptr, *BtnRemove = nullptr,
                *BtnClear = nullptr, *BtnCheck = nullptr;
    // page 4
    QComboBox *CmbEditType = nullptr, *CmbFormulaKind = nullptr;
    QLineEdit *EditShowStr = nullptr, *EditCondition = nullptr, *EditCellFormula = nullptr;
    QPushButton *BtnSetCondition = nullptr, *BtnSetFormula = nullptr;
    QGroupBox *GrpCalc = nullptr;
    QCheckBox *ChkCalcCell = nullptr;

private:
    void BuildHeadTail();
    void BuildField();
    void BuildEnum();
    void BuildCalcColumn();
    void BuildCell();
    void SetItem(int index, const QString &value);
    QString Item(int index) const;
    void FillOperands();
    void EditTypeChange();
    void FitCellFormula();
    void FocusFirstField();
    void OkClick();
    bool CheckHeadTail();
    bool CheckField();
    bool CheckCell();

    // Held by value, like the tag and the field list below, so the dialog does not depend on how
    // long the caller's objects live.
    TSession FSession;
    int FRepType, FPage;
    TBudgetType FBudgetType;
    QString FAttr, FRange;
    FieldList FFields;
    bool FLoading = false;
};

// 1 after OK (attr holds the edited tag; for page 3 fields is replaced by the
// dialog's list), 0 otherwise.
int ShowDataSel(const TSession &session, int repType, int page, const QString &colText,
                const QString &rowText, QString &attr, FieldList &fields, const QString &rangeText,
                TBudgetType budgetType, QWidget *parent = nullptr);
