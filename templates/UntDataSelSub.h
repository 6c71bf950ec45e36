#pragma once

#include "core/Reference.h"
#include "core/Session.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;

// Builds the edit condition (mode 0, "条件选择") or the formula (mode 1,
// "计算公式") of a data cell from buttons and lists.
class TFrmDataSel_sub : public QDialog
{
    Q_OBJECT
public:
    TFrmDataSel_sub(const TSession &session, int mode, const QString &attr, const FieldList &fields,
                    const QString &rangeText, QWidget *parent = nullptr);
    QString Text() const;

    QStackedWidget *Notebook = nullptr;
    QPushButton *BtnOk = nullptr, *BtnCancel = nullptr;
    // condition
    QPlainTextEdit *MCondition = nullptr;
    QListWidget *LstFields = nullptr;
    QLineEdit *EditValue = nullptr;
    QPushButton *BtnAddField = nullptr, *BtnEqual = nullptr, *BtnValue = nullptr, *BtnAnd = nullptr,
                *BtnOr = nullptr, *BtnRemoveCond = nullptr, *BtnClearCond = nullptr, *BtnCheckCond = nullptr;
    // formula
    QPlainTextEdit *MFormula = nullptr;
    QComboBox *CmbReport = nullptr;
    QListWidget *LstColumns = nullptr;
    QSpinBox *SpinRow = nullptr;
    QPushButton *BtnAddColumn = nullptr, *BtnSum = nullptr, *BtnPlus = nullptr, *BtnMinus = nullptr,
                *BtnRemoveFormula = nullptr, *BtnClearFormula = nullptr, *BtnCheckFormula = nullptr;

private:
    void ReportChange();
    void AddColumn();
    void Remove(QPlainTextEdit *memo, bool formula);
    bool CheckSyntax(bool quiet);
    void OkClick();
    void FillColumns();

    TSession FSession;
    int FMode;
    int FKind = 1;
    int FCellType = 4;
    TBudgetType FBudgetType = TBudgetType::Budget;
    // The yearly database of FBudgetType.
    TConnection Db() const { return FSession.WithBudgetType(FBudgetType).YearDb(); }
    QString FAttr;
    FieldList FFields;
    struct ReportEntry {
        int Id;
        QString Caption;
        int RepType;
    };
    QList<ReportEntry> FReports;
};

// 1 after OK with the text written into item 20 (mode 0) or 24 (mode 1) of
// attr; 0 and attr unchanged otherwise.
int ShowDataSelSub(const TSession &session, int mode, QString &attr, const FieldList &fields,
                   const QString &rangeText, QWidget *parent = nullptr);
