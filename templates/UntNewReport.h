#pragma once

#include "core/Session.h"

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

// Properties of a new or an existing template ("报表属性设置").
class TFrmNewReport : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmNewReport(const TSession &session, QWidget *parent = nullptr);

    QTabWidget *PageControl = nullptr;
    QLineEdit *EditCaption = nullptr, *EditShowStr = nullptr, *EditRepNum = nullptr;
    QComboBox *CmbReportType = nullptr, *CmbJine = nullptr;
    QPlainTextEdit *MRemark = nullptr;
    QButtonGroup *RgBudgetType = nullptr, *RgAdapt = nullptr, *RgUnitType = nullptr, *RgTotal = nullptr;
    QPushButton *BtnOk = nullptr, *BtnNo = nullptr;

    TSession FSession;
    bool FIsNew = true;
    int FOrderNumber = 1;
    int FReportId = 0;
    TBudgetType FBudgetType = TBudgetType::Budget; // the template's, chosen or its own
    int FPrevKind = 1;

    // The yearly database of FBudgetType.
    TConnection Db() const;
    void LoadNewReport();
    void SetReadOnly();
    void CmbReportTypeChange();
    void BtnOkClick();
};

// True unless the dialog was cancelled. budgetType: the type a new template
// starts on, or an existing template's own.
bool ShowNewReport(const TSession &session, bool isNew, bool editable, int orderNumber,
                   TBudgetType budgetType, int reportId, QWidget *parent = nullptr);
